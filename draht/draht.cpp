#include "draht/draht.h"

#include "plattform/krypto.h"

#include <cstdio>
#include <cstring>

namespace vx::draht {

namespace {

uint32_t erste_vier_be(const krypto::Hash32& h) {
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

std::string vergleichscode_text(std::span<const uint8_t, 32> handschlag_hash) {
    const uint32_t code = vergleichscode_berechnen(handschlag_hash);
    char text[16];  // the code is below 10^6: 7 characters
    std::snprintf(text, sizeof text, "%03u %03u", code / 1000u, code % 1000u);
    return text;
}

std::array<uint8_t, PROLOG_EINGABE_LAENGE> prolog_eingabe(std::span<const uint8_t, 32> bild_handschlag_hash) {
    static_assert(PROLOG_EINGABE_TEXT.size() + 32 == PROLOG_EINGABE_LAENGE);
    std::array<uint8_t, PROLOG_EINGABE_LAENGE> p{};
    std::memcpy(p.data(), PROLOG_EINGABE_TEXT.data(), PROLOG_EINGABE_TEXT.size());
    std::memcpy(p.data() + PROLOG_EINGABE_TEXT.size(), bild_handschlag_hash.data(), 32);
    return p;
}

}  // namespace vx::draht
