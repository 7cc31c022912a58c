// The comparisons of the display tests: the 8-bit picture probe with its
// files, the relative float comparison, the exact triple count, the result
// line head and the time evaluation of the frame-time probe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>

#include "src/diagnose/anzeigeprobe.h"
#include "src/diagnose/bildzeit.h"
#include "src/diagnose/fliessvergleich.h"
#include "tests/diagnose/ordnerinhalt.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The pixel at (x, y) of a 24-bit bottom-up BMP, as 0x00RRGGBB.
uint32_t bmp_pixel(const fs::path& datei, uint32_t x, uint32_t y) {
    // Reads the size from the low two bytes of each header field, which is enough for widths and
    // heights below 65536.
    std::ifstream f(datei, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), {});
    const uint32_t w = d[18] | d[19] << 8, h = d[22] | d[23] << 8;
    // BMP rows are padded to a multiple of four bytes: 4 pixels take 12, while 5 would take 16
    // instead of 15.
    const size_t zeile = (size_t(w) * 3 + 3) / 4 * 4;
    // The pixel data follows the 54 header bytes, last row first. In a 4 x 2 picture, pixel (1, 1)
    // sits in the first stored row, at 54 + 0 + 3 = 57.
    const size_t o = 54 + (h - 1 - y) * zeile + size_t(x) * 3;
    return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16;
}

// The name is padded to 15 characters and the size to five on either side of the x, right-aligned
// before it and left-aligned after it. A longer name is not cut but pushes the columns to the
// right.
TEST(Pruefzeilenkopf, Spalten) {
    EXPECT_EQ(pruefzeilenkopf("xf44", 257, 131), "xf44" + std::string(11, ' ') + "  257x131  ");
    EXPECT_EQ(pruefzeilenkopf("xf44 gefaltet", 1920, 1080), "xf44 gefaltet   1920x1080 ");
    EXPECT_EQ(pruefzeilenkopf("ein sehr langer Name", 1, 22), "ein sehr langer Name    1x22   ");
}

