/*
 * Draws rectangles, lines, brackets and check marks straight into a 32-bit pixel buffer owned by
 * the caller. A shape is first clipped to the canvas, its opacity capped at 255 and its colour cut
 * to 24 bits, then it is written row by row or pixel by pixel. Blending comes in an exact form
 * dividing by 255 and a faster one dividing by 256, both with an SSE2 path where available.
 * Drawing also grows the canvas's changed rectangle, which covers what was touched. Panels and
 * check boxes are put together from these basic shapes.
 */
#include "src/oberflaeche/leinwand.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vx {

Leinwand::Leinwand(std::span<uint32_t> pixel, uint64_t breite, uint64_t hoehe)
    : pixel_(pixel), breite_(breite), hoehe_(hoehe) {
    // Sizes must fit int32_t because the drawing code works with signed coordinates. The division
    // tests breite x hoehe against the buffer without forming the product: 100 x 50 on 4999 pixels
    // gives 4999 / 50 = 99, less than 100, and aborts. A height of 0 skips the division.
    constexpr uint64_t grenze = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // Every index below trusts these bounds; a canvas that breaks them must
    // not draw at all.
    if (breite > grenze || hoehe > grenze || (hoehe != 0 && breite > pixel.size() / hoehe)) std::abort();
}

// Grows the changed rectangle just enough to hold one pixel. Moving the left edge must widen it by
// the same amount to keep the right edge: x = 10, w = 5 with px = 7 becomes x = 7, w = 8, and with
// px = 20 it becomes w = 11.
void Leinwand::geaendert_erweitern(int32_t px, int32_t py) {
    if (!geaendert_) {
        geaendert_ = Rechteck{px, py, 1, 1};
        return;
    }
    Rechteck& r = *geaendert_;
    if (px < r.x) {
        r.w += r.x - px;
        r.x = px;
    } else if (px >= r.x + r.w) {
        r.w = px - r.x + 1;
    }
    if (py < r.y) {
        r.h += r.y - py;
        r.y = py;
    } else if (py >= r.y + r.h) {
        r.h = py - r.y + 1;
    }
}

// Makes the changed rectangle the bounding box of both: columns 0..9 and 20..24 become 0..24,
// including the untouched gap. Empty rectangles are ignored, as their position would otherwise
// stretch it.
void Leinwand::geaendert_vereinigen(const Rechteck& n) {
    if (n.w <= 0 || n.h <= 0) return;
    if (!geaendert_) {
        geaendert_ = n;
        return;
    }
    Rechteck& r = *geaendert_;
    const int32_t x = std::min(r.x, n.x), y = std::min(r.y, n.y);
    // Width and height need the old r.x and r.y, so those are overwritten last.
    r.w = std::max(r.x + r.w, n.x + n.w) - x;
    r.h = std::max(r.y + r.h, n.y + n.h) - y;
    r.x = x;
    r.y = y;
}

