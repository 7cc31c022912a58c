// The display tests' other comparisons: floating-point results of the
// graphics card against the test's own computation (relative tolerance),
// the presenter's intermediate texture read back as uniform triples, and
// the exact count of differing triples for folded pictures.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "plattform/ergebnis.h"
#include "src/anzeige/gl_anzeige.h"

namespace vx {

// Card values are R, G, B, A per pixel (alpha ignored), computed values
// R, G, B. A channel may be off by 0.1 % of the pixel's largest computed
// channel plus 0.0001; prints one line with the worst pixel (the first of
// equals) and returns whether every channel kept within.
bool abweichung_melden(std::FILE* aus, std::string_view name, uint32_t breite, uint32_t hoehe,
                       std::string_view label, std::span<const float> karte, std::span<const float> rechnung,
                       uint32_t zeilenbreite);

// One texel of the intermediate texture: R, G, B bits of a float texture,
// or the 8-bit pixel and two zeros; compared bit for bit.
using Zwischentripel = std::array<uint32_t, 3>;

struct Ausleseziel {
    bool edr = false;
    uint32_t breite = 0, hoehe = 0;
};

// Draws the picture through stage 1 and reads the intermediate back as
// triples; errors of the draw and read-back are passed on unchanged.
Ergebnis<std::vector<Zwischentripel>> zwischentextur_pruefen(const Ausleseziel& ziel, GlAnzeige& anzeige,
                                                             const DecoderBild& bild, bool gefaltet);

// Positions (up to the shorter list) whose triples differ in any bit.
size_t tripel_unterschiede(std::span<const Zwischentripel> a, std::span<const Zwischentripel> b);

}  // namespace vx
