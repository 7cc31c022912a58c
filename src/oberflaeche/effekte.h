// The interface's own look beyond plain panels: the page background with
// its grid and moving glow band, twinkling golden stars, a small bar graph
// of a value history and the round heart badge. No state: the motion comes
// from the animation clock (8-ms ticks) the caller passes, so a given tick
// always gives the same picture.
#pragma once

#include <cstdint>
#include <span>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

// The whole canvas: backdrop fill, grid every 28 pixels, the glow band.
void hintergrund_zeichnen(Leinwand& l, uint64_t takt);

// `anzahl` stars of arm size `groesse` and brightness `helligkeit` (0..255)
// inside the rectangle; `saat` picks the pattern.
void funkeln_zeichnen(Leinwand& l, Rechteck r, uint64_t takt, uint32_t anzahl, uint32_t groesse,
                      uint32_t helligkeit, uint32_t saat);

// The newest values (oldest first in `werte`) as bars growing from the
// bottom edge, clamped to lo..hi; lo and hi must be numbers.
void verlauf_zeichnen(Leinwand& l, Rechteck r, std::span<const float> werte, uint32_t farbe, float lo, float hi);

// The heart badge with the two letters "VX".
void herz_zeichnen(Oberflaeche& o, Leinwand& l, Rechteck r);

// The golden HDR lettering, drawn pixel by pixel.
inline constexpr uint32_t HDR_CREME = 0xFFF4CF, HDR_BRONZE = 0xC08A1E;

// The gradient by a value 0..255: cream over gold (at 110) to bronze
// 0xC08A1E.
uint32_t hdr_verlauf_farbe(uint32_t f);

// `farbe` mixed toward white with weight `gewicht` (0..255).
uint32_t zu_weiss(uint32_t farbe, uint32_t gewicht);

// Writes `farbe` into a premultiplied pixel with k = opacity x coverage:
// kept below 255, copied above 65,024, otherwise blended with k / 255.
// Pixels outside the canvas are skipped.
void pixel_schreiben(Leinwand& l, int32_t x, int32_t y, uint32_t farbe, uint32_t k);

// One glyph placed as text is, its pixels of coverage above 8 in the colour
// `farbe_bei(x, y)` gives, at opacity `deckkraft`.
template <typename Farbe>
void glyphe_malen(Leinwand& l, const GlyphenEintrag& g, int32_t stift, int32_t grundlinie, Farbe farbe_bei,
                  uint32_t deckkraft) {
    const Glyphe& gl = g.glyphe;
    const int32_t x0 = stift + gl.links;
    const int32_t y0 = grundlinie - (gl.unten + int32_t(gl.hoehe));
    for (uint64_t j = 0; j < gl.hoehe; ++j)
        for (uint64_t i = 0; i < gl.breite; ++i) {
            const uint32_t c = gl.bitmap[j * gl.breite + i];
            if (c <= 8) continue;
            const int32_t x = x0 + int32_t(i), y = y0 + int32_t(j);
            pixel_schreiben(l, x, y, farbe_bei(x, y), deckkraft * c);
        }
}

}  // namespace vx