namespace {

// The blends compute 255 - a and 256 - a unsigned, which would wrap for larger values.
uint32_t deckkraft_begrenzen(uint32_t a) { return a > 255 ? 255 : a; }

// Positions near the i32 limits saturate instead of wrapping.
int32_t i32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The part of a rectangle inside the canvas, as half-open bounds.
struct Ausschnitt {
    int32_t x0, y0, x1, y1;
    bool leer() const { return x0 >= x1 || y0 >= y1; }
};

Ausschnitt beschneiden(const Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h) {
    // 64-bit sums: x + w may exceed the i32 range.
    const int64_t x1 = std::clamp<int64_t>(static_cast<int64_t>(x) + w, 0, l.breite_i());
    const int64_t y1 = std::clamp<int64_t>(static_cast<int64_t>(y) + h, 0, l.hoehe_i());
    // The near edges are clamped only at 0. A rectangle right of or below the canvas, or one with
    // negative size, thus ends with x0 >= x1 or y0 >= y1 and counts as empty. For x = -5, w = 20
    // on a wide canvas the result is 0..15.
    return {std::max(x, 0), std::max(y, 0), static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
}

// One pixel of a line, bracket or mark: 255 copies, 1..254 blends exactly,
// 0 leaves it; the changed rectangle grows in every case.
inline void punkt(Leinwand& l, int32_t px, int32_t py, uint32_t farbe, uint32_t a) {
    // Every single pixel is checked here, so the callers may let marks hang over the edge. `a`
    // must already be capped at 255.
    if (px < 0 || py < 0 || px >= l.breite_i() || py >= l.hoehe_i()) return;
    uint32_t& p = l.zeile(py)[px];
    if (a == 255) {
        p = farbe;
    } else if (a != 0) {
        p = mischen_exakt(p, farbe, a);
    }
    l.geaendert_erweitern(px, py);
}

// Blends n pixels of one row with exact division by 255; `a` must not exceed 255. Example with a =
// 128, source 200, target 100: 25600 + 12700 = 38300, then (38300 + 1 + 149) / 256 = 150, the same
// as 38300 / 255 rounded down.
void zeile_exakt(uint32_t* p, int32_t n, uint32_t farbe, uint32_t a) {
    int32_t i = 0;
#ifdef __SSE2__
    // 16-bit lanes B,G,R,T of two pixels: (a*S + (255-a)*D) fits, and so does
    // the exact /255 (x + 1 + x/256) / 256.
    const __m128i null = _mm_setzero_si128();
    // The mask makes the source's top byte 0, so that byte of the target is only scaled down by
    // 255 - a.
    const __m128i quelle_px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(farbe & 0xFFFFFFu)), null);
    const __m128i quelle = _mm_mullo_epi16(_mm_unpacklo_epi64(quelle_px, quelle_px),
                                           _mm_set1_epi16(static_cast<short>(a)));
    const __m128i na = _mm_set1_epi16(static_cast<short>(255 - a));
    const __m128i eins = _mm_set1_epi16(1);
    const auto haelfte = [&](__m128i d16) {
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(d16, na), quelle);
        x = _mm_add_epi16(_mm_add_epi16(x, eins), _mm_srli_epi16(x, 8));
        return _mm_srli_epi16(x, 8);
    };
    // Unaligned loads and stores are needed because a run may start at any column.
    for (; i + 4 <= n; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i lo = haelfte(_mm_unpacklo_epi8(d, null));
        const __m128i hi = haelfte(_mm_unpackhi_epi8(d, null));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Takes the up to three pixels left over, or the whole run without SSE2. Both formulas must
    // stay equal, or the end of a run would show a different shade.
    for (; i < n; ++i) p[i] = mischen_exakt(p[i], farbe, a);
}

#ifdef __SSE2__
// Four pixels as target x na / 256 plus a source already weighted with its opacity. The final
// addition works on whole pixels without saturation, so scaled target and source must together
// stay within 255 per byte, or a carry would spill into the next channel.
inline __m128i vier_schnell(__m128i d, __m128i quelle, __m128i na, __m128i null) {
    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, null), na), 8);
    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, null), na), 8);
    return _mm_add_epi32(_mm_packus_epi16(lo, hi), quelle);
}
#endif

// Runs of 16 pixels, then 4, then single pixels.
void zeile_schnell(uint32_t* p, int32_t n, uint32_t quelle, uint32_t na) {
    // `i` runs on through all three loops, so each takes over where the one before stopped: 23
    // pixels are 16, then 4, then 3 single ones.
    int32_t i = 0;
#ifdef __SSE2__
    const __m128i null = _mm_setzero_si128();
    const __m128i q = _mm_set1_epi32(static_cast<int>(quelle));
    const __m128i f = _mm_set1_epi16(static_cast<short>(na));
    for (; i + 16 <= n; i += 16) {
        __m128i* b = reinterpret_cast<__m128i*>(p + i);
        const __m128i d0 = _mm_loadu_si128(b), d1 = _mm_loadu_si128(b + 1);
        const __m128i d2 = _mm_loadu_si128(b + 2), d3 = _mm_loadu_si128(b + 3);
        _mm_storeu_si128(b, vier_schnell(d0, q, f, null));
        _mm_storeu_si128(b + 1, vier_schnell(d1, q, f, null));
        _mm_storeu_si128(b + 2, vier_schnell(d2, q, f, null));
        _mm_storeu_si128(b + 3, vier_schnell(d3, q, f, null));
    }
    for (; i + 4 <= n; i += 4) {
        __m128i* b = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(b, vier_schnell(_mm_loadu_si128(b), q, f, null));
    }
#endif
    for (; i < n; ++i) p[i] = mischen_schnell(p[i], quelle, na);
}

}  // namespace

// The exact variant. Full opacity copies the colour without reading the target, and a clipped-away
// rectangle leaves the changed area alone.
void rechteck_fuellen(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe, uint32_t deckkraft) {
    const Ausschnitt a = beschneiden(l, x, y, w, h);
    if (a.leer()) return;
    farbe &= 0xFFFFFFu;
    deckkraft = deckkraft_begrenzen(deckkraft);
    const int32_t n = a.x1 - a.x0;
    for (int32_t zy = a.y0; zy < a.y1; ++zy) {
        uint32_t* p = l.zeile(zy) + a.x0;
        if (deckkraft == 255) {
            std::fill(p, p + n, farbe);
        } else {
            zeile_exakt(p, n, farbe, deckkraft);
        }
    }
    l.geaendert_vereinigen({a.x0, a.y0, n, a.y1 - a.y0});
}

