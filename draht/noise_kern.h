// Noise_XX_25519_ChaChaPoly_SHA256, the one handshake core of both halves:
//
//   XX:
//     -> e
//     <- e, ee, s, es
//     -> s, se
//
// Symmetric state (ck, h, k, n), cipher states with the 64-bit nonce counter,
// MixHash / MixKey / HKDF and Split as the Noise framework (revision 34)
// defines them, on the crypto layer. The host's responder and the viewer's
// initiator wrap this core; neither keeps a second copy of the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plattform/krypto.h"

namespace vx::noise {

inline constexpr char PROTOKOLLNAME[] = "Noise_XX_25519_ChaChaPoly_SHA256";  // 32 bytes, no terminator
inline constexpr size_t PROTOKOLLNAME_LAENGE = 32;
inline constexpr size_t MAX_NACHRICHT = 65535;  // largest Noise message
inline constexpr size_t DH_LAENGE = 32;
inline constexpr size_t TAG = krypto::TAG_LAENGE;
inline constexpr uint64_t NONCE_ERSCHOEPFT = UINT64_MAX;  // never used as a nonce

// Shortest valid messages: 1 = e; 2 = e + enc(s) + payload tag; 3 = enc(s) + payload tag.
inline constexpr size_t MIN_NACHRICHT_1 = DH_LAENGE;
inline constexpr size_t MIN_NACHRICHT_2 = DH_LAENGE + DH_LAENGE + TAG + TAG;  // 96
inline constexpr size_t MIN_NACHRICHT_3 = DH_LAENGE + TAG + TAG;             // 64

// One direction of a channel (and the handshake's own cipher).
struct Chiffrezustand {
    krypto::Schluessel32 key{};
    uint64_t nonce = 0;
    bool has_key = false;
};

// ChaCha20-Poly1305 with nonce = 4 zero bytes || n (LE) and associated data
// `ad`; writes laenge + 16 bytes to aus (may equal ein) and counts n up.
// Fails without a key or once n reached 2^64-1; nothing is written then.
bool verschluesseln(Chiffrezustand& c, std::span<const uint8_t> ad, const uint8_t* ein, size_t laenge,
                    uint8_t* aus);
// The reverse: `laenge` includes the tag, aus receives laenge - 16 bytes.
// Fails without a key, at 2^64-1, below 16 bytes or on a wrong tag; the
// nonce is then unchanged and aus holds no plaintext.
bool entschluesseln(Chiffrezustand& c, std::span<const uint8_t> ad, const uint8_t* ein, size_t laenge,
                    uint8_t* aus);

// Fills a buffer with random bytes; false when no randomness came.
using Zufallsquelle = bool (*)(uint8_t* ziel, size_t laenge);

// One handshake. Created by `handschlag_beginnen`, wiped by its owner (or the
// destructor) after the split.
struct Handschlagzustand {
    krypto::Schluessel32 ck{};
    krypto::Hash32 h{};
    Chiffrezustand cipher;
    krypto::Schluessel32 s_priv{}, s_pub{};
    krypto::Schluessel32 e_priv{}, e_pub{};
    krypto::Schluessel32 re{}, rs{};
    bool has_re = false, has_rs = false;
    bool initiator = false;
    int step = 0;  // next message: 0, 1, 2; 3 when done
    bool done = false;
    bool e_vorgegeben = false;  // test hook: e_priv was fixed in advance
    Zufallsquelle zufall = nullptr;

    Handschlagzustand() = default;
    ~Handschlagzustand();
    Handschlagzustand(const Handschlagzustand&) = default;
    Handschlagzustand& operator=(const Handschlagzustand&) = default;
};

// Clears the state, stores role and static key (public key derived), sets
// h = ck = protocol name and mixes the prologue into h. `zufall` draws the
// ephemeral key (krypto::zufall when null).
void handschlag_beginnen(Handschlagzustand& z, bool initiator, const krypto::Schluessel32& statisch,
                         std::span<const uint8_t> prolog, Zufallsquelle zufall = nullptr);

// Test hook: the next ephemeral key is this one instead of a random one.
void ephemeral_vorgeben(Handschlagzustand& z, const krypto::Schluessel32& e_priv);

// Writes the next message of the pattern into aus (room: platz bytes).
// Fails on the wrong role or step, too little room, a message that would
// exceed 65,535 bytes, no randomness, or an all-zero DH result; the state is
// then unchanged.
bool handschlag_schreiben(Handschlagzustand& z, std::span<const uint8_t> nutzlast, uint8_t* aus, size_t platz,
                          size_t& aus_laenge);

// Consumes the next message; its decrypted payload goes to nutzlast_aus
// (room: platz bytes, at most the message length is needed). Any failure
// (role, step, length, tag, DH) leaves the state as it was.
bool handschlag_lesen(Handschlagzustand& z, std::span<const uint8_t> nachricht, uint8_t* nutzlast_aus,
                      size_t platz, size_t& nutzlast_laenge);

// The two transport states after the third message: the initiator sends
// with k1 and receives with k2, the responder the other way round.
bool aufteilen(const Handschlagzustand& z, Chiffrezustand& senden, Chiffrezustand& empfangen);

// Overwrites every secret of the state.
void wischen(Handschlagzustand& z);
void wischen(Chiffrezustand& c);

}  // namespace vx::noise
