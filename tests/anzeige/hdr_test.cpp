// The HDR tables, the tone curve and the processor's PQ pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/hdr.h"
#include "src/anzeige/sps.h"
#include "tests/anzeige/ebenen.h"

namespace vx {
namespace {

constexpr Farbwort PQ_BEGRENZT = farbwort(0, 16, 9, 9);
constexpr Farbwort PQ_VOLL = farbwort(1, 16, 9, 9);

TEST(Hdr, Tabellen) {
    const hdr::HdrTabellen& t = hdr::pq_tabellen();
    ASSERT_EQ(t.pq.size(), 4097u);
    EXPECT_EQ(t.pq[0], 0.0f);
    EXPECT_EQ(t.pq[4096], 10000.0f);
    EXPECT_NEAR(t.pq[2048], 92.25f, 0.05f);  // PQ 0.5
    EXPECT_NEAR(t.pq[4095], 9976.7f, 0.5f);
    for (size_t i = 1; i < t.pq.size(); ++i) ASSERT_GT(t.pq[i], t.pq[i - 1]) << i;
    EXPECT_NEAR(t.schwellen[0], 0.5f / 255 / 12.92f, 1e-9f);
    EXPECT_EQ(&t, &hdr::pq_tabellen());
}

TEST(Hdr, KodierungAnDenSchwellen) {
    const hdr::HdrTabellen& t = hdr::pq_tabellen();
    EXPECT_EQ(hdr::srgb_kodieren(t, -1.0f), 0);
    EXPECT_EQ(hdr::srgb_kodieren(t, 0.0f), 0);
    EXPECT_EQ(hdr::srgb_kodieren(t, 2.0f), 255);
    for (int c = 1; c <= 255; ++c) {
        float s = t.schwellen[size_t(c - 1)];
        ASSERT_EQ(hdr::srgb_kodieren(t, s), c);
        ASSERT_EQ(hdr::srgb_kodieren(t, std::nextafter(s, 0.0f)), c - 1);
    }
    // Equal to rounding the encoded value to the nearest code.
    for (float l : {0.001f, 0.18f, 0.5f, 0.9f})
        EXPECT_EQ(hdr::srgb_kodieren(t, l), int(std::floor(hdr::srgb_oetf(l) * 255 + 0.5f))) << l;
}

TEST(Hdr, Tonkurve) {
    const float hs = 1000.0f / 203.0f;
    // Without headroom everything is cut at white, hue kept.
    auto c = hdr::rgb_abbilden({3.0f, 0.0f, 0.0f}, hs, 1.0f);
    EXPECT_EQ(c, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
    c = hdr::rgb_abbilden({4.0f, 2.0f, 1.0f}, hs, 1.0f);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 0.5f);
    EXPECT_FLOAT_EQ(c[2], 0.25f);
    EXPECT_EQ(hdr::rgb_abbilden({0.0f, -1.0f, 0.0f}, hs, 1.0f), (std::array<float, 3>{0.0f, -1.0f, 0.0f}));
    // With headroom: unchanged below the knee, the peak onto the headroom.
    EXPECT_EQ(hdr::abbilden(0.7f, hs, 2.0f), 0.7f);
    EXPECT_NEAR(hdr::abbilden(hs, hs, 2.0f), 2.0f, 1e-5f);
    EXPECT_LT(hdr::abbilden(1.5f, hs, 2.0f), 1.5f);
    EXPECT_EQ(hdr::abbilden(3.0f, 2.0f, 4.0f), 3.0f);  // source within the headroom
}

TEST(Hdr, PqPixel) {
    struct Fall {
        uint32_t format;
        Farbwort farbe;
        int y, cb, cr;
        uint8_t fuell;
        uint32_t erwartet;
    };
    const Fall faelle[] = {
        {FORMAT_444V, PQ_BEGRENZT, 16, 128, 128, 0, 0x000000},      // codes 64, 512, 512
        {FORMAT_X444, PQ_BEGRENZT, 235, 128, 128, 0, 0xFFFFFF},     // code 940 = 10000 nit
        {FORMAT_X420, PQ_BEGRENZT, 235, 128, 128, 0x3F, 0xFFFFFF},  // low 6 bits carry no weight
        {FORMAT_444F, PQ_VOLL, 0, 128, 128, 0, 0x000000},
        {FORMAT_XF44, PQ_VOLL, 255, 128, 128, 0, 0xFFFFFF},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(formatkennung_text(f.format) + " Y" + std::to_string(f.y));
        auto r = to_rgb(test::einfarbig(f.format, 2, 2, f.y, f.cb, f.cr, f.fuell).ansicht(), f.farbe);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->pixel[0], f.erwartet);
    }
    // A saturated red stays pure red: the matrix gives negative green and
    // blue, which the encoding takes to 0.
    const hdr::HdrTabellen& t = hdr::pq_tabellen();
    uint32_t rot = hdr::pq_pixel(t, 600, 400, 960, true, 1.0f / 203, 1000.0f / 203, 1.0f);
    EXPECT_EQ(rot >> 16, 255u);
    EXPECT_EQ(rot & 0xFFFF, 0u);
    // SDR white of the source (203 nit) becomes white; the stream's own
    // white moves it.
    uint32_t weiss203 = hdr::pq_pixel(t, 592, 512, 512, true, 1.0f / 203, 1000.0f / 203, 1.0f);
    EXPECT_GE(weiss203 & 0xFF, 254u);
    auto dunkler = to_rgb(test::einfarbig(FORMAT_X444, 1, 1, 148, 128, 128).ansicht(), PQ_BEGRENZT,
                          StromHdrWerte{400, 1000, 0});
    auto heller = to_rgb(test::einfarbig(FORMAT_X444, 1, 1, 148, 128, 128).ansicht(), PQ_BEGRENZT);
    ASSERT_TRUE(dunkler && heller);
    EXPECT_LT(dunkler->pixel[0] & 0xFF, heller->pixel[0] & 0xFF);
}

TEST(Hdr, Vorgabe) {
    auto v = hdr_vorgabe(std::nullopt);
    EXPECT_EQ(v.weiss, 203.0f);
    EXPECT_EQ(v.hs, 4.92610836f);
    EXPECT_EQ(v.hd, 1.0f);
    EXPECT_EQ(hdr_vorgabe(StromHdrWerte{0, 0, 0}).hs, 1000.0f / 203.0f);
    EXPECT_EQ(hdr_vorgabe(StromHdrWerte{100, 4000, 0}).hs, 40.0f);
    EXPECT_EQ(hdr_vorgabe(StromHdrWerte{100, 4000, 600}).hs, 6.0f);
}

TEST(Hdr, ShaderKonstanten) {
    EXPECT_EQ(hdr::f32_text(10000.0f), "10000.0");
    EXPECT_EQ(hdr::f32_text(1.0f), "1.0");
    EXPECT_EQ(hdr::f32_text(0.1593017578125f), "0.15930176");
    // Every number reads back as the same f32.
    std::string s = hdr::shader_konstanten();
    EXPECT_EQ(s.rfind("// ---------- HDR: Zahlen aus dem HDR-Modul ----------\n", 0), 0u);
    EXPECT_NE(s.find("const float PQ_SPITZE_NIT = 10000.0;"), std::string::npos);
    EXPECT_NE(s.find("const vec3 P3_AUS_709_R = vec3(" + hdr::f32_text(0.82246196f)), std::string::npos);
    EXPECT_EQ(std::stof(hdr::f32_text(0.017082632f)), 0.017082632f);
    EXPECT_NE(hdr::f32_text(0.017082632f), "0.0170826");
}

}  // namespace
}  // namespace vx