void rechteck_fuellen_schnell(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe,
                              uint32_t deckkraft) {
    const Ausschnitt a = beschneiden(l, x, y, w, h);
    if (a.leer()) return;
    deckkraft = deckkraft_begrenzen(deckkraft);
    const int32_t n = a.x1 - a.x0;
    l.geaendert_vereinigen({a.x0, a.y0, n, a.y1 - a.y0});
    const uint32_t quelle = schnell_quelle(farbe & 0xFFFFFFu, deckkraft);
    // The target's weight runs from 256 at opacity 0, which keeps it as it is, to 1 at opacity
    // 255, where even 255 x 1 / 256 gives 0. Full opacity therefore needs no branch of its own.
    for (int32_t zy = a.y0; zy < a.y1; ++zy) zeile_schnell(l.zeile(zy) + a.x0, n, quelle, 256 - deckkraft);
}

void linie_waagrecht(Leinwand& l, int32_t x, int32_t y, int32_t n, uint32_t farbe, uint32_t deckkraft) {
    // A row outside the canvas is turned away before l.zeile(y) is asked for it; beschneiden then
    // only has to shorten the ends.
    if (n <= 0 || y < 0 || y >= l.hoehe_i()) return;
    const Ausschnitt a = beschneiden(l, x, y, n, 1);
    if (a.leer()) return;
    farbe &= 0xFFFFFFu;
    deckkraft = deckkraft_begrenzen(deckkraft);
    uint32_t* p = l.zeile(y);
    if (deckkraft == 255) {
        std::fill(p + a.x0, p + a.x1, farbe);
    } else if (deckkraft != 0) {
        for (int32_t i = a.x0; i < a.x1; ++i) p[i] = mischen_exakt(p[i], farbe, deckkraft);
    }
    // Opacity 0 writes no pixel but still reports the stretch as changed, as `punkt` does.
    l.geaendert_vereinigen({a.x0, y, a.x1 - a.x0, 1});
}

void linie_senkrecht(Leinwand& l, int32_t x, int32_t y, int32_t n, uint32_t farbe, uint32_t deckkraft) {
    if (n <= 0 || x < 0 || x >= l.breite_i()) return;
    const Ausschnitt a = beschneiden(l, x, y, 1, n);
    if (a.leer()) return;
    farbe &= 0xFFFFFFu;
    deckkraft = deckkraft_begrenzen(deckkraft);
    if (deckkraft != 0) {
        // The pixels of a column are not adjacent in memory, so the row pointer is fetched anew
        // for each step.
        for (int32_t zy = a.y0; zy < a.y1; ++zy) {
            uint32_t& p = l.zeile(zy)[x];
            p = deckkraft == 255 ? farbe : mischen_exakt(p, farbe, deckkraft);
        }
    }
    l.geaendert_vereinigen({x, a.y0, 1, a.y1 - a.y0});
}

namespace {

// Corners with their directions, in drawing order: top left, top right,
// bottom left, bottom right. `a` is the opacity each arm pixel gets.
void klammern(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe, uint32_t a, int32_t arm) {
    // The last column and row belong to the shape: x = 10, w = 20 puts the right corners at 29.
    // With 64 bits the sums cannot overflow.
    const int64_t rechts = static_cast<int64_t>(x) + w - 1, unten = static_cast<int64_t>(y) + h - 1;
    const struct {
        int64_t x, y;
        int dx, dy;
    } ecken[4] = {{x, y, 1, 1}, {rechts, y, -1, 1}, {x, unten, 1, -1}, {rechts, unten, -1, -1}};
    const auto setzen = [&](int64_t px, int64_t py) {
        // Tested before narrowing to 32 bits, since a far-off position could otherwise wrap to one
        // inside the canvas.
        if (px < 0 || py < 0 || px >= l.breite_i() || py >= l.hoehe_i()) return;
        punkt(l, static_cast<int32_t>(px), static_cast<int32_t>(py), farbe, a);
    };
    for (const auto& e : ecken) {
        // Both arms start at k = 0 on the corner pixel itself, so with `a` below 255 that pixel is
        // blended twice.
        for (int32_t k = 0; k < arm; ++k) {
            setzen(e.x + static_cast<int64_t>(e.dx) * k, e.y);
            setzen(e.x, e.y + static_cast<int64_t>(e.dy) * k);
        }
    }
}

}  // namespace

void ecken_zeichnen(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe, uint32_t deckkraft,
                    int32_t laengster_arm) {
    // A third of the shorter side keeps facing arms apart: 30 x 24 with a limit of 18 gives arms
    // of 8. The lower bound of 1 leaves at least the corner pixels for tiny shapes.
    const int32_t arm = std::max(std::min({w / 3, h / 3, laengster_arm}), 1);
    klammern(l, x, y, w, h, farbe & 0xFFFFFFu, deckkraft_begrenzen(deckkraft), arm);
}

