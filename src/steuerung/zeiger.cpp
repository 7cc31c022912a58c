/*
 * Maps a window position to a share of the shown picture: zeigerposition_abbilden takes the shown
 * size from gezeigte_groesse, and anteil subtracts half the free border and clamps the rest.
 */
#include "src/steuerung/zeiger.h"

#include <algorithm>

namespace vx {

namespace {

// a x b / c rounded half up, at least 1.
uint64_t gerundet(uint64_t a, uint64_t b, uint64_t c) { return std::max<uint64_t>((a * b + c / 2) / c, 1); }

float anteil(int64_t pos, uint64_t frei, uint64_t gezeigt) {
    const double v = double(pos - int64_t(frei / 2)) / double(gezeigt);
    return float(std::clamp(v, 0.0, 1.0));
}

}  // namespace

std::pair<uint64_t, uint64_t> gezeigte_groesse(uint32_t bild_b, uint32_t bild_h, uint32_t fenster_b,
                                               uint32_t fenster_h, bool pixelgenau) {
    const uint64_t w = std::max<uint32_t>(bild_b, 1), h = std::max<uint32_t>(bild_h, 1);
    const uint64_t fw = std::max<uint32_t>(fenster_b, 1), fh = std::max<uint32_t>(fenster_h, 1);
    if (pixelgenau) return {w, h};
    // Cross products compare the aspect ratios without dividing: 1920 x 1080 in a 1000 x 1000
    // window gives 1080000 < 1920000, so the width fills and the height becomes 563.
    if (h * fw < w * fh) return {fw, std::min(gerundet(h, fw, w), fh)};
    return {std::min(gerundet(w, fh, h), fw), fh};
}

std::pair<float, float> zeigerposition_abbilden(int32_t x, int32_t y, uint32_t bild_b, uint32_t bild_h,
                                                uint32_t fenster_b, uint32_t fenster_h, bool pixelgenau) {
    const uint64_t fw = std::max<uint32_t>(fenster_b, 1), fh = std::max<uint32_t>(fenster_h, 1);
    const auto [gw, gh] = gezeigte_groesse(bild_b, bild_h, fenster_b, fenster_h, pixelgenau);
    // A 1:1 picture larger than the window leaves no border, so window position 0 then maps to the
    // picture's edge.
    const uint64_t frei_x = fw > gw ? fw - gw : 0, frei_y = fh > gh ? fh - gh : 0;
    return {anteil(x, frei_x, gw), anteil(y, frei_y, gh)};
}

}  // namespace vx
