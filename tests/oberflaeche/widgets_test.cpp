// Background, widgets and rows: the edge cases where a pixel or a press
// tells right from wrong.
#include <gtest/gtest.h>

#include <cmath>

#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/widgets.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

// px is declared before l so that the vector exists when the canvas is built on it. at() does not
// check its coordinates; callers must stay within the size given to the constructor.
struct Effektbild {
    Effektbild(int32_t b, int32_t h) : px(size_t(b) * size_t(h), PIXEL_KLAR), l(px, uint64_t(b), uint64_t(h)) {}
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * l.breite() + size_t(x)]; }
    std::vector<uint32_t> px;
    Leinwand l;
};

// Grid lines lie every 28 pixels, so 0 and 28 are lit and 5 is plain ground. At the clock values
// used here the band's centre is at row clock / 2 - 60: 0 gives -60, 240 gives 60, 140 gives 10.
TEST(Effekte, HintergrundGitterUndBand) {
    Effektbild b(56, 30);
    hintergrund_zeichnen(b.l, 0);
    EXPECT_EQ(b.at(0, 5), 0x000C1320u);
    EXPECT_EQ(b.at(28, 5), 0x000C1320u);
    EXPECT_EQ(b.at(5, 28), 0x000C1320u);
    EXPECT_EQ(b.at(5, 5), 0x0005070Du) << "at clock 0 the band is above the canvas";
    EXPECT_EQ(b.l.geaendert(), (Rechteck{0, 0, 56, 30}));
    hintergrund_zeichnen(b.l, 240);  // band centre at row 60: rows 30.. outside
    EXPECT_EQ(b.at(5, 29), 0x0005070Du);
    hintergrund_zeichnen(b.l, 2 * (60 + 10));  // centre row 10
    EXPECT_EQ(b.at(5, 10), mischen_exakt(0x0005070D, 0x00E5FF, 10));
    // The band fades by 2 per row from 60, divided by 6: strength 10 at the centre, and 19 rows
    // away (60 - 38) / 6 = 3 in whole numbers.
    EXPECT_EQ(b.at(5, 10 + 19), mischen_exakt(0x0005070D, 0x00E5FF, (60 - 38) / 6));
}

TEST(Effekte, VerlaufZeigtDieNeuesten) {
    Effektbild b(200, 40);
    std::vector<float> werte(500);
    // The box is 120 pixels wide with one column per value, so only indices 380 to 499 fit. Were
    // the oldest drawn instead, all columns would be zeros and row 0 would stay dark.
    for (size_t i = 0; i < werte.size(); ++i) werte[i] = i < 380 ? 0.0f : 100.0f;
    verlauf_zeichnen(b.l, {10, 0, 120, 40}, werte, 0xFFFFFF, 0, 100);
    // The newest 120 are all at the top: each column is lit at row 0.
    EXPECT_NE(b.at(10, 0), b.at(9, 0));
    EXPECT_EQ(b.at(10, 0), b.at(128, 0));
    EXPECT_NE(b.at(129, 0), b.at(128, 0)) << "the newest bar is opaque";
    Effektbild c(50, 20);
    // An empty range would mean dividing by hi - lo = 0, so no bar is drawn.
    verlauf_zeichnen(c.l, {0, 0, 50, 20}, std::vector<float>{5, 5}, 0xFFFFFF, 3, 3);
    EXPECT_EQ(c.at(49, 19), mischen_exakt(PIXEL_KLAR, 0x060A11, 180)) << "lo = hi draws the ground only";
    const float nan = std::nanf("");
    verlauf_zeichnen(c.l, {0, 0, 50, 20}, std::vector<float>{nan}, 0xFFFFFF, 0, 1);
    // The single value sits in the rightmost column. Its bar is opaque, so the ground drawn before
    // on the same canvas does not affect the colour.
    EXPECT_EQ(c.at(49, 19), 0x00FFFFFFu) << "NaN counts as 0 and still shows one pixel";
}

