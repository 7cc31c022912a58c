// The accept machinery of a listening TCP socket: one accept thread, one
// detached thread per connection running the port's handler, a bounded table
// of handshake slots with a limit per IPv4 address (a newer connection evicts
// the oldest handshake), a bound on connection threads and a rate-limited
// flood report. It knows nothing of the protocol.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace vx::host {

struct Annahme;     // one listening socket with its accept thread
struct Verbindung;  // one accepted connection, owned by its thread

inline constexpr int ANNAHME_MAX_PLAETZE = 32;

struct AnnahmeVorgabe {
    int32_t plaetze = 0;     // handshake slots; above 32 taken as 32
    int32_t je_adresse = 0;  // slots one IPv4 address may hold at once
    // The port's handler, on the connection's own thread; it owns the socket.
    void (*bedienen)(Verbindung* verbindung, int socket, const sockaddr_in* gegenstelle, void* nutzer) = nullptr;
    // Flood report (optional).
    void (*andrang)(long verdraengt, const sockaddr_in* letzter_verdraengt, long abgewiesen,
                    const sockaddr_in* letzter_abgewiesen, void* nutzer) = nullptr;
    void* nutzer = nullptr;
    // Asked before a connection thread starts, 0 refuses; `fertig` is called
    // when a connection `darf` admitted ends. Both or neither.
    int (*darf)(void* nutzer) = nullptr;
    void (*fertig)(void* nutzer) = nullptr;
};

}  // namespace vx::host

// Starts accepting on a listening socket (made non-blocking). Null when the
// configuration is invalid or pipe, memory or thread cannot be had; the
// socket is then left as it was. The caller owns the result and frees it with
// `vx_annahme_freigeben`.
vx::host::Annahme* vx_annahme_neu(int lauschsocket, const vx::host::AnnahmeVorgabe* vorgabe);
// Stops the accept thread, which closes the listening socket; idempotent,
// null ignored. Running connections are not affected.
void vx_annahme_stoppen(vx::host::Annahme* annahme);
// Ends the handshakes that run (their sockets are shut, their threads end
// as if evicted) and lets no new one begin; for a quit. Null ignored.
void vx_annahme_handschlaege_beenden(vx::host::Annahme* annahme);
// Stops (when still running) and releases the caller's handle. The slot
// table lives on while connection threads use it.
void vx_annahme_freigeben(vx::host::Annahme* annahme);
// Releases the connection's handshake slot; 1 when a newer connection
// evicted it meanwhile, else 0 (also for null).
int vx_platz_frei(vx::host::Verbindung* verbindung);

namespace vx::host {

// Observations for tests and reports.
int annahme_laufende_faeden(const Annahme* annahme);
bool annahme_beendet(const Annahme* annahme);  // the accept thread has left its loop

}  // namespace vx::host
