// The probe picture of ordinary screen content that codecs are timed on.
#include <gtest/gtest.h>

#include <cstring>

#include "plattform/pixelpuffer.h"
#include "plattform/probebild.h"

namespace vx {
namespace {

// Measures the probe picture in its pixels: one step number gives one picture, the next step
// changes most rows, and the picture holds both hard edges and flat areas. These tests draw BGRA
// through one helper, which records a failed allocation without stopping the test, so callers
// assert the reference before they read rows. The last test requests finished buffers in several
// formats and sizes, then one that is too large.
PixelpufferRef bgra(uint32_t w, uint32_t h, uint32_t schritt) {
    PixelpufferRef b;
    EXPECT_EQ(pixelpuffer_anlegen(w, h, FORMAT_BGRA, b), PufferStatus::Ok);
    if (b) probebild_zeichnen(*b, schritt);
    return b;
}

// Compares only the four bytes per visible pixel: a row may be padded beyond them, and each buffer
// is stepped by its own row length.
bool zeile_gleich(const Pixelpuffer& a, const Pixelpuffer& b, uint32_t y) {
    return std::memcmp(a.ebene(0) + y * a.zeilenbytes(0), b.ebene(0) + y * b.zeilenbytes(0), a.breite() * 4) == 0;
}

TEST(Probebild, GleicherSchrittGleichesBildFolgeschrittAndereZeilen) {
    auto a = bgra(PROBEBILD_BREITE, PROBEBILD_HOEHE, 3), b = bgra(PROBEBILD_BREITE, PROBEBILD_HOEHE, 3),
         c = bgra(PROBEBILD_BREITE, PROBEBILD_HOEHE, 4);
    ASSERT_TRUE(a && b && c);
    uint32_t anders = 0;
    for (uint32_t y = 0; y < PROBEBILD_HOEHE; ++y) {
        ASSERT_TRUE(zeile_gleich(*a, *b, y)) << "row " << y;
        anders += zeile_gleich(*a, *c, y) ? 0 : 1;
    }
    // Scrolled text and a panned photo change most rows, as a busy screen does.
    EXPECT_GT(anders, PROBEBILD_HOEHE * 3 / 4);
}

TEST(Probebild, HatTextkantenUndFlaechen) {
    auto a = bgra(PROBEBILD_BREITE, PROBEBILD_HOEHE, 0);
    ASSERT_TRUE(a);
    // Sharp dark-on-light edges (text) and many equal neighbours (flat areas).
    uint64_t kanten = 0, gleich = 0, n = 0;
    for (uint32_t y = 0; y < PROBEBILD_HOEHE; ++y) {
        const uint8_t* z = a->ebene(0) + y * a->zeilenbytes(0);
        for (uint32_t x = 1; x < PROBEBILD_BREITE; ++x, ++n) {
            // Byte 4x+1 is this pixel's green and 4x-3 that of its left neighbour, so x starts at
            // 1. Going from 240 to 30 gives -210, an edge.
            int d = int(z[4 * x + 1]) - int(z[4 * x - 3]);
            kanten += d > 150 || d < -150;
            gleich += d == 0;
        }
    }
    EXPECT_GT(kanten, n / 100) << "text";
    EXPECT_GT(gleich, n / 3) << "flat areas";
}

TEST(Probebild, InDenAufnahmeformatenUndKleinenGroessen) {
    struct Fall {
        uint32_t w, h, format;
    };
    for (const Fall& f : {Fall{1920, 1080, FORMAT_420F}, Fall{1920, 1080, FORMAT_XF44}, Fall{64, 36, FORMAT_420F},
                          Fall{2, 2, FORMAT_BGRA}}) {
        auto b = probebild(f.w, f.h, f.format, 1);
        ASSERT_TRUE(b) << b.fehler().text;
        EXPECT_EQ((*b)->format(), f.format);
        EXPECT_EQ((*b)->breite(), f.w);
        EXPECT_EQ((*b)->hoehe(), f.h);
        EXPECT_EQ((*b)->farbe().matrix, std::optional<std::string>(farbe::ITU_R_709_2));
    }
    auto zu_gross = probebild(PUFFER_HOECHSTE_SEITE + 1, 16, FORMAT_420F, 0);
    ASSERT_FALSE(zu_gross);
    EXPECT_NE(zu_gross.fehler().text.find("kein Puffer"), std::string::npos) << zu_gross.fehler().text;
}

}  // namespace
}  // namespace vx
