// The host's two listening ports: video P and input P + 1, each with its
// acceptor, and the announcement that starts with them. The admission gate
// refuses new connections while the update pause is set and counts the
// connection threads of both ports.
#pragma once

#include <netinet/in.h>

#include <chrono>

namespace vx::host {

// 1 when listening (also when there was nothing to do: listening already,
// or sharing is off); 0 when the video port is unavailable.
int lauschen_starten();
// Stops both acceptors (sharing off); connections that run stay.
void lauschen_stoppen();
// The same for the quit, which also ends the handshakes that run.
void lauschen_beenden();
// Waits until no connection thread of either port runs, at most `frist`;
// how many still run.
int verbindungen_abwarten(std::chrono::milliseconds frist);

// The acceptors' callbacks.
int handschlag_zulassen(void* nutzer);
void handschlag_fertig(void* nutzer);
void andrang_melden(long verdraengt, const sockaddr_in* letzter_verdraengt, long abgewiesen,
                    const sockaddr_in* letzter_abgewiesen, void* nutzer);

}  // namespace vx::host
