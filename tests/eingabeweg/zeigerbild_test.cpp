// The host's cursor shape at the picture's scale, bad shapes, the capture
// log's limit and wheel lines.
#include <gtest/gtest.h>

#include <cmath>

#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/maus.h"
#include "src/steuerung/zeigerbild.h"

namespace vx::test {
namespace {

// Exercises the viewer's side of the cursor: choosing a scale step for a shape, building the
// scaled image, refusing malformed shapes and keying images, then the limit on mouse log lines and
// the conversion of wheel deltas to lines. form makes a shape with a running byte pattern, and
// zeigerbild_bauen scales it by a Zeigermass, which is either a whole enlargement factor or a
// shrink in thousandths. The wheel remainder and the log carry over from call to call, so the
// order of steps in those two tests matters.
Zeigerform form(uint16_t b, uint16_t h, uint16_t hx, uint16_t hy) {
    Zeigerform z;
    z.breite = b;
    z.hoehe = h;
    z.hotspot_x = hx;
    z.hotspot_y = hy;
    z.pixel.resize(size_t(b) * h * 4);
    for (size_t i = 0; i < z.pixel.size(); ++i) z.pixel[i] = uint8_t(i * 7);
    return z;
}

TEST(Zeigerbild, MassJeMassstab) {
    struct Fall {
        double massstab;
        uint32_t b, h;
        Zeigermass mass;
    };
    // Enlarging rounds to a whole factor and is cut so that the larger side stays within 256.
    // Shrinking takes the smallest thousandth that still rounds to the minimum side: 32 * 0.485 =
    // 15.52 gives 16, where 0.484 would give 15. For side 8, 0.938 gives 7.504 and so 8. NaN,
    // negative and infinite scales leave the size alone.
    const Fall faelle[] = {
        {1.0, 32, 32, {false, 1}},
        {3.0, 32, 32, {false, 3}},
        {2.49, 32, 32, {false, 2}},
        {10.0, 32, 32, {false, 8}},   // at most 8
        {10.0, 64, 16, {false, 4}},   // 64 x 4 = 256
        {3.0, 200, 10, {false, 1}},   // 400 would pass 256
        {0.5, 32, 32, {true, 500}},
        {0.1, 32, 32, {true, 485}},   // the larger side stays at 16
        {0.1, 8, 4, {true, 938}},     // a small shape keeps its 8
        {0.0001, 32, 32, {true, 485}},
        {std::nan(""), 32, 32, {false, 1}},
        {-2.0, 32, 32, {false, 1}},
        {INFINITY, 32, 32, {false, 1}},
    };
    for (const Fall& f : faelle) {
        const Zeigermass m = zeigermass(f.massstab, f.b, f.h);
        EXPECT_EQ(m.verkleinern, f.mass.verkleinern) << f.massstab << " " << f.b << "x" << f.h;
        EXPECT_EQ(m.faktor, f.mass.faktor) << f.massstab << " " << f.b << "x" << f.h;
    }
}

TEST(Zeigerbild, VergroessernInGanzenBloecken) {
    const Zeigerform z = form(32, 32, 5, 9);
    for (uint32_t faktor : {3u, 8u}) {
        const auto b = zeigerbild_bauen(z, {false, faktor});
        ASSERT_TRUE(b);
        EXPECT_EQ(b->breite, 32 * faktor);
        EXPECT_EQ(b->hoehe, 32 * faktor);
        EXPECT_EQ(b->hotspot_x, 5 * faktor);
        EXPECT_EQ(b->hotspot_y, 9 * faktor);
        // Samples both edges and one point inside. Column 6 * faktor + faktor - 1 is the last of
        // its block, where an error of one would already show the neighbouring source pixel.
        for (uint32_t y : {0u, 17 * faktor + 1, 32 * faktor - 1})
            for (uint32_t x : {0u, 6 * faktor + faktor - 1, 32 * faktor - 1})
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(b->rgba[(size_t(y) * b->breite + x) * 4 + k], z.pixel[(size_t(y / faktor) * 32 + x / faktor) * 4 + k])
                        << x << "," << y;
    }
}

// Half size: each target pixel averages a 2 x 2 block; colour counts by
// its coverage, so a transparent pixel gives no colour.
TEST(Zeigerbild, VerkleinernMitteltFlaechenUndDeckung) {
    Zeigerform z = form(4, 2, 3, 1);
    const uint8_t rot[4] = {255, 0, 0, 255}, weiss_durchsichtig[4] = {255, 255, 255, 0}, blau[4] = {0, 0, 200, 255};
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            // The left 2 x 2 block has red on its diagonal and transparent white beside it; the
            // right block is solid blue.
            const uint8_t* p = x < 2 ? (x == y ? rot : weiss_durchsichtig) : blau;
            std::copy_n(p, 4, &z.pixel[(y * 4 + x) * 4]);
        }
    const auto b = zeigerbild_bauen(z, {true, 500});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->breite, 2u);
    EXPECT_EQ(b->hoehe, 1u);
    // Hot spots are cut down: 3 * 0.5 = 1.5 gives 1, and 1 * 0.5 gives 0.
    EXPECT_EQ(b->hotspot_x, 1u);
    EXPECT_EQ(b->hotspot_y, 0u);
    // Alpha is the plain mean, (255 + 0 + 255 + 0) / 4 = 127.5, cut to 127. Red stays at 255
    // because white with no coverage has no weight; a plain mean of the colours would turn it
    // pink.
    EXPECT_EQ(std::vector<uint8_t>(b->rgba.begin(), b->rgba.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 127}));
    EXPECT_EQ(std::vector<uint8_t>(b->rgba.begin() + 4, b->rgba.end()), (std::vector<uint8_t>{0, 0, 200, 255}));
    // A third keeps the larger side at least 1.
    const auto klein = zeigerbild_bauen(form(2, 1, 0, 0), {true, 1});
    // One thousandth of 2 x 1 would leave no pixels at all, so both sides are raised to 1.
    ASSERT_TRUE(klein);
    EXPECT_EQ(klein->breite, 1u);
    EXPECT_EQ(klein->hoehe, 1u);
}

