// The host's secure channel: the Noise handshake functions with the AEAD of
// its records (`vx_handshake_*`, `vx_encrypt`, `vx_decrypt`, keys, comparison
// code, fingerprint) and the record channel `Kanal` on a connected TCP socket
// (`vx_chan_*`). The Noise work itself is the shared core in
// draht/noise_kern.h.
//
// Return values: 0 success, -1 failure, unless a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "draht/noise_kern.h"

namespace vx::host {

using Chiffrezustand = noise::Chiffrezustand;
using Handschlagzustand = noise::Handschlagzustand;

inline constexpr size_t KANAL_MAX_HANDSCHLAG = 8192;     // largest handshake message accepted
inline constexpr size_t KANAL_MAX_KLARTEXT = 65519;      // plaintext bytes per record
inline constexpr size_t KANAL_MAX_DATENSATZ = 65535;     // ciphertext bytes per record
inline constexpr size_t KANAL_MAX_NUTZLAST = 256;        // kept of the message-3 payload
inline constexpr int KANAL_HANDSCHLAG_FRIST_MS = 5000;

// One accepted connection after (or during) the responder handshake.
// Allocated by `vx_chan_anlegen`, zeroed by `vx_chan_accept`, wiped and freed
// by `vx_chan_free`. The socket is the caller's.
struct Kanal {
    int socket = -1;
    Chiffrezustand senden;     // host -> viewer (k2)
    Chiffrezustand empfangen;  // viewer -> host (k1)
    uint8_t handschlag_hash[32]{};
    uint8_t gegenstelle_statisch[32]{};
    uint8_t gegenstelle_nutzlast[KANAL_MAX_NUTZLAST]{};
    uint64_t gegenstelle_nutzlast_laenge = 0;
    uint8_t chiffre_puffer[KANAL_MAX_DATENSATZ]{};
    uint8_t klartext_puffer[KANAL_MAX_DATENSATZ]{};
    uint64_t klartext_fuellung = 0;
    uint64_t klartext_pos = 0;
    bool aufgebaut = false;    // handshake completed
    bool gescheitert = false;  // a read with deadline failed
    uint64_t gesendete_bytes = 0;  // by vx_chan_send, length fields included
};

}  // namespace vx::host

// --- Noise handshake and AEAD -------------------------------------------

// Random source for every private key drawn here; replaceable (tests).
using vx_zufall_fn = void (*)(void* puffer, size_t laenge);
extern vx_zufall_fn vx_random;

// Role: initiator 1, responder 0. Static public key derived; prologue mixed.
int vx_handshake_init(vx::host::Handschlagzustand* zustand, int initiator, const uint8_t static_private[32],
                      const uint8_t* prologue, size_t prologue_len);
// Next message into out (room: out_cap bytes); its length into out_len.
int vx_handshake_write(vx::host::Handschlagzustand* zustand, const uint8_t* payload, size_t payload_len,
                       uint8_t* out, size_t out_cap, size_t* out_len);
// Consumes the next message; payload into payload_out (room: payload_cap).
int vx_handshake_read(vx::host::Handschlagzustand* zustand, const uint8_t* message, size_t message_len,
                      uint8_t* payload_out, size_t payload_cap, size_t* payload_len);
int vx_handshake_split(const vx::host::Handschlagzustand* zustand, vx::host::Chiffrezustand* send,
                       vx::host::Chiffrezustand* receive);
// The 32-byte handshake hash h (valid while the state lives).
const uint8_t* vx_handshake_hash(const vx::host::Handschlagzustand* zustand);

// ChaCha20-Poly1305, empty associated data; out gets len + 16 bytes.
int vx_encrypt(vx::host::Chiffrezustand* cipher, const uint8_t* plaintext, size_t len, uint8_t* out,
               size_t* out_len);
// out gets len - 16 bytes; the nonce moves only on success.
int vx_decrypt(vx::host::Chiffrezustand* cipher, const uint8_t* ciphertext, size_t len, uint8_t* out,
               size_t* out_len);

int vx_keypair(uint8_t private_out[32], uint8_t public_out[32]);
int vx_pubkey(const uint8_t private_key[32], uint8_t public_out[32]);
// Comparison code "%03u %03u" (8 bytes with the terminator); returns 7.
int vx_sas(const uint8_t hash[32], char text_out[8]);
// "%02X%02X-%02X%02X-%02X%02X-%02X%02X" of SHA-256(key) (24 bytes room); returns 19.
int vx_fingerprint(const uint8_t public_key[32], char text_out[24]);
void vx_wipe(void* pointer, size_t len);

// --- Record channel ------------------------------------------------------

// A zeroed channel record, or null when there is no memory.
vx::host::Kanal* vx_chan_anlegen();
// Wipes the whole record and frees it; null is ignored.
void vx_chan_free(vx::host::Kanal* kanal);

// Responder handshake over a connected socket, 5 s in all.
//  0 established
// -1 message 1 not received (deadline, peer closed, or longer than 8,192)
// -2 message 1 rejected        -3 message 2 could not be built
// -4 message 2 not sent in time
// -5 message 3 not received (deadline, peer closed, or longer than 8,192)
// -6 message 3 rejected (authentication failed)
int vx_chan_accept(vx::host::Kanal* kanal, int socket, const uint8_t static_private[32], const uint8_t* prologue,
                   size_t prologue_len);

// One piece of a gathered send.
struct vx_teil {
    const void* daten;
    size_t laenge;
};
// Sends the concatenation of the pieces as records of at most 65,519
// plaintext bytes. 0 also for nothing to send; -1 not established, no
// memory, encryption refused (nonce exhausted) or socket failure. Writers
// must be serialised by the caller.
int vx_chan_send(vx::host::Kanal* kanal, const vx_teil* teile, int anzahl);

// Blocks until exactly n plaintext bytes are delivered (0 also for n = 0).
// -1: not established, marked failed, peer closed, socket error, record too
// short or not authentic.
int vx_chan_read(vx::host::Kanal* kanal, void* ziel, size_t n);
// As vx_chan_read, but all waiting within `millisekunden` (below 2 count as
// 1 ms); any failure marks the channel failed.
int vx_chan_read_frist(vx::host::Kanal* kanal, void* ziel, size_t n, int millisekunden);
// Decrypted bytes waiting; 0 when not established or failed.
size_t vx_chan_gepuffert(const vx::host::Kanal* kanal);
// 1 when a read of one byte would not wait on the network.
int vx_chan_liegt_an(vx::host::Kanal* kanal);

namespace vx::host {

struct KanalLoescher {
    void operator()(Kanal* k) const { vx_chan_free(k); }
};
using KanalZeiger = std::unique_ptr<Kanal, KanalLoescher>;

// vx_chan_accept with another deadline (tests, the console test).
int kanal_annehmen(Kanal* kanal, int socket, const uint8_t static_private[32], const uint8_t* prologue,
                   size_t prologue_len, int frist_ms);

}  // namespace vx::host
