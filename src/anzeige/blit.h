// The software scaling blit: a processor picture into the window's 32-bit
// frame buffer, fitted (bilinear in 16.16 fixed point, no half-pixel
// offset) or unscaled and centred, on the interface's background colour.
// The graphics card's stage 2 follows the same rules bit for bit.
#pragma once

#include <cstdint>
#include <span>

#include "src/anzeige/farbumrechnung.h"

namespace vx {

// The interface's background, red 5, green 7, blue 13.
inline constexpr uint32_t HINTERGRUND = 0x0005070D;

struct Zielrechteck {
    uint32_t x = 0, y = 0, breite = 0, hoehe = 0;
    bool operator==(const Zielrechteck&) const = default;
};

// The largest centred rectangle of the picture's aspect ratio; all zero
// when a side of either size is 0.
Zielrechteck ziel_rechteck(uint32_t ziel_breite, uint32_t ziel_hoehe, uint32_t bild_breite, uint32_t bild_hoehe);

// Source points per destination point, 16.16, rounded down.
inline uint32_t schritt(uint32_t bild, uint32_t rechteck) {
    return rechteck ? uint32_t((uint64_t(bild) << 16) / rechteck) : 0;
}

// One 8-bit channel of four neighbours a b / c d with weights 0..65535.
inline uint32_t mische(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wx, uint32_t wy) {
    uint64_t oben = uint64_t(a) * (65536 - wx) + uint64_t(b) * wx;
    uint64_t unten = uint64_t(c) * (65536 - wx) + uint64_t(d) * wx;
    return uint32_t((oben * (65536 - wy) + unten * wy) >> 32);
}

// Writes ziel_breite x ziel_hoehe pixels 0x00RRGGBB. A destination span
// shorter than that, or a picture with fewer pixels than its size says,
// is left untouched.
// Rows in bands on the data-parallel pool; where the processor has AVX2
// the scaling blends each source row horizontally once per band and then
// 8 pixels a step vertically.
void blit(std::span<uint32_t> ziel, uint32_t ziel_breite, uint32_t ziel_hoehe, const RgbBild& bild,
          bool pixelgenau);
// The same with the plain per-pixel scaling, the reference of the tests.
void blit_einfach(std::span<uint32_t> ziel, uint32_t ziel_breite, uint32_t ziel_hoehe, const RgbBild& bild,
                  bool pixelgenau);

}  // namespace vx
