// Text drawing and measuring: drawing against a per-pixel reference, the
// width rule, shortening and fitting.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/oberflaeche/ui_text.h"
#include "tests/oberflaeche/gemeinsam.h"

namespace vx {
namespace {

using test::oberflaeche;

// Draws as the rule reads, one pixel at a time, from copied glyphs.
struct Referenzbild {
    // Its own copy of the pixels, so the reference and the real drawing start from the same
    // picture without touching each other.
    std::vector<uint32_t> px;
    int64_t b, h;
    // The bounding box of the pixels written so far; empty until the first one.
    std::optional<Rechteck> g;

    void wachsen(int64_t x, int64_t y) {
        const Rechteck neu{int32_t(x), int32_t(y), 1, 1};
        if (!g) {
            g = neu;
            return;
        }
        // The new corner is held back until the end because width and height still need the old
        // one. For x = 2, w = 3 and a new pixel at 0, the right edge stays 5 and w becomes 5; had
        // g->x been set first, the edge would come out as 3.
        const int32_t x0 = std::min(g->x, neu.x), y0 = std::min(g->y, neu.y);
        g->w = std::max(g->x + g->w, neu.x + 1) - x0;
        g->h = std::max(g->y + g->h, neu.y + 1) - y0;
        g->x = x0;
        g->y = y0;
    }

