// Test pictures as bare planes of exactly the bytes they need, so that
// AddressSanitizer sees any read past a plane.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/sps.h"

namespace vx::test {

// Full-range BT.709, the colour of most test pictures.
inline constexpr Farbwort VOLL_709 = farbwort(1, 1, 1, 1);

// Two planes (luma, interleaved Cb, Cr) or three (e2 holds Cr).
struct Ebenen {
    uint32_t format = 0, breite = 0, hoehe = 0;
    std::vector<uint8_t> e0, e1, e2;
    size_t z0 = 0, z1 = 0, z2 = 0;  // bytes per row
    uint32_t h0 = 0, h1 = 0, h2 = 0;
    size_t ebenenzahl = 2;

    Ebenenansicht ansicht() const {
        Ebenenansicht a;
        a.format = format;
        a.breite = breite;
        a.hoehe = hoehe;
        a.ebenenzahl = ebenenzahl;
        a.ebenen[0] = {e0.empty() ? nullptr : e0.data(), z0, h0};
        a.ebenen[1] = {e1.empty() ? nullptr : e1.data(), z1, h1};
        a.ebenen[2] = {e2.empty() ? nullptr : e2.data(), z2, h2};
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
    for (auto* p : {&e.e0, &e.e1, &e.e2})
        for (auto& b : *p) b = uint8_t(z());
}

// Clears the low 6 bits of every 16-bit sample, as a decoder's 10-bit
// values in the upper bits leave them.
inline void zehn_bit(Ebenen& e) {
    if (e.bytes() != 2) return;
    auto ebene = [](std::vector<uint8_t>& p, size_t zeile) {
        for (size_t ab = 0; ab < p.size(); ab += zeile)
            for (size_t k = ab; k < std::min(ab + zeile, p.size()); k += 2) p[k] &= 0xC0;
    };
    ebene(e.e0, e.z0);
    ebene(e.e1, e.z1);
    if (!e.e2.empty()) ebene(e.e2, e.z2);
}

// The same samples as the decoder writes them without rearranging: Cb and
// Cr on planes of their own, 16-bit values in the low 10 bits. `rauschen`
// sets the 6 bits above each 16-bit value at random (every reader must
// ignore them).
inline void ebenen_trennen(const Ebenenansicht& q, uint8_t* const (&ziel)[3], const size_t (&zeile)[3],
                           std::mt19937* rauschen) {
    const Ebenenformat f = *ebenenformat(q.format);
    const size_t s = f.bits == 16 ? 2 : 1;
    const uint32_t wc = f.unterabgetastet ? (q.breite + 1) / 2 : q.breite;
    const uint32_t hc = f.unterabgetastet ? (q.hoehe + 1) / 2 : q.hoehe;
    auto kopieren = [&](const uint8_t* von, uint8_t* nach) {
        if (s == 1) {
            *nach = *von;
            return;
        }
        uint16_t w = uint16_t((von[0] | von[1] << 8) >> 6);
        if (rauschen) w = uint16_t(w | ((*rauschen)() & 0x3F) << 10);
        nach[0] = uint8_t(w);
        nach[1] = uint8_t(w >> 8);
    };
    const size_t z0 = q.ebenen[0].zeilenbytes, z1 = q.ebenen[1].zeilenbytes;
    for (uint32_t r = 0; r < q.hoehe; ++r)
        for (uint32_t x = 0; x < q.breite; ++x)
            kopieren(q.ebenen[0].daten + r * z0 + x * s, ziel[0] + r * zeile[0] + x * s);
    for (uint32_t r = 0; r < hc; ++r)
        for (uint32_t k = 0; k < wc; ++k) {
            kopieren(q.ebenen[1].daten + r * z1 + 2 * k * s, ziel[1] + r * zeile[1] + k * s);
            kopieren(q.ebenen[1].daten + r * z1 + (2 * k + 1) * s, ziel[2] + r * zeile[2] + k * s);
        }
}

// The separate twin of bi-planar planes; `polster` pads rows, Cr's by 8
// bytes more than Cb's.
inline Ebenen getrennt(const Ebenen& q, std::mt19937* rauschen = nullptr, size_t polster = 0) {
    Ebenen e;
    e.format = q.format;
    e.breite = q.breite;
    e.hoehe = q.hoehe;
    e.ebenenzahl = 3;
    const size_t s = q.bytes(), wc = q.chroma_breite();
    e.z0 = q.breite * s + polster;
    e.z1 = wc * s + polster;
    e.z2 = wc * s + polster + 8;
    e.h0 = q.h0;
    e.h1 = e.h2 = q.h1;
    e.e0.assign((e.h0 - 1) * e.z0 + q.breite * s, 0);
    e.e1.assign((e.h1 - 1) * e.z1 + wc * s, 0);
    e.e2.assign((e.h2 - 1) * e.z2 + wc * s, 0);
    ebenen_trennen(q.ansicht(), {e.e0.data(), e.e1.data(), e.e2.data()}, {e.z0, e.z1, e.z2}, rauschen);
    return e;
}

// The separate twin of a bi-planar buffer, in a buffer of that layout.
inline PixelpufferRef getrennter_puffer(const Pixelpuffer& q, std::mt19937* rauschen = nullptr) {
    PixelpufferRef p;
    if (pixelpuffer_anlegen(q.breite(), q.hoehe(), q.format(), p, Ebenenlage::Getrennt) != PufferStatus::Ok)
        return nullptr;
    ebenen_trennen(ebenenansicht(q), {p->ebene(0), p->ebene(1), p->ebene(2)},
                   {p->zeilenbytes(0), p->zeilenbytes(1), p->zeilenbytes(2)}, rauschen);
    p->farbe() = q.farbe();
    return p;
}

}  // namespace vx::test