// The files written depend on the outcome: none for equal pictures, the difference alone within
// the tolerance, and both pictures as well on failure. The mean is taken over pixels, not
// channels: one pixel off by 3 among eight gives 3 / 8 = 0.3750. File names use the lower-case
// form of the name, the result line keeps it as given.
TEST(Bildprobe, UrteilUndDateien) {
    struct Fall {
        const char* name;
        uint32_t abweichung, toleranz;
        bool bestanden;
        const char* zeilenende;
        std::set<std::string> dateien;
    } faelle[] = {
        {"x420", 0, 0, true, "max   0  mittel 0.0000  ok\n", {}},
        {"x420", 1, 2, true, "max   1  mittel 0.1250  ok\n", {"x420-4x2-1:1-diff.bmp"}},
        {"XF20", 3, 2, false, "max   3  mittel 0.3750  FEHLER (Toleranz 2)\n",
         {"xf20-4x2-1:1-diff.bmp", "xf20-4x2-1:1-cpu.bmp", "xf20-4x2-1:1-gpu.bmp"}},
        {"x420", 150, 2, false, "max 150  mittel 18.7500  FEHLER (Toleranz 2)\n",
         {"x420-4x2-1:1-diff.bmp", "x420-4x2-1:1-cpu.bmp", "x420-4x2-1:1-gpu.bmp"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.abweichung);
        test::TempOrdner ordner;
        // Two rows of four; the pixel at (1, 1) differs in green only, and
        // the top byte never counts.
        std::vector<uint32_t> cpu(8, 0x00804020), gpu(8, 0xFF804020);
        // Index 5 is pixel (1, 1) in rows of four. Green starts at 0x40 = 64, so even the
        // deviation of 150 gives 214 and does not carry into red.
        gpu[5] = 0x00804020 + (f.abweichung << 8);
        char* text = nullptr;
        size_t laenge = 0;
        std::FILE* aus = open_memstream(&text, &laenge);
        const bool ok = bildprobe_vergleichen({aus, ordner.pfad(), nullptr}, f.name, 4, 2, "1:1", cpu, gpu, 4, 2, f.toleranz);
        // The stream must be closed before text and length are read, since open_memstream sets
        // them on flush or close. The buffer then belongs to the caller, hence the free after the
        // copy.
        std::fclose(aus);
        const std::string zeile(text, laenge);
        std::free(text);
        EXPECT_EQ(ok, f.bestanden);
        EXPECT_EQ(zeile, std::string(f.name) + std::string(15 - std::string(f.name).size(), ' ') + "    4x2    1:1         " +
                             f.zeilenende);
        EXPECT_EQ(test::dateinamen(ordner.pfad()), f.dateien);
        if (!f.dateien.empty()) {
            std::string klein = f.name;
            for (char& c : klein) c = char(std::tolower(c));
            const fs::path diff = ordner.pfad() / (klein + "-4x2-1:1-diff.bmp");
            // The difference file shows the deviation times 64 as grey, capped at 255: 1 gives 64,
            // 3 gives 192 and 150 gives white. Unchanged pixels stay black.
            EXPECT_EQ(bmp_pixel(diff, 1, 1), std::min(f.abweichung * 64, 255u) * 0x010101u);
            EXPECT_EQ(bmp_pixel(diff, 0, 0), 0u);
        }
    }
}

// Both calls write to the same stream, so the first line is cut out up to its line break and the
// second is searched for by its path. The first call passes 6 and 8 pixels where 4 x 2 needs 8,
// and must refuse before comparing.
TEST(Bildprobe, ZuKurzUndUnschreibbar) {
    test::TempOrdner ordner;
    char* text = nullptr;
    size_t laenge = 0;
    std::FILE* aus = open_memstream(&text, &laenge);
    std::vector<uint32_t> a(6), b(8);
    EXPECT_FALSE(bildprobe_vergleichen({aus, ordner.pfad(), nullptr}, "444v", 4, 2, "skaliert", a, b, 4, 2, 0));
    // A folder that is not there: the difference file cannot be written,
    // which fails even a comparison within its tolerance.
    std::vector<uint32_t> c(8, 0), d(8, 0);
    d[0] = 1;
    EXPECT_FALSE(bildprobe_vergleichen({aus, ordner.pfad() / "fehlt", nullptr}, "444v", 4, 2, "skaliert", c, d, 4, 2, 1));
    std::fclose(aus);
    const std::string zeilen(text, laenge);
    std::free(text);
    EXPECT_EQ(zeilen.substr(0, zeilen.find('\n') + 1),
              "444v" + std::string(11, ' ') + "    4x2    skaliert    FEHLER: Puffer zu klein (6 / 8 statt 8)\n");
    EXPECT_NE(zeilen.find("nicht geschrieben: " + (ordner.pfad() / "fehlt" / "444v-4x2-skaliert-diff.bmp").string()),
              std::string::npos)
        << zeilen;
}

struct Fliessfall {
    // The card's pixels have four floats, the fourth being ignored in the comparison; the computed
    // ones have three.
    std::vector<float> karte, rechnung;
    bool bestanden;
    const char* ende;
};

TEST(Fliessvergleich, RelativeToleranz) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Fliessfall faelle[] = {
        // Black tolerates 0.0001 per channel ...
        {{0.0001f, 0, 0, 1}, {0, 0, 0}, true, "max 1.00 der Toleranz bei (0, 0): Karte 0.00010 0.00000 0.00000, Rechnung 0.00000 0.00000 0.00000  ok"},
        {{0.0003f, 0, 0, 1}, {0, 0, 0}, false, "max 3.00 der Toleranz bei (0, 0): Karte 0.00030 0.00000 0.00000, Rechnung 0.00000 0.00000 0.00000  FEHLER"},
        // ... a bright pixel 0.1 % of its largest channel more.
        {{0, 0, 0, 1, 2.0f, 1.0022f, 0.5f, 1}, {0, 0, 0, 2.0f, 1.0f, 0.5f}, false,
         "max 1.05 der Toleranz bei (1, 0): Karte 2.00000 1.00220 0.50000, Rechnung 2.00000 1.00000 0.50000  FEHLER"},
        {{0, 0, 0, 1, 2.0f, 1.002f, 0.5f, 1}, {0, 0, 0, 2.0f, 1.0f, 0.5f}, true,
         "max 0.95 der Toleranz bei (1, 0): Karte 2.00000 1.00200 0.50000, Rechnung 2.00000 1.00000 0.50000  ok"},
        // A NaN on the card is infinitely far off; a NaN in the computation
        // does not widen the tolerance.
        {{0.5f, nan, 0.5f, 1}, {0.5f, 0.5f, 0.5f}, false,
         "max inf der Toleranz bei (0, 0): Karte 0.50000 nan 0.50000, Rechnung 0.50000 0.50000 0.50000  FEHLER"},
        // Of two equal worst pixels the first is reported.
        {{0.0002f, 0, 0, 0, 0, 0, 0, 0, 0.0002f, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false,
         "max 2.00 der Toleranz bei (0, 0): Karte 0.00020 0.00000 0.00000, Rechnung 0.00000 0.00000 0.00000  FEHLER"},
        {{}, {}, true, "max 0.00 der Toleranz bei (0, 0): Karte 0.00000 0.00000 0.00000, Rechnung 0.00000 0.00000 0.00000  ok"},
        {{0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, false, "FEHLER: 1 statt 2 Bildpunkte"},
    };
    for (const auto& f : faelle) {
        char* text = nullptr;
        size_t laenge = 0;
        std::FILE* aus = open_memstream(&text, &laenge);
        // 257 x 131 merely fills the line head here; the last argument is the row width that turns
        // a pixel index into a position.
        const bool ok = abweichung_melden(aus, "xf44 PQ", 257, 131, "PQ-EDR", f.karte, f.rechnung, 2);
        std::fclose(aus);
        const std::string zeile(text, laenge);
        std::free(text);
        EXPECT_EQ(ok, f.bestanden) << zeile;
        EXPECT_EQ(zeile, std::string("xf44 PQ") + std::string(8, ' ') + "  257x131  PQ-EDR      " + f.ende + "\n");
    }
    // The row width places the pixel.
    std::vector<float> karte(4 * 6, 0.0f), rechnung(3 * 6, 0.0f);
    // This is the red channel of pixel 5; with three pixels per row it lies at 5 mod 3 = 2, 5 / 3
    // = 1.
    karte[4 * 5] = 1.0f;
    char* text = nullptr;
    size_t laenge = 0;
    std::FILE* aus = open_memstream(&text, &laenge);
    EXPECT_FALSE(abweichung_melden(aus, "x", 3, 2, "L", karte, rechnung, 3));
    std::fclose(aus);
    EXPECT_NE(std::string(text, laenge).find("bei (2, 1)"), std::string::npos);
    std::free(text);
}

// Triples are compared by position and by their bits, so +0.0 against -0.0 counts as a difference.
// Comparison stops at the shorter list: the fourth triple of a is not counted, and an empty list
// gives 0. A result of 0 therefore says nothing about equal lengths.
TEST(Tripel, ExakteZahl) {
    const uint32_t null_p = 0, null_n = 0x80000000u;  // +0.0 and -0.0 differ in their bits
    std::vector<Zwischentripel> a = {{1, 0, 0}, {null_p, 0, 0}, {5, 6, 7}, {9, 9, 9}};
    std::vector<Zwischentripel> b = {{1, 0, 0}, {null_n, 0, 0}, {5, 6, 8}};
    EXPECT_EQ(tripel_unterschiede(a, b), 2u);
    EXPECT_EQ(tripel_unterschiede(a, a), 0u);
    EXPECT_EQ(tripel_unterschiede(a, {}), 0u);
}

// The percentile is the value at rank ceil(0.99 * n) of the sorted times, without interpolation: n
// = 240 gives rank 238 and n = 101 gives rank 100. An empty list gives zeros throughout.
TEST(Zeitauswertung, PerzentilUndOrdnung) {
    auto reihe = [](size_t n) {
        std::vector<double> v(n);
        // Descending values make the percentile come out wrong if the evaluation does not sort.
        for (size_t i = 0; i < n; ++i) v[i] = double(n - i);  // n .. 1, unsorted
        return v;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Fall {
        std::vector<double> zeiten;
        double mittel, p99, max;
    } faelle[] = {
        {{}, 0, 0, 0},
        {{4.5}, 4.5, 4.5, 4.5},
        {reihe(100), 50.5, 99, 100},
        {reihe(240), 120.5, 238, 240},
        {reihe(101), 51, 100, 101},
        {{0.0, -0.0}, 0, 0.0, 0.0},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeiten.size());
        const Zeitauswertung z = zeiten_auswerten(f.zeiten);
        EXPECT_EQ(z.mittel, f.mittel);
        EXPECT_EQ(z.perzentil99, f.p99);
        EXPECT_EQ(z.hoechstens, f.max);
    }
    // Negative zero sorts before positive zero; a NaN ends the list.
    EXPECT_FALSE(std::signbit(zeiten_auswerten({0.0, -0.0}).hoechstens));
    EXPECT_TRUE(std::signbit(zeiten_auswerten({-0.0}).hoechstens));
    // With three values the 99 % rank is ceil(2.97) = 3, the last place, so the NaN shows up in
    // the percentile as well as in the maximum.
    const Zeitauswertung mit_nan = zeiten_auswerten({1.0, nan, 2.0});
    EXPECT_TRUE(std::isnan(mit_nan.hoechstens));
    EXPECT_TRUE(std::isnan(mit_nan.perzentil99));
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// The sizes cover three cases: wide enough for the whole line, cut at the right edge by a width of
// 200, and too low to contain row 210 at all. A height of 211 is the smallest that still has that
// row.
TEST(Probeflaeche, OpakeZeileUndGeaendertesRechteck) {
    struct Fall {
        uint32_t breite, hoehe;
    } faelle[] = {{700, 400}, {200, 211}, {120, 150}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::to_string(f.breite) + "x" + std::to_string(f.hoehe));
        std::vector<uint32_t> pixel(size_t(f.breite) * f.hoehe, PIXEL_KLAR);
        Leinwand l(pixel, f.breite, f.hoehe);
        Oberflaeche ohne_schrift;
        probeflaeche_zeichnen(l, ohne_schrift, "Titel");
        ASSERT_TRUE(l.geaendert());
        EXPECT_EQ(l.geaendert()->x, 0);
        EXPECT_EQ(l.geaendert()->y, 0);
        // Without row 210 the pixel index below would run past the buffer.
        if (f.hoehe < 211) continue;
        for (uint32_t x = 0; x < f.breite; ++x) {
            const bool auf_der_linie = x >= 40 && x < 340;
            // Checked in both directions: columns 40 to 339 carry exactly this opaque colour, and
            // no other pixel of the row does.
            EXPECT_EQ(pixel[210 * f.breite + x] == 0x00FF2FB9u, auf_der_linie) << x;
        }
        // The changed rectangle has to reach past row 210, or the line would be drawn but not
        // reported as changed.
        EXPECT_GE(l.geaendert()->y + l.geaendert()->h, 211);
    }
}

}  // namespace
}  // namespace vx