TEST(Zeigerbild, SchlechteFormenWerdenNichtGebaut) {
    Zeigerform leer = form(1, 1, 0, 0);
    leer.breite = leer.hoehe = 0;
    leer.pixel.clear();
    Zeigerform riesig;  // 10,000 x 10,000 without its 400 MB of pixels
    riesig.breite = riesig.hoehe = 10000;
    // The hot spot must lie inside the shape: 16 is the first column outside a width of 16, and
    // row 40 is far below.
    Zeigerform hotspot_x = form(16, 16, 16, 0), hotspot_y = form(16, 16, 0, 40);
    Zeigerform zu_wenig = form(16, 16, 0, 0);
    // One byte short of the 16 * 16 * 4 = 1,024 needed. Every bad shape is tried with enlarging
    // and shrinking, since both would otherwise read past the pixels.
    zu_wenig.pixel.pop_back();
    for (const Zeigerform* z : {&leer, &riesig, &hotspot_x, &hotspot_y, &zu_wenig})
        for (Zeigermass m : {Zeigermass{false, 3}, Zeigermass{true, 500}})
            EXPECT_FALSE(zeigerbild_bauen(*z, m)) << z->breite << "x" << z->hoehe;
    // The cache key tells shapes apart by hotspot as well.
    const auto a = zeigerbild_bauen(form(16, 16, 1, 1), {false, 1}), b = zeigerbild_bauen(form(16, 16, 2, 1), {false, 1});
    ASSERT_TRUE(a && b);
    EXPECT_NE(zeigerbild_schluessel(*a), zeigerbild_schluessel(*b));
    // Two separate builds of the same shape share a key, so it depends on the content and not on
    // the object.
    EXPECT_EQ(zeigerbild_schluessel(*a), zeigerbild_schluessel(*zeigerbild_bauen(form(16, 16, 1, 1), {false, 1})));
}

TEST(Maus, ProtokollNach40WechselnEineSchlusszeile) {
    App app;
    // Empties the log first, so lines left by earlier tests are not counted.
    protokoll_abholen();
    for (int i = 1; i <= 45; ++i) maus_protokollieren(app, "Maus frei (" + std::to_string(i) + ")");
    std::vector<std::string> zeilen;
    for (const std::string& z : protokoll_abholen())
        if (z.find("Maus") != std::string::npos) zeilen.push_back(z);
    // Of 45 changes the first 40 are logged, the 41st gives the closing line and the last four
    // give nothing.
    ASSERT_EQ(zeilen.size(), 41u);
    EXPECT_NE(zeilen[39].find("Maus frei (40)"), std::string::npos);
    EXPECT_NE(zeilen[40].find("Maus: weitere Wechsel ohne Protokollzeile"), std::string::npos);
}

TEST(Maus, RadZeilen) {
    float rest = 0;
    EXPECT_EQ(rad_zeilen(10, true, rest), 0);
    EXPECT_EQ(rad_zeilen(10, true, rest), -1);  // 20 pixels: one line back, one pixel kept
    EXPECT_FLOAT_EQ(rest, 1);
    // A line is 19 pixels: the kept 1 and -40 make -39, which is two lines and -1 left over. The
    // sign turns round, so a negative delta gives positive lines.
    EXPECT_EQ(rad_zeilen(-40, true, rest), 2);
    EXPECT_FLOAT_EQ(rest, -1);
    EXPECT_EQ(rad_zeilen(0.3f, false, rest), -1);  // a line delta counts at least one
    // A delta in lines drops the pixel remainder of -1 instead of carrying it on.
    EXPECT_FLOAT_EQ(rest, 0);
    // Line deltas are rounded to the nearest whole line, so -2.6 gives 3.
    EXPECT_EQ(rad_zeilen(-2.6f, false, rest), 3);
    EXPECT_EQ(rad_zeilen(0, false, rest), 0);
}

}  // namespace
}  // namespace vx::test
