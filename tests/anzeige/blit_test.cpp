// The software blit: the fitted rectangle and step, the blend, the unscaled
// placement and the cases that leave the destination alone.
#include <gtest/gtest.h>

#include <random>

#include "src/anzeige/blit.h"

namespace vx {
namespace {

// The size_t cast keeps the product from wrapping in 32 bits. A zero side gives an empty pixel
// vector, which the empty-picture case below relies on.
RgbBild bild(uint32_t w, uint32_t h, uint32_t farbe = 0) {
    RgbBild b;
    b.breite = w;
    b.hoehe = h;
    b.pixel.assign(size_t(w) * h, farbe);
    return b;
}

TEST(Blit, Zielrechteck) {
    struct Fall {
        // Target size, then picture size. sx and sy are the expected source steps per target pixel
        // in 16.16 fixed point, so 98304 means 1.5.
        uint32_t zb, zh, bb, bh;
        Zielrechteck r;
        uint32_t sx, sy;
    };
    // The side that limits the scale fills the target, the other is rounded and the margin halved
    // downwards. 1920x1080 in 1000x1000 gives 1000 * 1080 / 1920 = 562.5, so 563 rows, and (1000 -
    // 563) / 2 puts the top at 218. An empty target or picture gives the empty rectangle and step
    // 0.
    const Fall faelle[] = {
        {1000, 1000, 1920, 1080, {0, 218, 1000, 563}, (1920u << 16) / 1000, (1080u << 16) / 563},
        {700, 400, 1920, 1080, {0, 3, 700, 394}, (1920u << 16) / 700, (1080u << 16) / 394},
        {700, 400, 257, 131, {0, 21, 700, 357}, (257u << 16) / 700, (131u << 16) / 357},
        {700, 400, 2560, 1600, {30, 0, 640, 400}, 262144, 262144},
        {1920, 1080, 1280, 720, {0, 0, 1920, 1080}, 43690, 43690},
        {1280, 720, 1920, 1080, {0, 0, 1280, 720}, 98304, 98304},
        {3, 3, 1, 1, {0, 0, 3, 3}, 21845, 21845},
        {100, 1, 1, 8000, {49, 0, 1, 1}, 1u << 16, 8000u << 16},  // at least 1 wide
        {0, 10, 5, 5, {}, 0, 0},
        {10, 10, 0, 5, {}, 0, 0},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::to_string(f.bb) + "x" + std::to_string(f.bh) + " in " + std::to_string(f.zb) + "x" +
                     std::to_string(f.zh));
        Zielrechteck r = ziel_rechteck(f.zb, f.zh, f.bb, f.bh);
        EXPECT_EQ(r, f.r);
        EXPECT_EQ(schritt(f.bb, r.breite), f.sx);
        EXPECT_EQ(schritt(f.bh, r.hoehe), f.sy);
    }
}

// The first two values are blended by the fifth argument, the last two likewise, and the sixth
// blends between the pairs. Weights are fractions of 65536 and the result is truncated: 255 at
// half weight is 127.5 and becomes 127.
TEST(Blit, Mische) {
    EXPECT_EQ(mische(0, 255, 0, 255, 32768, 0), 127u);
    EXPECT_EQ(mische(0, 255, 0, 255, 32768, 32768), 127u);
    EXPECT_EQ(mische(200, 0, 0, 0, 0, 0), 200u);
    EXPECT_EQ(mische(255, 255, 255, 255, 65535, 65535), 255u);
    EXPECT_EQ(mische(0, 0, 0, 255, 65535, 0), 0u);
    EXPECT_EQ(mische(0, 0, 0, 255, 65535, 65535), 254u);  // truncated
}

TEST(Blit, EingepasstZwischenPixeln) {
    // 1920 x 1080 into 1280 x 720: point (1, 1) lies half-way between
    // source (1, 1), (2, 1), (1, 2) and (2, 2).
    RgbBild b = bild(1920, 1080);
    b.pixel[1 * 1920 + 1] = 0x000000;
    b.pixel[1 * 1920 + 2] = 0xFF0000;
    b.pixel[2 * 1920 + 1] = 0x00FF00;
    b.pixel[2 * 1920 + 2] = 0x0000FF;
    std::vector<uint32_t> ziel(1280 * 720);
    blit(ziel, 1280, 720, b, false);
    // Target (0, 0) samples source (0, 0) exactly, as the step carries no half-pixel offset.
    EXPECT_EQ(ziel[0], 0u);
    // The step is 1.5, so each of the four neighbours weighs a quarter. Each channel is 255 in
    // just one of them: 255 / 4 = 63.75, cut to 63 or 0x3F.
    EXPECT_EQ(ziel[1280 + 1], 0x3F3F3Fu);
}

TEST(Blit, RandNimmtDenselbenPunkt) {
    // The last column is never blended with a column outside the picture.
    RgbBild b = bild(3, 1);
    b.pixel = {0x000000, 0x000000, 0xFFFFFF};
    std::vector<uint32_t> ziel(7 * 3);
    blit(ziel, 7, 3, b, false);
    Zielrechteck r = ziel_rechteck(7, 3, 3, 1);
    EXPECT_EQ(r, (Zielrechteck{0, 0, 7, 2}));
    // Column 6 samples at 6 * 28086 / 65536, about 2.57. The right neighbour would be column 3, so
    // column 2 stands in for it and white stays pure.
    EXPECT_EQ(ziel[6], 0xFFFFFFu);
    // Row 1 samples at 0.5, and with a single source row the lower neighbour is that same row.
    EXPECT_EQ(ziel[7 + 6], 0xFFFFFFu);
    EXPECT_EQ(ziel[0], 0u);
    // The fitted picture is only two rows high, so the third row is margin.
    EXPECT_EQ(ziel[2 * 7], HINTERGRUND);
}

TEST(Blit, EinsZuEinsMittig) {
    RgbBild klein = bild(640, 480, 0x112233);
    std::vector<uint32_t> ziel(1000 * 1000, 0);
    blit(ziel, 1000, 1000, klein, true);
    // The margins are (1000 - 640) / 2 = 180 and (1000 - 480) / 2 = 260. The checks sit on both
    // sides of the edges.
    EXPECT_EQ(ziel[260 * 1000 + 180], 0x112233u);
    EXPECT_EQ(ziel[260 * 1000 + 179], HINTERGRUND);
    EXPECT_EQ(ziel[259 * 1000 + 180], HINTERGRUND);
    EXPECT_EQ(ziel[(260 + 479) * 1000 + 180 + 639], 0x112233u);
    EXPECT_EQ(ziel[(260 + 480) * 1000 + 180], HINTERGRUND);

    RgbBild gross = bild(1920, 1080);
    for (uint32_t y = 0; y < 1080; ++y)
        for (uint32_t x = 0; x < 1920; ++x) gross.pixel[y * 1920 + x] = y << 12 | x;
    // A picture larger than the target is cut, not centred: it starts at source (0, 0). Each pixel
    // holds its own row and column, so the corners show which part was taken.
    blit(ziel, 1000, 1000, gross, true);
    EXPECT_EQ(ziel[0], 0u);
    EXPECT_EQ(ziel[999 * 1000 + 999], 999u << 12 | 999u);
}

TEST(Blit, EinPixelFuelltAlles) {
    std::vector<uint32_t> ziel(9, 0);
    blit(ziel, 3, 3, bild(1, 1, 0xABCDEF), false);
    EXPECT_EQ(ziel, std::vector<uint32_t>(9, 0xABCDEF));
}

TEST(Blit, GleicheGroesseUndLeeresBild) {
    std::mt19937 z(3);
    RgbBild b = bild(17, 5);
    for (auto& p : b.pixel) p = z() & 0xFFFFFF;
    std::vector<uint32_t> ziel(17 * 5, 0x77);
    // The step is exactly 65536, so no fraction arises and the source pixels must come through
    // unchanged.
    blit(ziel, 17, 5, b, false);
    EXPECT_EQ(ziel, b.pixel);

    std::vector<uint32_t> unberuehrt(20, 0x77);
    blit(unberuehrt, 5, 4, bild(0, 3), false);
    EXPECT_EQ(unberuehrt, std::vector<uint32_t>(20, 0x77));
    blit(unberuehrt, 5, 5, b, false);  // the span is too short
    EXPECT_EQ(unberuehrt, std::vector<uint32_t>(20, 0x77));
    RgbBild luegt = bild(4, 4);
    // The picture claims 4x4 but holds 15 pixels, so reading by its stated size would run past the
    // end.
    luegt.pixel.resize(15);
    blit(unberuehrt, 5, 4, luegt, false);
    EXPECT_EQ(unberuehrt, std::vector<uint32_t>(20, 0x77));
}

// The vector loop gives the plain per-pixel result: up and down, odd
// widths that leave a tail, aspect ratios with margins, 1:1 placement.
TEST(Blit, VektorGleichEinfach) {
    struct Fall {
        uint32_t bw, bh, zb, zh;
        bool pixelgenau;
    };
    // 13x7 in 37x5 is fitted 9 wide with 14 columns of margin on each side, so an odd run starts
    // away from the row's edge.
    const Fall faelle[] = {
        {1920, 1080, 2560, 1440, false}, {1920, 1080, 1280, 720, false}, {1920, 1080, 700, 400, false},
        {257, 131, 1000, 1000, false},   {13, 7, 37, 5, false},          {1, 1, 9, 3, false},
        {2560, 1600, 701, 400, false},   {640, 480, 1000, 1000, true},   {1920, 1080, 1000, 1000, true},
    };
    std::mt19937 z(7);
    for (const Fall& f : faelle) {
        RgbBild b = bild(f.bw, f.bh);
        for (auto& p : b.pixel) p = z() & 0xFFFFFF;
        // Different fills make a pixel that both versions leave unwritten show up as a mismatch.
        std::vector<uint32_t> vektor(size_t(f.zb) * f.zh, 1), einfach(size_t(f.zb) * f.zh, 2);
        blit(vektor, f.zb, f.zh, b, f.pixelgenau);
        blit_einfach(einfach, f.zb, f.zh, b, f.pixelgenau);
        EXPECT_TRUE(vektor == einfach) << f.bw << "x" << f.bh << " -> " << f.zb << "x" << f.zh;
    }
}

}  // namespace
}  // namespace vx
