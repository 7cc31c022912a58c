/*
 * Turns 32 bytes into short decimal numbers by hashing them behind a fixed label, so one input
 * gives unrelated results for different labels.
 */
#include "host/draht.h"

#include "plattform/krypto.h"

namespace vx::draht {

namespace {

uint32_t erste_vier_be(const krypto::Hash32& h) {
    // Each byte is widened before its shift; a promoted int could overflow at 24 bits.
    return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]);
}

template <size_t N>
uint32_t label_hash(const std::array<uint8_t, N>& label, std::span<const uint8_t, 32> daten) {
    krypto::Sha256 s;
    s.dazu(label);
    s.dazu(daten);
    return erste_vier_be(s.ende());
}

}  // namespace

uint32_t geraete_id_berechnen(std::span<const uint8_t, 32> oeffentlich) {
    return label_hash(GERAETE_ID_LABEL, oeffentlich) % 1000000000u;
}

uint32_t vergleichscode_berechnen(std::span<const uint8_t, 32> handschlag_hash) {
    return label_hash(VERGLEICHSCODE_LABEL, handschlag_hash) % 1000000u;
}

}  // namespace vx::draht
