// The interface's pixel canvas `Leinwand` and its drawing primitives.
//
// Pixel format: one u32 0xTTRRGGBB per pixel (bytes B, G, R, T in memory).
// R, G, B are premultiplied colour; T is the transparency (255 - opacity):
// 0 opaque, 255 clear, so a clear pixel is 0xFF000000. Colours passed to the
// primitives are 0xRRGGBB, opacities 0 (invisible) to 255 (opaque).
// No primitive fails: whatever lies outside the canvas is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vx {

// x, y, width, height; a point lies inside when x <= px < x + w and
// y <= py < y + h.
struct Rechteck {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool enthaelt(int32_t px, int32_t py) const {
        return px >= x && py >= y && static_cast<int64_t>(px) < static_cast<int64_t>(x) + w &&
               static_cast<int64_t>(py) < static_cast<int64_t>(y) + h;
    }
    bool operator==(const Rechteck&) const = default;
};

inline constexpr uint32_t PIXEL_KLAR = 0xFF000000u;

// A view of a caller's pixel buffer for one frame, with the rectangle
// written since the view was made.
class Leinwand {
public:
    // The buffer must hold breite x hoehe pixels, and both sizes must fit in
    // i32; a canvas that breaks this stops the program, since every pixel
    // index relies on it.
    Leinwand(std::span<uint32_t> pixel, uint64_t breite, uint64_t hoehe);

    std::span<uint32_t> pixel() const { return pixel_; }
    uint64_t breite() const { return breite_; }
    uint64_t hoehe() const { return hoehe_; }
    int32_t breite_i() const { return static_cast<int32_t>(breite_); }
    int32_t hoehe_i() const { return static_cast<int32_t>(hoehe_); }

    // The smallest rectangle holding every pixel written; absent until the
    // first write. The presenter clears it once it has uploaded the pixels.
    const std::optional<Rechteck>& geaendert() const { return geaendert_; }
    void geaendert_loeschen() { geaendert_.reset(); }

    // Grows the changed rectangle by one pixel, or by a rectangle that lies
    // inside the canvas (the same result as growing pixel by pixel).
    void geaendert_erweitern(int32_t px, int32_t py);
    void geaendert_vereinigen(const Rechteck& r);

    // Row y (0 <= y < hoehe).
    uint32_t* zeile(int32_t y) const { return pixel_.data() + static_cast<size_t>(y) * breite_; }

private:
    std::span<uint32_t> pixel_;
    uint64_t breite_;
    uint64_t hoehe_;
    std::optional<Rechteck> geaendert_;
};

// floor(x / 255) for 0 <= x <= 65279, without a division.
constexpr uint32_t durch_255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// Exact source-over of colour `farbe` (0xRRGGBB) with opacity a (0..255)
// over the premultiplied pixel d: each channel floor((a*S + (255-a)*D) / 255),
// T floor(T * (255-a) / 255). B and R share one word in 16-bit lanes.
inline uint32_t mischen_exakt(uint32_t d, uint32_t farbe, uint32_t a) {
    const uint32_t na = 255 - a;
    uint32_t rb = (farbe & 0x00FF00FFu) * a + (d & 0x00FF00FFu) * na;
    uint32_t g = ((farbe >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * na;
    uint32_t t = (d >> 24) * na;
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    return rb | (durch_255(g) << 8) | (durch_255(t) << 24);
}

// The fast /256 blend of the fast fill for opacity a (0..255):
// floor(S*a/256) + floor(D*(256-a)/256) per channel, T floor(T*(256-a)/256).
// `quelle` is the colour part floor(S*a/256), computed once per fill.
inline uint32_t schnell_quelle(uint32_t farbe, uint32_t a) {
    return ((((farbe & 0x00FF00FFu) * a) >> 8) & 0x00FF00FFu) | ((((farbe & 0x0000FF00u) * a) >> 8) & 0x0000FF00u);
}
inline uint32_t mischen_schnell(uint32_t d, uint32_t quelle, uint32_t na) {
    const uint32_t rb = (((d & 0x00FF00FFu) * na) >> 8) & 0x00FF00FFu;
    const uint32_t g = (((d & 0x0000FF00u) * na) >> 8) & 0x0000FF00u;
    const uint32_t t = (((d >> 24) * na) >> 8) << 24;
    return quelle + (rb | g | t);
}

// The rectangle, blended exactly (a copy of the colour at opacity 255).
void rechteck_fuellen(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe, uint32_t deckkraft);
// The rectangle with the fast /256 blend at every opacity (255 does not
// copy); for large areas.
void rechteck_fuellen_schnell(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe,
                              uint32_t deckkraft);
// n pixels from (x, y) to the right / downwards.
void linie_waagrecht(Leinwand& l, int32_t x, int32_t y, int32_t n, uint32_t farbe, uint32_t deckkraft);
void linie_senkrecht(Leinwand& l, int32_t x, int32_t y, int32_t n, uint32_t farbe, uint32_t deckkraft);
// Four L-shaped corner brackets with arms of min(w/3, h/3, laengster_arm),
// at least 1.
void ecken_zeichnen(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe, uint32_t deckkraft,
                    int32_t laengster_arm);
// The standard panel: dark fill, opaque brackets, faint edges.
void tafel_zeichnen(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe);
// An opaque check mark in an 11 x 9 cell.
void haken_zeichnen(Leinwand& l, int32_t x, int32_t y, uint32_t farbe);
// A 14 x 14 check box, with the mark when checked.
void kontrollkaestchen(Leinwand& l, int32_t x, int32_t y, bool gewaehlt, uint32_t farbe);
// A 14 x 14 check box in the mixed state (a bar instead of the mark).
void kaestchen_gemischt(Leinwand& l, int32_t x, int32_t y, uint32_t farbe);

}  // namespace vx
