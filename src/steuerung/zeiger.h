// The pointer on the session page: a window position mapped onto the shown
// picture of the host (normalised, centred, clamped to its edges).
#pragma once

#include <cstdint>
#include <utility>

namespace vx {

// (x, y) in window pixels to 0..1 inside the picture of bild_b x bild_h as
// shown in a window of fenster_b x fenster_h, fitted or 1:1 (`pixelgenau`);
// a position outside the picture maps to its nearest edge.
// The size the picture is shown at in the window.
std::pair<uint64_t, uint64_t> gezeigte_groesse(uint32_t bild_b, uint32_t bild_h, uint32_t fenster_b,
                                               uint32_t fenster_h, bool pixelgenau);

std::pair<float, float> zeigerposition_abbilden(int32_t x, int32_t y, uint32_t bild_b, uint32_t bild_h,
                                                uint32_t fenster_b, uint32_t fenster_h, bool pixelgenau);

}  // namespace vx