TEST(Effekte, HerzUndSterneBleibenImBild) {
    Oberflaeche& o = test::szenenschriften();
    Effektbild b(40, 30);
    // The first heart reaches over the top left corner, the second over the right edge. The test
    // passes if drawing stays within the pixels.
    herz_zeichnen(o, b.l, {-10, -5, 26, 24});
    herz_zeichnen(o, b.l, {30, 20, 26, 8});
    for (uint64_t takt = 0; takt < 400; takt += 7) funkeln_zeichnen(b.l, {0, 0, 40, 30}, takt, 7, 8, 255, 3);
    // A width of 0 leaves no column to place a star in.
    funkeln_zeichnen(b.l, {0, 0, 0, 30}, 10, 7, 8, 255, 3);
    SUCCEED();
}

// Sets the pointer and click for one scope. The destructor puts back "no pointer, no click",
// because the Oberflaeche lives on and a later test would otherwise start with a pressed button.
struct Zeiger {
    Oberflaeche& o;
    Zeiger(int32_t x, int32_t y, bool klick) : o(test::szenenschriften()) {
        o.zeiger_x = x;
        o.zeiger_y = y;
        o.klick = klick;
    }
    ~Zeiger() {
        o.zeiger_x = o.zeiger_y = -1;
        o.klick = 0;
    }
};

// The right and bottom edges are exclusive: the rectangle covers x 10 to 59 and y 10 to 29, so 60
// and 30 are already outside. All three widgets must agree on each point.
TEST(Widgets, DruckNurInnenUndMitKlick) {
    const Rechteck r{10, 10, 50, 20};
    const std::tuple<int32_t, int32_t, bool, bool> faelle[] = {
        {10, 10, true, true}, {59, 29, true, true}, {60, 15, true, false}, {30, 30, true, false},
        {30, 15, false, false}, {-10000, -10000, true, false}};
    for (const auto& [x, y, klick, gedrueckt] : faelle) {
        Effektbild b(100, 60);
        Zeiger z(x, y, klick);
        EXPECT_EQ(knopf(z.o, b.l, r, "OK", 0x00E5FF, 13, 1), gedrueckt) << x << "," << y;
        EXPECT_EQ(schalter(z.o, b.l, r, "", 0xFFFFFF, true, 11), gedrueckt);
        EXPECT_EQ(auswahlknopf(z.o, b.l, r, "x", false, true, 11), gedrueckt);
        EXPECT_FALSE(auswahlknopf(z.o, b.l, r, "x", true, true, 11)) << "the chosen option is never pressed";
        // With the second flag false no press is reported, even for a click inside.
        EXPECT_FALSE(auswahlknopf(z.o, b.l, r, "x", false, false, 11));
    }
}

// The arm's last pixel is at arm - 1. The three pairs fit a third of the height kept within 4 to
// 8: 10 / 3 = 3 becomes 4, 18 / 3 is 6, 30 / 3 = 10 becomes 8.
TEST(Widgets, EckarmeDerAuswahl) {
    for (const auto& [h, arm] : std::vector<std::pair<int32_t, int32_t>>{{10, 4}, {18, 6}, {30, 8}}) {
        Effektbild b(100, 60);
        Zeiger z(-1, -1, false);
        auswahlknopf(z.o, b.l, {0, 0, 90, h}, "", false, true, 11);
        EXPECT_EQ(b.at(arm - 1, 0), 0x005D7183u) << h;
        EXPECT_NE(b.at(arm, 0), 0x005D7183u) << h;
    }
}

TEST(Widgets, SchalterGroessen) {
    for (const auto& [h, knauf] : std::vector<std::pair<int32_t, int32_t>>{{10, 8}, {30, 18}}) {
        Effektbild b(200, 60);
        Zeiger z(-1, -1, false);
        schalter(z.o, b.l, {0, 0, 200, h}, "", 0xFFFFFF, true, 11);
        // The knob is centred vertically. At height 30 it starts at row 6 and covers x 182 to 199,
        // and the track covers 146 to 199, so 145 is still clear.
        const int32_t oben = (h - knauf) / 2;
        EXPECT_EQ(b.at(199, oben), 0x0000E5FFu);
        EXPECT_EQ(b.at(200 - knauf, oben), 0x0000E5FFu);
        EXPECT_NE(b.at(199 - knauf, oben), 0x0000E5FFu) << "the track is 3 knobs wide, the knob at its right";
        EXPECT_NE(b.at(200 - 3 * knauf, oben), PIXEL_KLAR);
        EXPECT_EQ(b.at(199 - 3 * knauf, oben), PIXEL_KLAR);
    }
}

