// Test pictures as bare planes of exactly the bytes they need, so that
// AddressSanitizer sees any read past a plane.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "src/anzeige/farbumrechnung.h"

namespace vx::test {

struct Ebenen {
    uint32_t format = 0, breite = 0, hoehe = 0;
    std::vector<uint8_t> e0, e1;
    size_t z0 = 0, z1 = 0;  // bytes per row
    uint32_t h0 = 0, h1 = 0;
    size_t ebenenzahl = 2;

    Ebenenansicht ansicht() const {
        Ebenenansicht a;
        a.format = format;
        a.breite = breite;
        a.hoehe = hoehe;
        a.ebenenzahl = ebenenzahl;
        a.ebenen[0] = {e0.empty() ? nullptr : e0.data(), z0, h0};
        a.ebenen[1] = {e1.empty() ? nullptr : e1.data(), z1, h1};
        return a;
    }
    size_t bytes() const { return ebenenformat(format)->bits == 16 ? 2 : 1; }
    uint32_t chroma_breite() const { return ebenenformat(format)->unterabgetastet ? (breite + 1) / 2 : breite; }
    // Sets sample i of a row; 16-bit samples get `fuell` in their low byte.
    void setzen(std::vector<uint8_t>& e, size_t ab, size_t i, int wert, uint8_t fuell = 0) {
        if (bytes() == 2) {
            e[ab + 2 * i] = fuell;
            e[ab + 2 * i + 1] = uint8_t(wert);
        } else {
            e[ab + i] = uint8_t(wert);
        }
    }
};

// Planes of the format; `polster` extra bytes per row; the last row holds
// only the bytes it uses.
inline Ebenen ebenen_anlegen(uint32_t format, uint32_t breite, uint32_t hoehe, size_t polster = 0) {
    Ebenen e;
    e.format = format;
    e.breite = breite;
    e.hoehe = hoehe;
    const Ebenenformat f = *ebenenformat(format);
    const size_t s = e.bytes();
    const uint32_t hc = f.unterabgetastet ? (hoehe + 1) / 2 : hoehe;
    e.z0 = breite * s + polster;
    e.z1 = e.chroma_breite() * 2 * s + polster;
    e.h0 = hoehe;
    e.h1 = hc;
    e.e0.assign((hoehe - 1) * e.z0 + breite * s, 0);
    e.e1.assign((hc - 1) * e.z1 + e.chroma_breite() * 2 * s, 0);
    return e;
}

// Every pixel the same 8-bit codes (upper byte of 16-bit samples).
inline Ebenen einfarbig(uint32_t format, uint32_t breite, uint32_t hoehe, int y, int cb, int cr, uint8_t fuell = 0) {
    Ebenen e = ebenen_anlegen(format, breite, hoehe);
    for (uint32_t r = 0; r < e.h0; ++r)
        for (uint32_t x = 0; x < breite; ++x) e.setzen(e.e0, r * e.z0, x, y, fuell);
    for (uint32_t r = 0; r < e.h1; ++r)
        for (uint32_t k = 0; k < e.chroma_breite(); ++k) {
            e.setzen(e.e1, r * e.z1, 2 * k, cb, fuell);
            e.setzen(e.e1, r * e.z1, 2 * k + 1, cr, fuell);
        }
    return e;
}

inline void zufaellig_fuellen(Ebenen& e, std::mt19937& z) {
    for (auto& b : e.e0) b = uint8_t(z());
    for (auto& b : e.e1) b = uint8_t(z());
}

}  // namespace vx::test
