// Cryptographic primitives of both halves, on OpenSSL 3 libcrypto.
// Keys and outputs are fixed-size arrays; functions that can fail return
// false and leave no partial secret behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vx::krypto {

using Schluessel32 = std::array<uint8_t, 32>;
using Nonce12 = std::array<uint8_t, 12>;
using Tag16 = std::array<uint8_t, 16>;
using Hash32 = std::array<uint8_t, 32>;

constexpr size_t TAG_LAENGE = 16;

// Overwrites memory in a way the optimiser keeps.
void loeschen(void* ziel, size_t laenge);
template <typename T, size_t N>
void loeschen(std::array<T, N>& feld) { loeschen(feld.data(), sizeof(T) * N); }

// Constant-time comparisons.
bool gleich16(const uint8_t* a, const uint8_t* b);
bool gleich(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Fills with bytes from the system's random source; false when none came.
bool zufall(std::span<uint8_t> ziel);

// X25519 (RFC 7748). `x25519` fails when the result is all zero.
Schluessel32 x25519_oeffentlich(const Schluessel32& geheim);
bool x25519(const Schluessel32& geheim, const Schluessel32& oeffentlich, Schluessel32& geteilt);
// A fresh private key from the random source; false when none came.
bool x25519_schluessel_erzeugen(Schluessel32& geheim, Schluessel32& oeffentlich);

// ChaCha20 with a 96-bit nonce and a 32-bit block counter (RFC 8439 2.4):
// XORs the key stream into `daten` in place (aus may equal ein).
void chacha20(const Schluessel32& schluessel, const Nonce12& nonce, uint32_t zaehler,
              const uint8_t* ein, uint8_t* aus, size_t laenge);

// Poly1305 (RFC 8439 2.5) with a one-time 32-byte key.
class Poly1305 {
public:
    explicit Poly1305(const Schluessel32& schluessel);
    ~Poly1305();
    Poly1305(const Poly1305&) = delete;
    Poly1305& operator=(const Poly1305&) = delete;
    void dazu(const uint8_t* daten, size_t laenge);
    Tag16 ende();

private:
    struct Zustand;
    Zustand* z_;
};
Tag16 poly1305(const Schluessel32& schluessel, std::span<const uint8_t> daten);

// AEAD_CHACHA20_POLY1305 (RFC 8439 2.8). `aus` receives the ciphertext
// followed by the 16-byte tag, so it must hold laenge + 16 bytes. ein and aus
// may be the same buffer.
void aead_verschluesseln(const Schluessel32& schluessel, const Nonce12& nonce,
                         std::span<const uint8_t> zusatz, const uint8_t* ein, size_t laenge,
                         uint8_t* aus);
// `ein` holds ciphertext and tag (laenge includes the tag); writes laenge - 16
// bytes to aus. False when the tag does not match; aus is then wiped.
bool aead_entschluesseln(const Schluessel32& schluessel, const Nonce12& nonce,
                         std::span<const uint8_t> zusatz, const uint8_t* ein, size_t laenge,
                         uint8_t* aus);

// SHA-256, one-shot and incremental.
Hash32 sha256(std::span<const uint8_t> daten);
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void dazu(std::span<const uint8_t> daten);
    Hash32 ende();

private:
    void* ctx_;
};

Hash32 hmac_sha256(std::span<const uint8_t> schluessel, std::span<const uint8_t> daten);

// PBKDF2-HMAC-SHA-256 into `ziel`; false on a refused parameter.
bool pbkdf2_sha256(std::span<const uint8_t> passwort, std::span<const uint8_t> salz,
                   uint32_t runden, std::span<uint8_t> ziel);

// Wipes an array when it leaves scope.
template <typename T>
class Wischer {
public:
    explicit Wischer(T& wert) : wert_(wert) {}
    ~Wischer() { loeschen(&wert_, sizeof(T)); }
    Wischer(const Wischer&) = delete;
    Wischer& operator=(const Wischer&) = delete;

private:
    T& wert_;
};

}  // namespace vx::krypto