// The dark fill goes first, then bright brackets at the corners and faint edge lines joining them.
void tafel_zeichnen(Leinwand& l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t farbe) {
    rechteck_fuellen_schnell(l, x, y, w, h, 0x080C14, 225);
    // Unlike in ecken_zeichnen there is no lower bound, so a panel under 3 pixels in either
    // direction gets no brackets and edge lines of full length.
    const int32_t arm = std::min({w / 3, h / 3, 18});
    if (arm > 0) klammern(l, x, y, w, h, farbe & 0xFFFFFFu, 255, arm);
    // The edge lines cover just the part between the brackets, so no pixel gets both: w = 60 with
    // arms of 18 leaves 24. A length that comes out at 0 or less is turned away by the line
    // functions.
    const int64_t lang_w = static_cast<int64_t>(w) - 2 * static_cast<int64_t>(arm);
    const int64_t lang_h = static_cast<int64_t>(h) - 2 * static_cast<int64_t>(arm);
    linie_waagrecht(l, i32(int64_t{x} + arm), y, i32(lang_w), farbe, 40);
    linie_waagrecht(l, i32(int64_t{x} + arm), i32(int64_t{y} + h - 1), i32(lang_w), farbe, 40);
    linie_senkrecht(l, x, i32(int64_t{y} + arm), i32(lang_h), farbe, 40);
    linie_senkrecht(l, i32(int64_t{x} + w - 1), i32(int64_t{y} + arm), i32(lang_h), farbe, 40);
}

void haken_zeichnen(Leinwand& l, int32_t x, int32_t y, uint32_t farbe) {
    farbe &= 0xFFFFFFu;
    const auto setzen = [&](int64_t px, int64_t py) {
        if (px < 0 || py < 0 || px >= l.breite_i() || py >= l.hoehe_i()) return;
        punkt(l, static_cast<int32_t>(px), static_cast<int32_t>(py), farbe, 255);
    };
    // The short stroke falls from (x, y + 4) to (x + 3, y + 7), the long one below rises from
    // there to (x + 10, y). Each is drawn twice, one pixel apart, for thickness, so the mark
    // covers 11 x 9 pixels. The shared joint is written twice, which does not show at full
    // opacity.
    for (int k = 0; k <= 3; ++k) {
        setzen(int64_t{x} + k, int64_t{y} + 4 + k);
        setzen(int64_t{x} + k, int64_t{y} + 5 + k);
    }
    for (int k = 0; k <= 7; ++k) {
        setzen(int64_t{x} + 3 + k, int64_t{y} + 7 - k);
        setzen(int64_t{x} + 3 + k, int64_t{y} + 8 - k);
    }
}

namespace {

// A box of 14 x 14 pixels, so its last row and column lie at + 13. The border follows the tint and
// is blended over it.
void kaestchen_rahmen(Leinwand& l, int32_t x, int32_t y, uint32_t farbe, uint32_t fuellung) {
    rechteck_fuellen(l, x, y, 14, 14, farbe, fuellung);
    linie_waagrecht(l, x, y, 14, farbe, 200);
    linie_waagrecht(l, x, i32(int64_t{y} + 13), 14, farbe, 200);
    linie_senkrecht(l, x, y, 14, farbe, 200);
    linie_senkrecht(l, i32(int64_t{x} + 13), y, 14, farbe, 200);
}

}  // namespace

void kontrollkaestchen(Leinwand& l, int32_t x, int32_t y, bool gewaehlt, uint32_t farbe) {
    kaestchen_rahmen(l, x, y, farbe, gewaehlt ? 40 : 12);
    // With an offset of 2 the mark spans columns 2..12 and rows 2..10, which keeps it inside the
    // border at 0 and 13.
    if (gewaehlt) haken_zeichnen(l, i32(int64_t{x} + 2), i32(int64_t{y} + 2), farbe);
}

// The mixed state has the faint tint of an unchosen box and a bar in rows 6 and 7, the middle of
// 14. Eight pixels from column 3 leave three free on either side.
void kaestchen_gemischt(Leinwand& l, int32_t x, int32_t y, uint32_t farbe) {
    kaestchen_rahmen(l, x, y, farbe, 12);
    linie_waagrecht(l, i32(int64_t{x} + 3), i32(int64_t{y} + 6), 8, farbe, 255);
    linie_waagrecht(l, i32(int64_t{x} + 3), i32(int64_t{y} + 7), 8, farbe, 255);
}

}  // namespace vx