TEST(Widgets, SchreibmarkeBlinkt) {
    Oberflaeche& o = test::szenenschriften();
    // Returns the rightmost x that differs from the pixel at (299, 30), looking only at rows 13 to
    // 44 to leave out the field's upper and lower edge. The caret stands behind "ab", so a visible
    // caret gives a larger x. The clock is reset because o is shared.
    const auto mit_marke = [&](uint64_t takt) {
        Effektbild b(300, 60);
        o.takt = takt;
        textfeld(o, b.l, {0, 10, 300, 40}, "ab", "", true);
        o.takt = 0;
        int32_t rechts = 0;
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 300; ++x)
                if (b.at(x, y) != b.at(299, 30) && y > 12 && y < 45) rechts = std::max(rechts, x);
        return rechts;
    };
    // The caret shows for ticks 0 to 29, is gone from 30 on and returns at 60.
    EXPECT_GT(mit_marke(0), mit_marke(30));
    EXPECT_EQ(mit_marke(0), mit_marke(29));
    EXPECT_EQ(mit_marke(0), mit_marke(60));
}

// Holding repeats first after 500 ms and then every 120 ms, hence nothing at 619 and a step at
// 620. The second field of Schritt marks a repeat; a plain click reports false.
TEST(Zeilen, ReglerWiederholtBeimHalten) {
    Oberflaeche& o = test::szenenschriften();
    const Zeitpunkt t0 = Zeitpunkt{} + std::chrono::hours(1);
    Effektbild b(400, 100);
    // Minus at width - 74 = 226 from x 0; the buttons' top at 16.
    o.zeiger_x = 230;
    o.zeiger_y = 20;
    o.druck_zeitpunkt = t0;
    // A repeat needs both this position and the current pointer on the button, so the steps below
    // move first one and then the other away.
    o.druck_position = {230, 20};
    o.wiederholt_zeitpunkt.reset();
    using std::chrono::milliseconds;
    const auto schritt = [&](int ms) { return regler_zeile(1, 1, o, b.l, 0, 0, 300, "L", "5", 0xFFFFFF, t0 + milliseconds(ms)); };
    EXPECT_EQ(schritt(499), (Schritt{0, false}));
    EXPECT_EQ(schritt(500), (Schritt{-1, true}));
    EXPECT_EQ(schritt(619), (Schritt{0, false}));
    EXPECT_EQ(schritt(620), (Schritt{-1, true}));
    o.zeiger_x = 100;  // dragged off the button: the repeat pauses
    EXPECT_EQ(schritt(900), (Schritt{0, false}));
    o.druck_position = {100, 20};  // a press outside never repeats
    o.zeiger_x = 230;
    EXPECT_EQ(schritt(1200), (Schritt{0, false}));
    o.klick = 1;
    o.zeiger_x = 270;
    // A click on plus counts at once, although druck_position still lies outside the button.
    EXPECT_EQ(schritt(1300), (Schritt{1, false}));
    o.klick = 0;
    o.druck_zeitpunkt.reset();
    o.wiederholt_zeitpunkt.reset();
    o.zeiger_x = o.zeiger_y = -1;
}

TEST(Zeilen, HostzeileKuerztLangeNamen) {
    Oberflaeche& o = test::szenenschriften();
    Effektbild b(400, 40);
    HostlistenEintrag e{std::string(300, 'W'), "1.2.3.4:9001", 5, 1};
    hostzeile_zeichnen(o, b.l, sprache_englisch(), {0, 0, 400, 30}, e, false, std::nullopt);
    // The ID text ends 12 pixels before the right edge; the shortened name
    // leaves it room.
    EXPECT_EQ(b.at(395, 15), PIXEL_KLAR);
    const int32_t g = textbreite(o, "ID 000 000 005", 13, 1);
    // The name starts at x 14 and gets 400 - g - 56 pixels, so it ends at 400 - g - 42 at the
    // latest. The ID text begins at 400 - g - 12, and the check below asks for a gap of at least
    // 16 before it.
    const std::string kurz = text_kuerzen(o, e.name, 400 - g - 56, 15, 1);
    EXPECT_TRUE(kurz.ends_with("…"));
    EXPECT_LE(14 + textbreite(o, kurz, 15, 1), 400 - g - 12 - 16);
}

}  // namespace
}  // namespace vx
