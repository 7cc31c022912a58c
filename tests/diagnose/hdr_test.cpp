// The HDR stages' expectations at the edges the stages rely on.
#include <gtest/gtest.h>

#include <cmath>

#include "src/diagnose/hdrerwartung.h"

namespace vx {
namespace {

// The PQ signal of a light level, the inverse of the curve.
float pq_signal(double nit) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow(nit / 10000.0, m1);
    return float(std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2));
}

TEST(HdrErwartung, LinearesLicht) {
    EXPECT_FLOAT_EQ(pq_linear(1.0f, 240.0f), 10000.0f / 240.0f);
    EXPECT_FLOAT_EQ(pq_linear(1.5f, 240.0f), 10000.0f / 240.0f);  // above the signal range: as 1
    EXPECT_EQ(pq_linear(0.0f, 240.0f), 0.0f);
    EXPECT_EQ(pq_linear(-0.2f, 240.0f), 0.0f);
    EXPECT_EQ(pq_linear(NAN, 240.0f), 0.0f);
    EXPECT_NEAR(pq_linear(pq_signal(240.0), 240.0f), 1.0f, 1e-5f);
}

TEST(HdrErwartung, SdrUndEdrAnDenKanten) {
    const Normiert weiss_max = {1.0f, 0.0f, 0.0f};
    const Normiert grau = {0.5f, 0.0f, 0.0f};
    const Normiert schwarz = {0.0f, 0.0f, 0.0f};
    // Neutral chroma gives grey; the signal maximum clips to white on SDR.
    const uint32_t g = pq_sdr_erwartung(grau, 240.0f);
    EXPECT_EQ(g >> 16 & 0xFF, g & 0xFF);
    EXPECT_EQ(g >> 8 & 0xFF, g & 0xFF);
    EXPECT_EQ(pq_sdr_erwartung(weiss_max, 240.0f), 0xFFFFFFu);
    EXPECT_EQ(pq_sdr_erwartung(schwarz, 240.0f), 0u);
    // SDR white is 1.0 on both screens.
    const Normiert sdr_weiss = {pq_signal(240.0), 0.0f, 0.0f};
    EXPECT_EQ(pq_sdr_erwartung(sdr_weiss, 240.0f), 0xFFFFFFu);
    for (float c : pq_edr_erwartung(sdr_weiss, 240.0f, 1000.0f, 2.5f)) EXPECT_NEAR(c, 1.0f, 1e-4f);

    struct Fall {
        Normiert probe;
        float weiss, kopfraum, erwartet;
    } faelle[] = {
        // The curve caps the signal maximum at the headroom ...
        {weiss_max, 240.0f, 2.5f, 2.5f},
        {weiss_max, 240.0f, 3.5f, 3.5f},
        // ... and takes the source peak exactly onto it.
        {{pq_signal(1000.0), 0.0f, 0.0f}, 240.0f, 2.5f, 2.5f},
        {{pq_signal(1000.0), 0.0f, 0.0f}, 100.0f, 3.5f, 3.5f},
        {schwarz, 240.0f, 2.5f, 0.0f},
    };
    for (const auto& f : faelle) {
        const Rgb32 v = pq_edr_erwartung(f.probe, f.weiss, 1000.0f, f.kopfraum);
        for (float c : v) EXPECT_NEAR(c, f.erwartet, 2e-3f) << f.probe[0] << " " << f.weiss << " " << f.kopfraum;
    }
    // The host's brightness (1.0 = 100 nit) shows the same picture brighter.
    EXPECT_GT(pq_edr_erwartung(grau, 100.0f, 1000.0f, 3.5f)[0], pq_edr_erwartung(grau, 240.0f, 1000.0f, 3.5f)[0]);
    // A saturated colour outside Display P3 is cut at 0, not below.
    const Rgb32 rot = pq_edr_erwartung({0.3f, -0.2f, 0.5f}, 240.0f, 1000.0f, 2.5f);
    for (float c : rot) EXPECT_GE(c, 0.0f);
}

TEST(HdrErwartung, Stufe2MitOberflaeche) {
    // A 2 x 1 card picture fitted into the middle of a 6 x 1 target.
    const std::vector<float> karte = {0.2f, 0.4f, 0.6f, 1.0f, 1.0f, 2.0f, 3.0f, 1.0f};
    std::vector<uint32_t> leinwand(6, 0xFF000000u);  // transparent
    leinwand[5] = 0x00FFFFFFu;                        // opaque white
    leinwand[3] = 0xFF010101u;                        // clear, yet with a colour
    const auto v = edr_stufe2_erwartung(karte, 2, 1, Bildrechteck{1, 0, 4, 1}, leinwand, 6, 1);
    ASSERT_EQ(v.size(), 18u);
    // Outside the rectangle the background, sRGB (5, 7, 13) in linear P3.
    EXPECT_FLOAT_EQ(v[0], 0.0016254102f);
    EXPECT_FLOAT_EQ(v[2], 0.003844332f);
    // x = 1 is the first card pixel, x = 4 half way to the (repeated) last.
    EXPECT_FLOAT_EQ(v[3], 0.2f);
    EXPECT_FLOAT_EQ(v[4 * 3 + 1], 2.0f);
    // Opaque white covers even the background: the matrix of white is white.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[5 * 3 + c], 1.0f, 1e-6f);
    // Clear but coloured: the colour is added as it is, not divided by 0.
    EXPECT_NEAR(v[3 * 3], 1.0f + (1.0f / 255.0f) / 12.92f, 1e-6f);
    // x = 2 lies half way between the two card pixels.
    EXPECT_FLOAT_EQ(v[2 * 3 + 0], 0.6f);
    EXPECT_FLOAT_EQ(v[2 * 3 + 2], 1.8f);
}

}  // namespace
}  // namespace vx
