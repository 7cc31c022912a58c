// The key fingerprint and the password proof of both halves.
#include <cstdio>
#include <cstring>

#include "draht/draht.h"
#include "plattform/krypto.h"

namespace vx::draht {

// Shows the first 8 of the 32 hash bytes as four groups of hex digits, so bytes 0x0A, 0x1B open
// the text with "0A1B-". That makes 16 digits and 3 hyphens, which with the final zero fit into
// text.
std::string fingerabdruck_text(std::span<const uint8_t, 32> oeffentlich) {
    const krypto::Hash32 d = krypto::sha256(oeffentlich);
    char text[24];
    std::snprintf(text, sizeof text, "%02X%02X-%02X%02X-%02X%02X-%02X%02X", d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                  d[7]);
    return text;
}

// The salt is the label followed by the host's key, so one password gives a different k for each
// host. The password must arrive already normalised, in the same way on both halves. The result of
// the derivation is passed on; k is meant for use only after true.
bool beweisschluessel_ableiten(std::span<const uint8_t> normalisiert, std::span<const uint8_t, 32> hostschluessel,
                               std::span<uint8_t, 32> k) {
    std::array<uint8_t, PASSWORT_SALZ_LABEL.size() + 32> salz{};
    std::memcpy(salz.data(), PASSWORT_SALZ_LABEL.data(), PASSWORT_SALZ_LABEL.size());
    std::memcpy(salz.data() + PASSWORT_SALZ_LABEL.size(), hostschluessel.data(), 32);
    return krypto::pbkdf2_sha256(normalisiert, salz, PBKDF2_RUNDEN, k);
}

namespace {

// Computes HMAC-SHA256 under k over the label followed by the handshake hash, which ties the proof
// to one handshake.
template <size_t N>
krypto::Hash32 beweis(const std::array<uint8_t, N>& label, std::span<const uint8_t, 32> k,
                      std::span<const uint8_t, 32> handschlag_hash) {
    std::array<uint8_t, N + 32> daten{};
    std::memcpy(daten.data(), label.data(), N);
    std::memcpy(daten.data() + N, handschlag_hash.data(), 32);
    return krypto::hmac_sha256(k, daten);
}

}  // namespace

krypto::Hash32 zuschauer_beweis(std::span<const uint8_t, 32> k, std::span<const uint8_t, 32> handschlag_hash) {
    return beweis(BEWEIS_ZUSCHAUER_LABEL, k, handschlag_hash);
}

// Differs from zuschauer_beweis only in the label.
krypto::Hash32 host_beweis(std::span<const uint8_t, 32> k, std::span<const uint8_t, 32> handschlag_hash) {
    return beweis(BEWEIS_HOST_LABEL, k, handschlag_hash);
}

}  // namespace vx::draht
