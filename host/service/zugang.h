// Access control of the host engine: the module's start and log, the access
// messages of kinds 20 to 24, the access-phase slots and the password proof.
//
// Proof (the viewer computes the same):
//   K = PBKDF2-HMAC-SHA-256(normalised password, salt = password-salt label
//       || host's static public key, 100,000 iterations, 32 bytes)
//   client proof = HMAC-SHA-256(K, viewer label || handshake hash)
//   host proof   = HMAC-SHA-256(K, host label || handshake hash)
// The handshake hash binds a proof to one video channel.
//
// Messages (8-byte head: u8 kind, u8 flags 0, u16 extra 0, u32 length):
//   20 ZUGANG_NOETIG    u8 1, u8 flags, u16 0, u32 wait ms, name (0..40)
//   21 ZUGANG_BEWEIS    32-byte client proof
//   22 ZUGANG_ERGEBNIS  u8 result, 3 zero bytes, u32 wait ms [, 32-byte host proof for result 0]
//   23 ZUGANG_ABBRUCH, 24 ZUGANG_ANFRAGE: empty
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "draht/draht.h"
#include "host/basis/passwortregel.h"

// Flags, results and result lengths are wire values both halves share.
using vx::draht::ZUGANG_ABGELEHNT;
using vx::draht::ZUGANG_ANGENOMMEN;
using vx::draht::ZUGANG_ERGEBNIS_KURZ;
using vx::draht::ZUGANG_ERGEBNIS_LANG;
using vx::draht::ZUGANG_FALSCH;
using vx::draht::ZUGANG_FLAG_AUF_BITTE;
using vx::draht::ZUGANG_FLAG_PASSWORT;
using vx::draht::ZUGANG_FLAG_ZULASSEN;
using vx::draht::ZUGANG_SCHLUSS;
using vx::draht::ZUGANG_ZUGELASSEN;

inline constexpr int ZUGANG_PHASEN_PLAETZE = 4;

// Stores the own static public key, clears the proof cache, marks the
// module started, migrates the old known-devices list and reads the access
// password once.
void vx_zugang_start(const uint8_t eigener_schluessel[32]);
// The device ID of the own key; 0 before vx_zugang_start.
uint32_t vx_zugang_eigene_id();
// The module's log function (one text argument); null restores the default,
// the host log.
void vx_zugang_protokoll_setzen(void (*funktion)(const char* zeile));

// The six-digit comparison code of a handshake hash.
uint32_t vx_zugang_code(const uint8_t handschlag_hash[32]);

// The whole ZUGANG_NOETIG message with the name cleaned to 40 bytes; 0 when
// the buffer is smaller than 16 + the name's length.
size_t vx_zugang_noetig_kodieren(uint8_t* puffer, size_t groesse, uint8_t flags, uint32_t warten_ms,
                                 const char* hostname);
// The whole ZUGANG_ERGEBNIS message (16 bytes, 48 for result 0); 0 for a
// result above 4, result 0 without proof, or a buffer too small. The wait is
// written for results 2 and 4 only.
size_t vx_zugang_ergebnis_kodieren(uint8_t* puffer, size_t groesse, uint8_t ergebnis, uint32_t warten_ms,
                                   const uint8_t* host_beweis);
// AUS_ENDE with its reason; returns 9.
int vx_host_ende_kodieren(uint8_t puffer[9], uint8_t grund);

// Reserves an access-phase slot: 0..3, or -1 when all are used, two phases
// of the address already run, or a phase of the key already runs.
int vx_zugang_phase_beginnen(uint32_t ipv4, const uint8_t schluessel[32]);
// Frees a slot; values outside 0..3 are ignored.
void vx_zugang_phase_ende(int platz);

// 1 the proof is right (host proof written), 0 wrong, -1 it cannot be
// checked (module not started, password unreadable or invalid, derivation
// failed). Every copy of the password, key and proofs is wiped.
int vx_zugang_pruefen(const uint8_t handschlag_hash[32], const uint8_t client_beweis[32],
                      uint8_t host_beweis_out[32]);

namespace vx::host {

// One module log line (at most 511 characters); never given the password.
void zugang_melden(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The key lock: the own key, the proof cache and every read or write of the
// password file.
std::mutex& zugang_schluesselsperre();
// Forgets the cached proof key; the caller holds the key lock.
void beweis_cache_leeren();

// Drops tab, line feed, carriage return, space and '-', lowers ASCII
// letters. False when more than 128 bytes remain.
bool passwort_normalisieren(std::string_view passwort, std::string& aus);

}  // namespace vx::host
