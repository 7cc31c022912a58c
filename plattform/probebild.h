// A picture of ordinary screen content for timing codecs: a desktop with
// two windows of text, a toolbar, a panel and a photo-like area. Each step
// scrolls the text by a line and pans the photo, as a user reading and
// moving things does, so successive pictures differ the way a busy screen
// does. Deterministic: the same step always gives the same pixels.
#pragma once

#include <cstdint>

#include "plattform/ergebnis.h"
#include "plattform/pixelpuffer.h"

namespace vx {

inline constexpr uint32_t PROBEBILD_BREITE = 1920;
inline constexpr uint32_t PROBEBILD_HOEHE = 1080;

// Draws step `schritt` into a BGRA buffer of any size (the layout scales
// with the buffer).
void probebild_zeichnen(Pixelpuffer& bgra, uint32_t schritt);

// Step `schritt` of the probe picture at the size, converted into `format`
// ('420f', 'xf44' or any format pixeltransfer.h converts BGRA into), with
// BT.709 colour attachments.
Ergebnis<PixelpufferRef> probebild(uint32_t breite, uint32_t hoehe, uint32_t format, uint32_t schritt);

}  // namespace vx