    int32_t zeichnen(Oberflaeche& o, int32_t x, int32_t y, const std::u32string& text, uint32_t groesse, uint32_t farbe,
                     int32_t abstand) {
        int32_t stift = x;
        for (char32_t z : text) {
            const auto gl = glyphe_holen(o, z, groesse);
            // A character without a glyph moves the pen by nothing, not even by the spacing.
            if (!gl) continue;
            for (int64_t j = 0; j < int64_t(gl->hoehe); ++j)
                for (int64_t i = 0; i < int64_t(gl->breite); ++i) {
                    const uint32_t c = gl->bitmap[size_t(j) * gl->breite + size_t(i)];
                    // y is the baseline and bitmap rows run from top to bottom. With y = 22, unten
                    // = -3 and hoehe = 10, the first row lands on 22 - 7 = 15 and the last on 24,
                    // below the baseline.
                    const int64_t cx = stift + gl->links + i, cy = y - (gl->unten + int64_t(gl->hoehe)) + j;
                    // Faint and clipped pixels are skipped before wachsen, so neither kind
                    // enlarges the box.
                    if (c <= 8 || cx < 0 || cy < 0 || cx >= b || cy >= h) continue;
                    uint32_t& p = px[size_t(cy * b + cx)];
                    // Full coverage replaces the pixel; farbe has a zero top byte, which means
                    // opaque.
                    if (c == 255) {
                        p = farbe;
                    } else {
                        // The top byte holds transparency, so ink shrinks it by (255 - c) / 255.
                        // The colour channels add both shares before dividing, so each is
                        // truncated once; dividing the shares separately could come out one lower.
                        uint32_t neu = ((p >> 24) * (255 - c) / 255) << 24;
                        for (int k = 0; k < 24; k += 8)
                            neu |= ((((farbe >> k) & 255) * c + ((p >> k) & 255) * (255 - c)) / 255) << k;
                        p = neu;
                    }
                    wachsen(cx, cy);
                }
            // The spacing follows each drawn character, the last one included, which is why the
            // returned pen position minus x equals textbreite.
            stift += int32_t(gl->vorschub) + abstand;
        }
        return stift;
    }
};

TEST(Text, ZeichnenGleichDerReferenz) {
    Oberflaeche& o = oberflaeche();
    const std::u32string vorrat = U"AbcgjpqyWÄÖÜßéçñ ЖщΩλ漢字かなカナ。「」…·–0123456789";
    // The fixed seed repeats the same rounds on each run, so the round number in a failure leads
    // back to the same case.
    std::mt19937 zufall(7);
    const auto zahl = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
    for (int runde = 0; runde < 150; ++runde) {
        const int b = zahl(1, 120), h = zahl(1, 50);
        std::vector<uint32_t> px(size_t(b * h));
        // About a quarter of the pixels start clear and the rest are random in all four bytes, so
        // blending also meets half-transparent ground.
        for (uint32_t& p : px) p = zahl(0, 3) == 0 ? PIXEL_KLAR : uint32_t(zufall());
        // Has to copy px before text_zeichnen draws into it through the canvas.
        Referenzbild ref{px, b, h, std::nullopt};
        Leinwand l(px, uint64_t(b), uint64_t(h));
        std::u32string text;
        for (int i = zahl(0, 12); i > 0; --i) text.push_back(vorrat[size_t(zahl(0, int(vorrat.size()) - 1))]);
        // The ranges reach past the edges on purpose, so clipping is covered, as are texts wholly
        // outside and glyphs overlapping through a spacing of -1.
        const int32_t x = zahl(-40, b), y = zahl(-10, h + 20), abstand = zahl(-1, 3);
        const uint32_t groesse = uint32_t(zahl(9, 30)), farbe = uint32_t(zufall()) & 0xFFFFFF;
        const std::string utf8 = zeichen_schreiben(text);
        const int32_t ende = text_zeichnen(o, l, x, y, utf8, groesse, farbe, abstand);
        EXPECT_EQ(ende, ref.zeichnen(o, x, y, text, groesse, farbe, abstand));
        // Holds for clipped text too: the pen travels the full width whatever part is visible.
        EXPECT_EQ(ende - x, textbreite(o, utf8, groesse, abstand));
        ASSERT_EQ(px, ref.px) << "runde " << runde;
        // Both sides are empty when no pixel was written, for instance for an empty text.
        ASSERT_EQ(l.geaendert(), ref.g) << "runde " << runde;
    }
}

TEST(Text, DeckungAufKlaremPixel) {
    // Text blends with the exact /255 blend: on a clear pixel coverage c gives
    // colour * c / 255 and T = 255 - c; 255 writes the colour opaque.
    struct Fall {
        // 9 is the lowest coverage that draws: T = 255 - 9 = 0xF6, and white gives 255 * 9 / 255 =
        // 9 in each channel.
        uint32_t c, nachher;
    } faelle[] = {{9, 0xF6090909}, {128, 0x7F808080}, {254, 0x01FEFEFE}, {255, 0x00FFFFFF}};
    // Coverage 255 bypasses mischen_exakt here, as the drawing writes the colour directly in that
    // case.
    for (const Fall& f : faelle) EXPECT_EQ(f.c == 255 ? 0x00FFFFFFu : mischen_exakt(PIXEL_KLAR, 0xFFFFFF, f.c), f.nachher);
    // Coverage 8 or less writes nothing: a glyph drawn far off leaves even
    // its faint edge pixels alone, and only pixels with ink grow the box.
    Oberflaeche& o = oberflaeche();
    std::vector<uint32_t> px(40 * 30, PIXEL_KLAR);
    Leinwand l(px, 40, 30);
    // The position leaves the whole glyph inside the canvas; clipping would make the two pixel
    // counts below differ.
    text_zeichnen(o, l, 5, 22, "O", 24, 0xFFFFFF, 0);
    const auto g = glyphe_holen(o, U'O', 24);
    int tinte = 0, schwach = 0;
    // Picks the counter first and then adds 0 or 1, so coverage 0 lands in schwach without raising
    // it. schwach thus counts the values 1 to 8.
    for (uint8_t c : g->bitmap) (c > 8 ? tinte : schwach) += c != 0;
    int geschrieben = 0;
    // Comparing with the clear value finds each written pixel, because coverage of 9 or more
    // lowers T to 246 at most.
    for (uint32_t p : px) geschrieben += p != PIXEL_KLAR;
    EXPECT_EQ(geschrieben, tinte);
    // Without such faint pixels the equality above would hold even if the threshold were not
    // applied.
    EXPECT_GT(schwach, 0) << "the rasteriser's faint edges should exist at this size";
}

TEST(Text, TeilweiseAusserhalb) {
    Oberflaeche& o = oberflaeche();
    std::vector<uint32_t> px(20 * 10, PIXEL_KLAR);
    Leinwand l(px, 20, 10);
    // Starts 30 pixels left of the canvas; the return value must be the same as for unclipped
    // text.
    const int32_t ende = text_zeichnen(o, l, -30, 6, "Hallo Welt", 14, 0xFFFFFF, 1);
    EXPECT_EQ(ende, -30 + textbreite(o, "Hallo Welt", 14, 1));
    ASSERT_TRUE(l.geaendert().has_value());
    EXPECT_GE(l.geaendert()->x, 0);
    EXPECT_LE(l.geaendert()->y + l.geaendert()->h, 10);
    EXPECT_EQ(text_zeichnen(o, l, 7, 3, "", 14, 0xFFFFFF, 1), 7);
}

TEST(Text, BreiteUndHoehe) {
    Oberflaeche& o = oberflaeche();
    // DejaVu Sans Mono at 12 px: advance 7.22, truncated 7.
    EXPECT_EQ(textbreite(o, "abc", 12, 2), 3 * (7 + 2));
    EXPECT_EQ(textbreite(o, "", 12, 2), 0);
    // Height comes from ink, and blanks have none.
    EXPECT_EQ(texthoehe(o, "   ", 12), 0);
    EXPECT_EQ(texthoehe(o, "", 12), 0);
    EXPECT_GT(texthoehe(o, "H", 12), 7);
    // The part of g below the baseline adds nothing to the height.
    EXPECT_EQ(texthoehe(o, "Hg", 20), texthoehe(o, "H", 20));
    // No lines at all gives no value, as distinct from a width of 0.
    EXPECT_EQ(textbreite_12(o, {}), std::nullopt);
    const std::vector<std::string> zeilen = {"ab", "abcd", ""};
    // The widest line decides: "abcd" at 12 px with spacing 2 is 36.
    EXPECT_EQ(textbreite_12(o, zeilen), 4 * 9);
    // Invalid UTF-8 measures as U+FFFD, one per maximal bad sequence.
    EXPECT_EQ(textbreite(o, "a\xFF" "b", 12, 1), textbreite(o, "a\xEF\xBF\xBD" "b", 12, 1));
    // A three-byte sequence cut off after two bytes is one bad sequence, so it measures as one
    // U+FFFD and not two.
    EXPECT_EQ(textbreite(o, "\xE6\xBC", 12, 1), textbreite(o, "\xEF\xBF\xBD", 12, 1));
}

TEST(Text, KuerzenUndEinpassen) {
    Oberflaeche& o = oberflaeche();
    const int32_t z = zeichenbreite(o, U'a', 12, 1);      // every Latin character
    const int32_t e = textbreite(o, "…", 12, 1);
    const int32_t c = zeichenbreite(o, U'漢', 12, 1);  // wider than the ellipsis
    // The "abcde漢" case depends on this. Its limit of 5 * z + c - 1 is at least 5 * z + e just
    // because c is greater than e, so five letters and the ellipsis still fit.
    ASSERT_GT(c, e);
    struct Fall {
        const char* text;
        int32_t maximum;
        const char* erwartet;
    } faelle[] = {
        {"abcdef", 6 * z, "abcdef"},
        {"abcdef", 6 * z - 1, "abcd…"},   // the ellipsis is as wide as a letter here
        {"abcde漢", 5 * z + c - 1, "abcde…"},  // one too wide: all but the last
        {"abcdef", 3 * z + e, "abc…"},
        {"ab   cd", 5 * z + e, "ab…"},    // no blank before the ellipsis
        {"ab\u3000\u3000cd", 4 * z + e, "ab…"},
        {"ab\u00A0cd", 3 * z + e, "ab…"},
        {"abc", e - 1, "…"},              // even "…" is too wide
        {"a", 0, "…"},
        {"", 0, ""},
        {"", -1, "…"},
    };
    for (const Fall& f : faelle) {
        const std::string aus = text_kuerzen(o, f.text, f.maximum, 12, 1);
        EXPECT_EQ(aus, f.erwartet) << f.text << " / " << f.maximum;
        // A bare "…" is also the answer when nothing fits, so it is the one result allowed to
        // exceed the maximum.
        if (aus != "…") {
            EXPECT_LE(textbreite(o, aus, 12, 1), f.maximum);
        }
    }
    // Never wider than the maximum once "…" itself fits, whatever the text.
    const std::string lang = "Über 漢字 und Ελληνικά — ein langer Name";
    // Starts at the width of the ellipsis, the smallest limit at which the promise can be kept.
    for (int32_t m = e; m < 400; ++m) ASSERT_LE(textbreite(o, text_kuerzen(o, lang, m, 12, 1), 12, 1), m) << m;

    const int32_t b15 = textbreite(o, "Verbinden", 15, 2), b13 = textbreite(o, "Verbinden", 13, 1);
    // Fitting tries 15 px with spacing 2, then 13 px with spacing 1, then shortens at 13. This gap
    // guarantees that b15 - 1 still holds the whole text in the second step.
    ASSERT_GT(b15, b13);
    auto p = text_einpassen(o, "Verbinden", b15);
    EXPECT_EQ(p.text, "Verbinden");
    EXPECT_EQ(p.groesse, 15u);
    EXPECT_EQ(p.abstand, 2);
    p = text_einpassen(o, "Verbinden", b15 - 1);
    EXPECT_EQ(p.groesse, 13u);
    EXPECT_EQ(p.abstand, 1);
    EXPECT_EQ(p.text, "Verbinden");
    p = text_einpassen(o, "Verbinden", b13 - 1);
    EXPECT_EQ(p.groesse, 13u);
    EXPECT_EQ(p.text, text_kuerzen(o, "Verbinden", b13 - 1, 13, 1));
    // An empty text has width 0 and fits a limit of 0 at the first size; a limit of -1 defeats
    // both sizes and ends in the ellipsis.
    EXPECT_EQ(text_einpassen(o, "", 0).groesse, 15u);
    EXPECT_EQ(text_einpassen(o, "", -1).text, "…");
}

TEST(Text, ZentriertSitztEinPixelLinks) {
    Oberflaeche& o = oberflaeche();
    std::vector<uint32_t> px(200 * 30, PIXEL_KLAR);
    Leinwand l(px, 200, 30);
    const int32_t w = textbreite(o, "Mitte", 12, 2);
    // Five letters of 7 + 2 give w = 45, so drawing starts at 100 - 22 = 78 and ends at 123. The
    // spacing after the last letter is part of w, which moves the visible text left by about half
    // of it.
    EXPECT_EQ(text_zentriert_zeichnen(o, l, 100, 20, "Mitte"), 100 - w / 2 + w);
    std::vector<uint32_t> ref(200 * 30, PIXEL_KLAR);
    Leinwand lr(ref, 200, 30);
    text_zeichnen(o, lr, 100 - w / 2, 20, "Mitte", 12, 0xD7E3EC, 2);
    EXPECT_EQ(px, ref);
}

TEST(Text, OhneSchriften) {
    // With no fonts loaded no glyph is found, so the pen stays at x and widths and heights are 0.
    Oberflaeche o;
    std::vector<uint32_t> px(10 * 10, PIXEL_KLAR);
    Leinwand l(px, 10, 10);
    EXPECT_EQ(text_zeichnen(o, l, 3, 5, "abc", 12, 0xFFFFFF, 2), 3);
    EXPECT_FALSE(l.geaendert().has_value());
    EXPECT_EQ(textbreite(o, "abc", 12, 2), 0);
    EXPECT_EQ(texthoehe(o, "abc", 12), 0);
    // A width of 0 fits a limit of 0, so the text comes back whole; a negative limit still forces
    // the ellipsis.
    EXPECT_EQ(text_kuerzen(o, "abc", 0, 12, 2), "abc");
    EXPECT_EQ(text_kuerzen(o, "abc", -1, 12, 2), "…");
    const auto p = text_einpassen(o, "abc", 0);
    EXPECT_EQ(p.text, "abc");
    EXPECT_EQ(p.groesse, 15u);
}

TEST(Text, UnsinnigeEingabenOhneAbsturz) {
    // Bytes that are no UTF-8, sizes of 0 and beyond the limit, negative and
    // extreme widths and positions: everything ends, nothing is touched
    // outside the canvas (the sanitizers watch).
    Oberflaeche& o = oberflaeche();
    std::mt19937 zufall(99);
    std::vector<uint32_t> px(64 * 48, PIXEL_KLAR);
    Leinwand l(px, 64, 48);
    // Covers both sides of the size limit, zero, and the largest value the type can hold.
    const uint32_t groessen[] = {0, 1, 12, 200, GROESSTE_SCHRIFTGROESSE + 1, 0xFFFFFFFF};
    const int32_t werte[] = {INT32_MIN, -1000, -1, 0, 1, 30, 1000, INT32_MAX};
    for (int runde = 0; runde < 300; ++runde) {
        std::string bytes(size_t(zufall() % 40), '\0');
        for (char& c : bytes) c = char(zufall());
        // Random bytes seldom form valid characters, so every third round appends real text to
        // reach the glyph and blank handling too.
        if (runde % 3 == 0) bytes += "漢字 かな、 abc";
        const uint32_t g = groessen[zufall() % std::size(groessen)];
        const int32_t w = werte[zufall() % std::size(werte)], v = werte[zufall() % std::size(werte)];
        // The cast comes before the subtraction: in unsigned arithmetic 0 - 2 would wrap instead
        // of giving a spacing of -2.
        text_zeichnen(o, l, w, v, bytes, g, 0xFFFFFF, int32_t(zufall() % 5) - 2);
        // w doubles as the spacing here, so the width sum meets INT32_MIN and INT32_MAX. Results
        // are ignored because the calls just have to return.
        textbreite(o, bytes, g, w);
        texthoehe(o, bytes, g);
        text_kuerzen(o, bytes, w, g, 1);
        text_einpassen(o, bytes, w);
        text_zentriert_zeichnen(o, l, w, v, bytes);
    }
    SUCCEED();
}

}  // namespace
}  // namespace vx
