// Test pictures: format codes, the two patterns at the edges the display
// tests rely on, the scatter rule, the buffers and their colour words, and
// the normalised reading.
#include <gtest/gtest.h>

#include "src/anzeige/sps.h"
#include "src/diagnose/anzeigeprobe.h"
#include "src/diagnose/testbild.h"

namespace vx {
namespace {

// Byte by byte the codes read as storage bits (8 or 16), then 1 for narrow and 0 for full range,
// then 1, then 1 for 4:2:0 and 0 for 4:4:4. 0x10000101 is thus 16-bit, full range, 4:2:0. BGRA and
// 0 both give 2, so a 2 does not tell which unsupported format came in.
TEST(Formatcode, JedesFormat) {
    struct Fall {
        uint32_t format, code;
    } faelle[] = {
        {FORMAT_420V, 0x08010101}, {FORMAT_420F, 0x08000101}, {FORMAT_444V, 0x08010100}, {FORMAT_444F, 0x08000100},
        {FORMAT_X420, 0x10010101}, {FORMAT_XF20, 0x10000101}, {FORMAT_X444, 0x10010100}, {FORMAT_XF44, 0x10000100},
        {FORMAT_BGRA, 2},          {0, 2},
    };
    for (const auto& f : faelle) EXPECT_EQ(formatcode(f.format), f.code) << formatkennung_text(f.format);
}

// Three layers are probed by k, the component: corner squares override the ramp, and a stripe band
// replaces it in the middle rows. The k = 0 ramp runs along x and truncates: x = 8 gives 8 * 255 /
// 319 = 6, x = 160 gives 127. The k = 1 ramp runs along y: row 50 gives 50 * 255 / 179 = 71.
TEST(Testmuster, SdrAufEinerLumaebene) {
    // 320 x 180: corners of 8, stripe band rows 60 to 75, ramps elsewhere.
    struct Fall {
        // m is the largest sample value, 255 or 65535, and scales the ramps: x = 5 gives 3 at m =
        // 255 and 1027 at m = 65535. Pixel (7, 7) is the last one inside the corner square; (8, 0)
        // is already ramp. Rows 59 and 76 pin the ramp on both sides of the band.
        uint32_t x, y, k, m, wert;
    } faelle[] = {
        {0, 0, 0, 255, 255},     {319, 0, 0, 255, 0},      {0, 179, 0, 255, 255},   {319, 179, 0, 255, 0},
        {0, 0, 1, 255, 0},       {319, 0, 1, 255, 255},    {0, 0, 2, 255, 255},     {7, 7, 0, 255, 255},
        {8, 0, 0, 255, 6},       {160, 100, 0, 255, 127},  {5, 60, 0, 255, 255},    {0, 60, 0, 255, 0},
        {5, 63, 0, 255, 0},      {7, 60, 1, 255, 255},     {9, 60, 2, 255, 255},    {5, 75, 0, 255, 0},
        {5, 76, 0, 65535, 1027}, {5, 59, 0, 255, 3},       {100, 50, 1, 255, 71},   {319, 100, 2, 255, 200},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(testmuster_sdr(f.x, f.y, 320, 180, f.k, f.m), f.wert) << f.x << "," << f.y << " k" << f.k;
    // Tiny planes: the corner squares vanish and a ramp never divides by 0.
    EXPECT_EQ(testmuster_sdr(0, 0, 1, 1, 0, 255), 0u);
    EXPECT_EQ(testmuster_sdr(1, 1, 2, 2, 2, 65535), 65535u);
}

// The bottom quarter starts at row 180 * 3 / 4 = 135. Row 134 must still equal the SDR pattern in
// all three components; from 135 on luma is a plain horizontal ramp and both chroma components
// stay at the middle value, which makes it grey.
TEST(Testmuster, PqUntenGrauerVerlauf) {
    for (uint32_t k : {0u, 1u, 2u}) EXPECT_EQ(testmuster_pq(100, 134, 320, 180, k, 255), testmuster_sdr(100, 134, 320, 180, k, 255));
    EXPECT_EQ(testmuster_pq(160, 135, 320, 180, 0, 255), 127u);
    EXPECT_EQ(testmuster_pq(0, 179, 320, 180, 0, 255), 0u);  // no corner in the bottom quarter
    EXPECT_EQ(testmuster_pq(319, 179, 320, 180, 0, 65535), 65535u);
    // The neutral chroma value fits (m + 1) / 2 in whole numbers: 128 for 255, 32768 for 65535,
    // and 0 for the degenerate m = 0 below.
    EXPECT_EQ(testmuster_pq(0, 135, 320, 180, 1, 255), 128u);
    EXPECT_EQ(testmuster_pq(319, 150, 320, 180, 2, 65535), 32768u);
    EXPECT_EQ(testmuster_pq(3, 170, 320, 180, 1, 0), 0u);
}

// Blocks are 2 x 2 pixels, so (2, 0) and (3, 1) lie in the same odd block. Worked through: (2, 0)
// gives 14 mod 9 = 5, so 100 becomes 101; (2, 1) gives 27 mod 9 = 0, so 1 would become -3 and is
// clamped to 0; (3, 1) gives 7, so 255 would become 258 and is clamped to 255.
TEST(Testmuster, GestreuterWert) {
    struct Fall {
        uint32_t v, x, y, m, wert;
    } faelle[] = {
        // Odd blocks: (13y + 7x) mod 9 + v - 4, clamped.
        {100, 2, 0, 255, 101},
        {0, 2, 0, 255, 1},
        {1, 2, 1, 255, 0},
        {255, 3, 1, 255, 255},
        // Even blocks keep the two low bits of v at m = 255 ...
        {100, 0, 0, 255, 101},
        {100, 0, 1, 255, 100},
        {255, 0, 0, 255, 255},
        // ... and work on the top ten bits at m = 65535.
        {100 << 6, 0, 0, 65535, 104 << 6},
        {65535, 0, 0, 65535, 1023 << 6},
        {65535, 2, 0, 65535, 1023 << 6},
    };
    for (const auto& f : faelle) EXPECT_EQ(testmuster_wert(f.v, f.x, f.y, f.m), f.wert) << f.v << " " << f.x << "," << f.y;
    // The inputs from 40077 on carry bits below the ten-bit code, and the scatter must drop them:
    // a 16-bit result is a ten-bit code shifted left by 6. The folded picture test uses the same
    // property to tell scattered from plain luma.
    for (uint32_t x = 0; x < 12; ++x)
        for (uint32_t y = 0; y < 12; ++y) EXPECT_EQ(testmuster_wert(40000 + 77 * x, x, y, 65535) % 64, 0u);
}

// x counts samples, not pixels: in the interleaved chroma plane, Cb of pixel x is sample 2 * x and
// Cr is 2 * x + 1. Rows are stepped by the plane's own stride, which need not equal width times
// bytes. Two-byte samples are put together low byte first.
uint32_t wert(const Pixelpuffer& p, size_t ebene, uint32_t bytes, size_t x, size_t y) {
    const uint8_t* z = p.ebene(ebene) + y * p.zeilenbytes(ebene) + x * bytes;
    return bytes == 1 ? z[0] : uint32_t(z[0] | z[1] << 8);
}

// An odd size rounds the 4:2:0 chroma plane up: 257 x 131 gives 129 x 66. The pattern is evaluated
// with these plane sizes, not with the luma size, so the last chroma sample (128, 65) is still the
// plane's true corner.
TEST(Testbild, UngeradeGroesseFuelltDieChromaebeneNachIhrerGroesse) {
    for (uint32_t format : {FORMAT_420V, FORMAT_XF20}) {
        auto b = testbild_puffer_anlegen(format, 257, 131, false, false);
        ASSERT_TRUE(b) << b.fehler().text;
        const Pixelpuffer& p = *b->puffer;
        const uint32_t bytes = format == FORMAT_XF20 ? 2 : 1, m = bytes == 2 ? 65535 : 255;
        ASSERT_EQ(p.ebenenbreite(1), 129u);
        ASSERT_EQ(p.ebenenhoehe(1), 66u);
        // The picture is handed out with its buffer still locked; the samples below are read
        // through plain plane pointers.
        EXPECT_GE(b->puffer->gesperrt(), 1);
        for (auto [x, y] : {std::pair{0u, 0u}, {256u, 130u}, {128u, 60u}, {200u, 44u}})
            EXPECT_EQ(wert(p, 0, bytes, x, y), testmuster_sdr(x, y, 257, 131, 0, m));
        for (auto [x, y] : {std::pair{128u, 65u}, {0u, 65u}, {64u, 22u}}) {
            EXPECT_EQ(wert(p, 1, bytes, 2 * x, y), testmuster_sdr(x, y, 129, 66, 1, m)) << x << "," << y;
            EXPECT_EQ(wert(p, 1, bytes, 2 * x + 1, y), testmuster_sdr(x, y, 129, 66, 2, m)) << x << "," << y;
        }
    }
}

TEST(Testbild, Farbwort) {
    struct Fall {
        uint32_t format;
        bool pq, bt601;
        Farbwort farbe;
    } faelle[] = {
        {FORMAT_444V, false, false, farbwort(0, 1, 1, 1)}, {FORMAT_444F, false, false, farbwort(1, 1, 1, 1)},
        {FORMAT_420V, false, true, farbwort(0, 1, 1, 6)},  {FORMAT_XF44, true, false, farbwort(1, 16, 9, 9)},
        {FORMAT_X444, true, false, farbwort(0, 16, 9, 9)}, {FORMAT_XF20, true, true, farbwort(1, 16, 9, 6)},
    };
    for (const auto& f : faelle) {
        auto b = testbild_puffer_anlegen(f.format, 16, 8, f.pq, f.bt601);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->farbe, f.farbe) << formatkennung_text(f.format) << " " << farbbeschreibung_text(b->farbe);
        EXPECT_EQ(b->format, f.format);
    }
    // Failure comes back as a result with a text, not as an empty picture. An unsupported format
    // is named by its four characters, and a zero width is reported together with format and size.
    auto unbekannt = testbild_puffer_anlegen(FORMAT_BGRA, 16, 8, false, false);
    ASSERT_FALSE(unbekannt);
    EXPECT_EQ(unbekannt.fehler().text, "Format BGRA unbekannt");
    auto leer = testbild_puffer_anlegen(FORMAT_420V, 0, 8, false, false);
    ASSERT_FALSE(leer);
    EXPECT_NE(leer.fehler().text.find("420v 0x8"), std::string::npos) << leer.fehler().text;
}

TEST(Farbanhaenge, NurPqTraegtSeineFarben) {
    struct Fall {
        const char *prim, *trans, *matrix;
        Farbwort farbe;
    } faelle[] = {
        {farbe::ITU_R_2020, nullptr, farbe::ITU_R_2020, farbwort(1, 1, 1, 1)},
        {farbe::ITU_R_2020, farbe::ITU_R_2100_HLG, farbe::ITU_R_2020, farbwort(1, 1, 1, 1)},
        {farbe::P3_D65, farbe::SMPTE_ST_2084_PQ, farbe::ITU_R_709_2, farbwort(1, 16, 12, 1)},
        {nullptr, farbe::SMPTE_ST_2084_PQ, nullptr, farbwort(1, 16, 2, 2)},
        {nullptr, nullptr, "H.273#5", farbwort(1, 1, 1, 6)},
    };
    for (const auto& f : faelle) {
        PixelpufferRef p;
        ASSERT_EQ(pixelpuffer_anlegen(4, 4, FORMAT_XF44, p), PufferStatus::Ok);
        // A null entry leaves the new buffer's attachment untouched, which is how the missing ones
        // in the table are produced.
        if (f.prim) p->farbe().primaerfarben = f.prim;
        if (f.trans) p->farbe().transfer = f.trans;
        if (f.matrix) p->farbe().matrix = f.matrix;
        auto b = farbanhaenge_lesen(p);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->farbe, f.farbe) << farbbeschreibung_text(b->farbe);
    }
}

// Narrow range maps Y by (Y - 64) / 876 and chroma by (C - 512) / 896, so 940 gives 1.0 and 960
// gives 448 / 896 = 0.5. Full range divides by 1023 instead, chroma again less 512. The codes of
// the 8-bit cases must be multiples of 4, or the division on storing would lose bits; hence 1020,
// the largest such code, rather than 1023.
TEST(Normiert, ZehnBitRegelJeBereich) {
    // 2 x 2 4:4:4 pictures whose first pixel carries (Y, Cb, Cr) in 10-bit
    // codes; 8-bit storage carries the code / 4, 16-bit the code << 6.
    struct Fall {
        uint32_t format;
        uint32_t y, cb, cr;
        Normiert erwartet;
    } faelle[] = {
        {FORMAT_444V, 940, 960, 64, {1.0f, 0.5f, -0.5f}},
        {FORMAT_444V, 64, 512, 512, {0.0f, 0.0f, 0.0f}},
        {FORMAT_444F, 1020, 0, 1020, {1020.0f / 1023, -512.0f / 1023, 508.0f / 1023}},
        {FORMAT_X444, 940, 512, 960, {1.0f, 0.0f, 0.5f}},
        {FORMAT_XF44, 1023, 1023, 0, {1.0f, 511.0f / 1023, -512.0f / 1023}},
    };
    for (const auto& f : faelle) {
        PixelpufferRef p;
        ASSERT_EQ(pixelpuffer_anlegen(2, 2, f.format, p), PufferStatus::Ok);
        const bool breit = f.format == FORMAT_X444 || f.format == FORMAT_XF44;
        // The index i counts samples, so in plane 1 sample 0 is Cb and sample 1 is Cr of the first
        // pixel. The other pixels are left as they are and are not compared.
        auto setzen = [&](size_t e, size_t i, uint32_t code) {
            if (breit) {
                const uint32_t w = code << 6 | 0x3F;  // low bits do not count
                p->ebene(e)[2 * i] = uint8_t(w);
                p->ebene(e)[2 * i + 1] = uint8_t(w >> 8);
            } else {
                p->ebene(e)[i] = uint8_t(code / 4);
            }
        };
        setzen(0, 0, f.y);
        setzen(1, 0, f.cb);
        setzen(1, 1, f.cr);
        auto b = farbanhaenge_lesen(p);
        ASSERT_TRUE(b);
        auto n = normierte_bildpunkte(*b, formatcode(f.format), 2, 2);
        ASSERT_EQ(n.size(), 4u);
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(n[0][c], f.erwartet[c]) << formatkennung_text(f.format) << " " << c;
    }
    // 4:2:0: the chroma of (x, y) is read at (x >> 1, y >> 1).
    auto b = testbild_puffer_anlegen(FORMAT_420F, 5, 3, false, false);
    ASSERT_TRUE(b);
    auto n = normierte_bildpunkte(*b, formatcode(FORMAT_420F), 5, 3);
    ASSERT_EQ(n.size(), 15u);
    // The last pixel (4, 2) takes its chroma from (2, 1) in the 3 x 2 plane. The 8-bit sample is
    // multiplied by 4 to reach the ten-bit scale before the full-range rule applies.
    EXPECT_FLOAT_EQ(n[5 * 2 + 4][1], (float(testmuster_sdr(2, 1, 3, 2, 1, 255) * 4) - 512.0f) / 1023.0f);
}

// Folding stores a 4:4:4 picture in a 4:2:0 buffer of twice the width and height: 257 x 131
// becomes 514 x 262, whose halved chroma plane is again 257 x 131. Chroma can therefore be
// compared one to one with the native picture, while each luma sample fills a 2 x 2 block.
TEST(Gefaltet, DoppelteGroesseMitNativerChroma) {
    for (uint32_t format : {FORMAT_XF44, FORMAT_444V})
        for (bool gestreut : {false, true}) {
            SCOPED_TRACE(formatkennung_text(format) + (gestreut ? " gestreut" : ""));
            auto g = gefaltetes_testbild(format, 257, 131, false, gestreut);
            ASSERT_TRUE(g) << g.fehler().text;
            auto n = testbild_puffer_anlegen(format, 257, 131, false, false);
            ASSERT_TRUE(n);
            const Pixelpuffer& gp = *g->puffer;
            const Pixelpuffer& np = *n->puffer;
            EXPECT_EQ(g->format, *gefalteter_partner(format));
            EXPECT_EQ(gp.breite(), 514u);
            EXPECT_EQ(gp.hoehe(), 262u);
            ASSERT_EQ(gp.ebenenbreite(1), 257u);
            ASSERT_EQ(gp.ebenenhoehe(1), 131u);
            const uint32_t bytes = format == FORMAT_XF44 ? 2 : 1, m = bytes == 2 ? 65535 : 255;
            // The odd step of 7 over interleaved samples lands on Cb and Cr in turn, so both are
            // covered without visiting every sample.
            for (uint32_t y = 0; y < 131; y += 13)
                for (uint32_t x = 0; x < 2 * 257; x += 7) EXPECT_EQ(wert(gp, 1, bytes, x, y), wert(np, 1, bytes, x, y));
            // Two facts gathered over the whole luma plane: whether the low six bits are zero
            // everywhere, and whether any sample differs from its native one. The second guards
            // against a scatter that silently does nothing.
            bool tief_null = true, anders = false;
            for (uint32_t y = 0; y < 262; ++y)
                for (uint32_t x = 0; x < 514; ++x) {
                    const uint32_t v = wert(gp, 0, bytes, x, y), block = wert(np, 0, bytes, x >> 1, y >> 1);
                    tief_null &= v % 64 == 0;
                    anders |= v != block;
                    const uint32_t erwartet = gestreut ? testmuster_wert(block, x, y, m) : block;
                    ASSERT_EQ(v, erwartet) << x << "," << y;
                }
            // Just 16-bit samples have six spare low bits. The plain pattern must set them
            // somewhere and the scattered one nowhere; for 8-bit samples the test by 64 would say
            // nothing.
            if (bytes == 2) {
                EXPECT_EQ(tief_null, gestreut);
            }
            EXPECT_EQ(anders, gestreut);
        }
    auto kein = gefaltetes_testbild(FORMAT_420V, 8, 8, false, false);
    ASSERT_FALSE(kein);
    EXPECT_EQ(kein.fehler().text, "420v hat keine gefaltete Form");
}

}  // namespace
}  // namespace vx
