// Canvas primitives: the exact pixel values of the blends and edge cases,
// and the vectorised fills against a plain per-pixel reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "src/oberflaeche/leinwand.h"

namespace vx {
namespace {

// Checks the canvas drawing calls in two ways: by exact pixel values worked out beforehand, and by
// random drawing that a slow reference repeats one pixel at a time. Leinwandbild owns the pixels
// and hands out a Leinwand that draws into them, so a test reads the result straight from px and
// must keep the Leinwandbild alive meanwhile. A pixel's top byte is what remains transparent, from
// 0xFF for nothing covered down to 0 for opaque. A Leinwand also gathers a changed area that only
// grows, so a test that wants a separate area takes a fresh Leinwand on the same pixels.
struct Leinwandbild {
    std::vector<uint32_t> px;
    uint64_t b, h;
    Leinwandbild(uint64_t breite, uint64_t hoehe, uint32_t wert = PIXEL_KLAR) : px(breite * hoehe, wert), b(breite), h(hoehe) {}
    Leinwand leinwand() { return Leinwand(px, b, h); }
};

// ---- Plain reference, written from the formulas one pixel at a time ----

struct Referenz {
    std::vector<uint32_t> px;
    int64_t b, h;
    std::optional<Rechteck> g;

    // Stretches the changed area to the smallest rectangle that holds both its old extent and this
    // point. Callers pass points inside the image, so the casts to int32_t lose nothing.
    void wachsen(int64_t x, int64_t y) {
        if (!g) {
            g = Rechteck{int32_t(x), int32_t(y), 1, 1};
            return;
        }
        if (x < g->x) {
            // The width must grow before the left edge moves, because the difference needs the old
            // edge. From x = 5, w = 1, a point at 2 gives w = 4 and then x = 2, which covers 2 to
            // 5.
            g->w += g->x - int32_t(x);
            g->x = int32_t(x);
        } else if (x >= g->x + g->w) {
            g->w = int32_t(x) - g->x + 1;
        }
        if (y < g->y) {
            g->h += g->y - int32_t(y);
            g->y = int32_t(y);
        } else if (y >= g->y + g->h) {
            g->h = int32_t(y) - g->y + 1;
        }
    }
    // Both products of a channel are added first and divided by 255 once. White at 128 over
    // 0xFF000000 gives 255 * 127 / 255 = 0x7F on top and 128 * 255 / 255 = 0x80 per channel, so
    // 0x7F808080.
    static uint32_t exakt(uint32_t d, uint32_t s, uint32_t a) {
        uint32_t aus = ((d >> 24) * (255 - a) / 255) << 24;
        for (int k = 0; k < 24; k += 8) {
            const uint32_t sc = (s >> k) & 255, dc = (d >> k) & 255;
            aus |= ((a * sc + (255 - a) * dc) / 255) << k;
        }
        return aus;
    }
    // Divides by 256, so even 255 is not full cover. 0x080C14 at 225 over 0xFF000000 leaves 255 *
    // 31 / 256 = 30 on top and 7, 10 and 17 in the channels, so 0x1E070A11.
    static uint32_t schnell(uint32_t d, uint32_t s, uint32_t a) {
        uint32_t aus = ((d >> 24) * (256 - a) / 256) << 24;
        for (int k = 0; k < 24; k += 8) {
            const uint32_t sc = (s >> k) & 255, dc = (d >> k) & 255;
            // Each product is cut off by itself, and that is part of the expected value. White at
            // 255 over white gives 254 + 0 = 0xFE, while one division of the sum would give 0xFF.
            aus |= (sc * a / 256 + dc * (256 - a) / 256) << k;
        }
        return aus;
    }
    bool innen(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < b && y < h; }
    // The shortcuts for 255 and 0 give what exakt would give, as long as the top byte of s is
    // zero.
    void punkt(int64_t x, int64_t y, uint32_t s, uint32_t a) {
        if (!innen(x, y)) return;
        uint32_t& p = px[size_t(y * b + x)];
        if (a == 255) p = s;
        else if (a != 0) p = exakt(p, s, a);
        // Runs for opacity 0 as well: an invisible point inside the image still counts as changed.
        wachsen(x, y);
    }
    void fuellen(int64_t x, int64_t y, int64_t w, int64_t hh, uint32_t s, uint32_t a) {
        for (int64_t yy = y; yy < y + hh; ++yy)
            for (int64_t xx = x; xx < x + w; ++xx) {
                if (!innen(xx, yy)) continue;
                uint32_t& p = px[size_t(yy * b + xx)];
                p = a == 255 ? s : exakt(p, s, a);
                wachsen(xx, yy);
            }
    }
    // Has no copy branch for 255, unlike fuellen, because the fast blend never reaches a plain
    // copy of a non-zero channel.
    void schnell_fuellen(int64_t x, int64_t y, int64_t w, int64_t hh, uint32_t s, uint32_t a) {
        for (int64_t yy = y; yy < y + hh; ++yy)
            for (int64_t xx = x; xx < x + w; ++xx) {
                if (!innen(xx, yy)) continue;
                uint32_t& p = px[size_t(yy * b + xx)];
                p = schnell(p, s, a);
                wachsen(xx, yy);
            }
    }
    void waagrecht(int64_t x, int64_t y, int64_t n, uint32_t s, uint32_t a) {
        if (n <= 0 || y < 0 || y >= h) return;
        for (int64_t i = 0; i < n; ++i) punkt(x + i, y, s, a);
    }
    void senkrecht(int64_t x, int64_t y, int64_t n, uint32_t s, uint32_t a) {
        if (n <= 0 || x < 0 || x >= b) return;
        for (int64_t i = 0; i < n; ++i) punkt(x, y + i, s, a);
    }
    // Draws two arms from each corner, pointing inwards along dx and dy. The size is not checked:
    // with w = 0 the right-hand corners lie at x - 1 and are still drawn.
    void ecken(int64_t x, int64_t y, int64_t w, int64_t hh, uint32_t s, uint32_t a, int64_t arm) {
        const int64_t ex[4] = {x, x + w - 1, x, x + w - 1}, ey[4] = {y, y, y + hh - 1, y + hh - 1};
        const int dx[4] = {1, -1, 1, -1}, dy[4] = {1, 1, -1, -1};
        for (int e = 0; e < 4; ++e)
            for (int64_t k = 0; k < arm; ++k) {
                punkt(ex[e] + dx[e] * k, ey[e], s, a);
                // At k = 0 both arms hit the corner pixel, so it is blended twice. At opacities
                // between 0 and 255 that shows in the value.
                punkt(ex[e], ey[e] + dy[e] * k, s, a);
            }
    }
};

// ---- Edge cases with their exact values ----

TEST(Leinwand, MischungenAlsTabelle) {
    // One pixel per row: its value before, the colour and opacity drawn over it, which of the two
    // fills to use, and the value expected after.
    struct Fall {
        const char* was;
        uint32_t vorher, farbe, deckkraft;
        bool schnell;
        uint32_t nachher;
    } faelle[] = {
        {"exakt 255 kopiert", 0xFF000000, 0x123456, 255, false, 0x00123456},
        {"exakt 255 ueber Farbe", 0x00ABCDEF, 0x123456, 255, false, 0x00123456},
        {"exakt 0 laesst stehen", 0x4A112233, 0x123456, 0, false, 0x4A112233},
        {"exakt 128 weiss auf klar", 0xFF000000, 0xFFFFFF, 128, false, 0x7F808080},
        {"exakt 1 weiss auf klar", 0xFF000000, 0xFFFFFF, 1, false, 0xFE010101},
        {"exakt 254 schwarz auf weiss", 0x00FFFFFF, 0x000000, 254, false, 0x00010101},
        {"schnell 255 auf klar", 0xFF000000, 0x080C14, 255, true, 0x00070B13},
        {"schnell 255 nie Kopie", 0x00FFFFFF, 0xFFFFFF, 255, true, 0x00FEFEFE},
        {"schnell 255 Null bleibt Null", 0x00FFFFFF, 0x000000, 255, true, 0x00000000},
        {"schnell 0 laesst stehen", 0x7F808080, 0xFFFFFF, 0, true, 0x7F808080},
        {"schnell 225 Tafel auf klar", 0xFF000000, 0x080C14, 225, true, 0x1E070A11},
        {"schnell 128 weiss auf klar", 0xFF000000, 0xFFFFFF, 128, true, 0x7F7F7F7F},
        {"Deckkraft ueber 255 gilt als 255", 0xFF000000, 0x123456, 999, false, 0x00123456},
        {"Farbe mit oberem Byte", 0xFF000000, 0xAB123456, 255, false, 0x00123456},
    };
    for (const Fall& f : faelle) {
        Leinwandbild bild(1, 1, f.vorher);
        Leinwand l = bild.leinwand();
        if (f.schnell) rechteck_fuellen_schnell(l, 0, 0, 1, 1, f.farbe, f.deckkraft);
        else rechteck_fuellen(l, 0, 0, 1, 1, f.farbe, f.deckkraft);
        EXPECT_EQ(bild.px[0], f.nachher) << f.was << std::hex << " got 0x" << bild.px[0];
        // Must hold before the optional is read in the next check. It also holds for the rows with
        // opacity 0, whose pixel keeps its value.
        ASSERT_TRUE(l.geaendert().has_value()) << f.was;
        EXPECT_EQ(*l.geaendert(), (Rechteck{0, 0, 1, 1})) << f.was;
    }
}

TEST(Leinwand, DurchZweihundertfuenfundfuenfzigIstExakt) {
    // The largest sum exakt divides is 255 * 255 = 65025, so the range up to 255 * 256 covers each
    // value a blend can produce.
    for (uint32_t x = 0; x <= 65280; ++x) ASSERT_EQ(durch_255(x), x / 255) << x;
}

TEST(Leinwand, LeereOderAeussereFuellungBeruehrtNichts) {
    // The first four rectangles end or start exactly at an edge of the 8 x 6 image, for example x
    // from -10 to -1. Then come an empty width, a negative height, and positions where x + w does
    // not fit in int32_t or x is the smallest value.
    struct Fall {
        int32_t x, y, w, h;
    } faelle[] = {{-10, 0, 10, 5}, {8, 0, 5, 5}, {0, -6, 4, 6}, {0, 6, 4, 2}, {1, 1, 0, 3}, {1, 1, 3, -1},
                  {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, 0, 5, 5}};
    for (const Fall& f : faelle) {
        for (bool schnell : {false, true}) {
            Leinwandbild bild(8, 6, 0x11223344);
            Leinwand l = bild.leinwand();
            if (schnell) rechteck_fuellen_schnell(l, f.x, f.y, f.w, f.h, 0xFFFFFF, 200);
            else rechteck_fuellen(l, f.x, f.y, f.w, f.h, 0xFFFFFF, 200);
            EXPECT_FALSE(l.geaendert().has_value()) << f.x << "," << f.y << " " << f.w << "x" << f.h;
            EXPECT_EQ(bild.px, std::vector<uint32_t>(48, 0x11223344));
        }
    }
}

TEST(Leinwand, DeckkraftNullWaechstTrotzdem) {
    Leinwandbild bild(10, 10, 0x00445566);
    Leinwand l = bild.leinwand();
    // Clipping leaves columns 0 to 2 of -3 to 2 and rows 7 to 9 of 7 to 15, hence 3 x 3.
    rechteck_fuellen(l, -3, 7, 6, 9, 0x123456, 0);
    EXPECT_EQ(*l.geaendert(), (Rechteck{0, 7, 3, 3}));
    // A new Leinwand keeps the areas apart. On the first one this fill would have joined to {0, 0,
    // 10, 10}.
    Leinwand l2 = bild.leinwand();
    rechteck_fuellen_schnell(l2, 8, -2, 9, 3, 0x123456, 0);
    EXPECT_EQ(*l2.geaendert(), (Rechteck{8, 0, 2, 1}));
    Leinwand l3 = bild.leinwand();
    linie_waagrecht(l3, -5, 4, 10, 0xFFFFFF, 0);
    EXPECT_EQ(*l3.geaendert(), (Rechteck{0, 4, 5, 1}));
    EXPECT_EQ(bild.px, std::vector<uint32_t>(100, 0x00445566));
}

TEST(Leinwand, Linien) {
    Leinwandbild bild(10, 4);
    Leinwand l = bild.leinwand();
    linie_waagrecht(l, 0, -1, 5, 0xFFFFFF, 255);
    linie_waagrecht(l, 0, 4, 5, 0xFFFFFF, 255);
    linie_senkrecht(l, 10, 0, 5, 0xFFFFFF, 255);
    linie_waagrecht(l, 2, 2, 0, 0xFFFFFF, 255);
    // The four calls before this lie just outside the 10 x 4 image or have length 0. The check has
    // to come before the first visible line, since the area is never reset.
    EXPECT_FALSE(l.geaendert().has_value());
    // Covers columns -5 to 4, of which 0 to 4 remain: index 10 + 4 is the last pixel set and 10 +
    // 5 the first untouched one.
    linie_waagrecht(l, -5, 1, 10, 0xFFFFFF, 255);
    int gesetzt = 0;
    for (uint32_t p : bild.px) gesetzt += p == 0x00FFFFFF;
    EXPECT_EQ(gesetzt, 5);
    EXPECT_EQ(bild.px[10 + 4], 0x00FFFFFFu);
    EXPECT_EQ(bild.px[10 + 5], PIXEL_KLAR);
    EXPECT_EQ(*l.geaendert(), (Rechteck{0, 1, 5, 1}));
}

TEST(Leinwand, ErsterPunktSetztGeaendertAufEinPixel) {
    Leinwandbild bild(5, 5);
    Leinwand l = bild.leinwand();
    // The first point has to start the area at its own place. An area that started at the origin
    // would come out as {0, 0, 4, 3}.
    linie_senkrecht(l, 3, 2, 1, 0x00FF00, 17);
    EXPECT_EQ(*l.geaendert(), (Rechteck{3, 2, 1, 1}));
}

TEST(Leinwand, EckenAufZweiMalZwei) {
    Leinwandbild bild(4, 4);
    Leinwand l = bild.leinwand();
    // The arm limit of 10 has no effect here: 2 / 3 is 0, and the arm length is then raised to 1.
    ecken_zeichnen(l, 1, 1, 2, 2, 0xFFFFFF, 100, 10);
    // Arms of length 1: each corner pixel is blended twice (once per arm).
    const uint32_t einmal = Referenz::exakt(PIXEL_KLAR, 0xFFFFFF, 100);
    // The second arm blends over the result of the first. A white channel goes from 0 to 100 and
    // then to (25500 + 155 * 100) / 255 = 160.
    const uint32_t zweimal = Referenz::exakt(einmal, 0xFFFFFF, 100);
    for (int y : {1, 2})
        for (int x : {1, 2}) EXPECT_EQ(bild.px[y * 4 + x], zweimal) << x << "," << y;
    EXPECT_EQ(bild.px[0], PIXEL_KLAR);
    EXPECT_EQ(*l.geaendert(), (Rechteck{1, 1, 2, 2}));
}

TEST(Leinwand, TafelFuenfUndZwei) {
    // 5 x 5: L = 1, brackets are the corner pixels, edges 3 long at 40.
    Leinwandbild bild(7, 7);
    Leinwand l = bild.leinwand();
    tafel_zeichnen(l, 1, 1, 5, 5, 0x00E5FF);
    const uint32_t grund = Referenz::schnell(PIXEL_KLAR, 0x080C14, 225);
    const uint32_t kante = Referenz::exakt(grund, 0x00E5FF, 40);
    const auto p = [&](int x, int y) { return bild.px[size_t(y * 7 + x)]; };
    // Brackets are drawn at full opacity, so the accent colour replaces the panel's ground instead
    // of mixing with it.
    EXPECT_EQ(p(1, 1), 0x0000E5FFu);
    EXPECT_EQ(p(5, 5), 0x0000E5FFu);
    EXPECT_EQ(p(2, 1), kante);
    EXPECT_EQ(p(4, 1), kante);
    EXPECT_EQ(p(1, 3), kante);
    EXPECT_EQ(p(3, 3), grund);
    EXPECT_EQ(p(0, 0), PIXEL_KLAR);

    // 2 x 2: L = 0, no brackets, the four edges run their full 2 pixels at 40.
    Leinwandbild klein(2, 2);
    Leinwand lk = klein.leinwand();
    tafel_zeichnen(lk, 0, 0, 2, 2, 0x00E5FF);
    // Starts from kante, which already holds the ground and one edge, and adds the second edge
    // that crosses the pixel.
    const uint32_t zweimal = Referenz::exakt(kante, 0x00E5FF, 40);
    for (uint32_t px : klein.px) EXPECT_EQ(px, zweimal);  // every pixel lies on two edges
}

TEST(Leinwand, HakenUndKaestchen) {
    Leinwandbild bild(20, 20);
    Leinwand l = bild.leinwand();
    kontrollkaestchen(l, 0, 0, true, 0xFFFFFF);
    const auto p = [&](int x, int y) { return bild.px[size_t(y * 20 + x)]; };
    EXPECT_EQ(p(2, 6), 0x00FFFFFFu);  // first pixel of the mark
    EXPECT_EQ(p(2, 7), 0x00FFFFFFu);
    EXPECT_EQ(p(5, 9), 0x00FFFFFFu);  // where the strokes meet
    EXPECT_EQ(p(12, 2), 0x00FFFFFFu);
    const uint32_t fuellung = Referenz::exakt(PIXEL_KLAR, 0xFFFFFF, 40);
    EXPECT_EQ(p(6, 3), fuellung);
    // The border at 200 lies over the fill at 40, so its value has to be computed from the filled
    // pixel and not from the clear one.
    EXPECT_EQ(p(0, 5), Referenz::exakt(fuellung, 0xFFFFFF, 200));
    EXPECT_EQ(*l.geaendert(), (Rechteck{0, 0, 14, 14}));

    Leinwandbild gemischt(14, 14);
    Leinwand lg = gemischt.leinwand();
    kaestchen_gemischt(lg, 0, 0, 0x00E5FF);
    // This pixel and the next lie at opposite ends of the bar, in rows 6 and 7. Row 8 is already
    // below it and shows the bare fill at opacity 12.
    EXPECT_EQ(gemischt.px[6 * 14 + 3], 0x0000E5FFu);
    EXPECT_EQ(gemischt.px[7 * 14 + 10], 0x0000E5FFu);
    EXPECT_EQ(gemischt.px[8 * 14 + 3], Referenz::exakt(PIXEL_KLAR, 0x00E5FF, 12));
}

// ---- Fast paths against the reference on random input ----

TEST(Leinwand, SchnelleWegeGleichDerReferenz) {
    // The fixed seed makes a failing round repeatable. The distribution's algorithm is left to the
    // standard library, so another library may draw other cases.
    std::mt19937 zufall(20240611);
    const auto zahl = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
    for (int runde = 0; runde < 400; ++runde) {
        const int b = zahl(1, 70), h = zahl(1, 40);
        Leinwandbild bild{uint64_t(b), uint64_t(h)};
        for (uint32_t& p : bild.px) p = uint32_t(zufall());
        Referenz ref{bild.px, b, h, std::nullopt};
        Leinwand l = bild.leinwand();
        for (int schritt = 0; schritt < 8; ++schritt) {
            const int x = zahl(-20, b + 5), y = zahl(-20, h + 5), w = zahl(-3, 90), hh = zahl(-3, 50);
            // The reference copies the colour whole at opacity 255, while the canvas drops its top
            // byte, so both must get a 24-bit colour to agree.
            const uint32_t farbe = uint32_t(zufall()) & 0xFFFFFF;
            uint32_t a = uint32_t(zahl(0, 255));
            // An even draw hits 0 or 255 in just 2 of 256 cases, so about a fifth of the steps
            // force one of these special paths.
            if (zahl(0, 4) == 0) a = zahl(0, 1) ? 0 : 255;
            switch (zahl(0, 5)) {
            case 0:
                rechteck_fuellen(l, x, y, w, hh, farbe, a);
                ref.fuellen(x, y, w, hh, farbe, a);
                break;
            case 1:
                rechteck_fuellen_schnell(l, x, y, w, hh, farbe, a);
                ref.schnell_fuellen(x, y, w, hh, farbe, a);
                break;
            case 2:
                linie_waagrecht(l, x, y, w, farbe, a);
                ref.waagrecht(x, y, w, farbe, a);
                break;
            case 3:
                linie_senkrecht(l, x, y, hh, farbe, a);
                ref.senkrecht(x, y, hh, farbe, a);
                break;
            case 4: {
                const int m = zahl(-2, 20);
                ecken_zeichnen(l, x, y, w, hh, farbe, a, m);
                // The arm is a third of the shorter side, at most m and at least 1: w = 30, hh =
                // 12, m = 20 gives 4, and a negative m gives 1.
                ref.ecken(x, y, w, hh, farbe, a, std::max(std::min({w / 3, hh / 3, m}), 1));
                break;
            }
            default: {
                // The reference builds the panel from its parts in drawing order. The ground must
                // come first, because the edges at 40 blend over it.
                tafel_zeichnen(l, x, y, w, hh, farbe);
                ref.schnell_fuellen(x, y, w, hh, 0x080C14, 225);
                const int arm = std::min({w / 3, hh / 3, 18});
                if (arm > 0) ref.ecken(x, y, w, hh, farbe, 255, arm);
                // The edges fill the gap between the arms. With w = 90 and hh = 50 the arm is
                // min(30, 16, 18) = 16, which leaves 90 - 32 = 58 pixels from x + 16.
                ref.waagrecht(x + arm, y, w - 2 * arm, farbe, 40);
                ref.waagrecht(x + arm, y + hh - 1, w - 2 * arm, farbe, 40);
                ref.senkrecht(x, y + arm, hh - 2 * arm, farbe, 40);
                ref.senkrecht(x + w - 1, y + arm, hh - 2 * arm, farbe, 40);
                break;
            }
            }
            // Comparing after each step names the first call that differs. Later steps draw over
            // the result, so a difference could otherwise be hidden or blamed on the wrong call.
            ASSERT_EQ(bild.px, ref.px) << "runde " << runde << " schritt " << schritt;
            ASSERT_EQ(l.geaendert(), ref.g) << "runde " << runde << " schritt " << schritt;
        }
    }
}

TEST(LeinwandDeathTest, ZuKleinerPufferHaeltAn) {
    std::vector<uint32_t> px(11);
    EXPECT_DEATH(Leinwand(px, 4, 3), "");
    // Height 0 needs no pixels, so the buffer is large enough. The width has to be refused by
    // itself, as 2^31 does not fit in int32_t.
    EXPECT_DEATH(Leinwand(px, uint64_t{1} << 31, 0), "");
}

TEST(Leinwand, NullGroessenSindErlaubt) {
    std::vector<uint32_t> px;
    Leinwand l(px, 0, 0);
    rechteck_fuellen(l, 0, 0, 5, 5, 0xFFFFFF, 255);
    tafel_zeichnen(l, 0, 0, 5, 5, 0xFFFFFF);
    kontrollkaestchen(l, 0, 0, true, 0xFFFFFF);
    EXPECT_FALSE(l.geaendert().has_value());
}

}  // namespace
}  // namespace vx
