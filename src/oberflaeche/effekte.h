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

}  // namespace vx
