/*
 * Computes on the processor what PQ pictures must look like on SDR and EDR screens, as the
 * reference for values read back from the card. A normalised sample is turned into linear light
 * relative to SDR white, then limited by a clip or a tone curve, and only then taken by matrix
 * into the screen's primaries. The second stage starts from a finished stage-1 picture instead of
 * samples and lays background, fitted picture and interface canvas over each other. The functions
 * share constants but no changing state, so they can be called in any order.
 */
#include "src/diagnose/hdrerwartung.h"

#include <algorithm>
#include <cmath>

namespace vx {

namespace {

constexpr double KEHR_M2 = 0.012683313515655966;  // 1 / 78.84375
// C1 equals C3 - C2 + 1, so a full signal of 1 decodes to exactly 1: (1 - C1) / (C2 - C3) is
// 0.1640625 / 0.1640625.
constexpr double C1 = 0.8359375, C2 = 18.8515625, C3 = 18.6875;
constexpr double KEHR_M1 = 6.277394636015326;  // 1 / 0.1593017578125

using Zeilen = std::array<std::array<float, 3>, 3>;
// In this and the next two matrices each row adds up to 1 within rounding, so equal R, G and B
// stay equal and white keeps its level.
constexpr Zeilen BT709_AUS_BT2020 = {{{1.6604910f, -0.58764112f, -0.072849862f},
                                      {-0.12455048f, 1.1328999f, -0.0083494233f},
                                      {-0.018150764f, -0.1005789f, 1.1187297f}}};
constexpr Zeilen P3_AUS_BT2020 = {{{1.3435783f, -0.28217968f, -0.06139858f},
                                   {-0.06529745f, 1.0757879f, -0.010490463f},
                                   {0.002821787f, -0.019598495f, 1.0167767f}}};
constexpr Zeilen P3_AUS_BT709 = {{{0.82246196f, 0.17753804f, 0.0f},
                                  {0.0331942f, 0.9668058f, 0.0f},
                                  {0.017082632f, 0.07239744f, 0.9105199f}}};
// sRGB (5, 7, 13) in linear Display P3.
constexpr Rgb32 HINTERGRUND_LINEAR = {0.0016254102f, 0.0021045383f, 0.003844332f};

Rgb32 mal(const Zeilen& m, const Rgb32& v) {
    Rgb32 r;
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

// Expects chroma centred on 0: a sample (0.5, 0, 0) gives 0.5 in all three channels. The matrix
// works on the encoded values, so PQ is decoded after it, and pq_linear catches sums outside 0 to
// 1.
Rgb32 linear_aus_probe(const Normiert& p, float weiss) {
    const float r = p[0] + 1.4746f * p[2];
    const float g = p[0] - 0.16455314f * p[1] - 0.5713531f * p[2];
    const float b = p[0] + 1.8814f * p[1];
    return {pq_linear(r, weiss), pq_linear(g, weiss), pq_linear(b, weiss)};
}

// Clamps before encoding, so out-of-gamut values from the matrix are allowed. A linear 0.5 encodes
// to about 0.7354 and rounds to 188.
uint32_t srgb_kanal(float c) {
    const double l = std::clamp(double(c), 0.0, 1.0);
    const double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    return uint32_t(std::min<long>(std::lround(v * 255.0), 255));
}

double srgb_dekodieren(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

float pq_linear(float signal, float weiss) {
    // Written as a negation so that NaN also ends as 0.
    if (!(signal > 0.0f)) return 0.0f;
    const double e = std::min(double(signal), 1.0);
    const double p = std::pow(e, KEHR_M2);
    // For tiny signals p lies below C1; without the max, a negative base under a fractional
    // exponent would give NaN.
    const double l = std::pow(std::max(p - C1, 0.0) / (C2 - C3 * p), KEHR_M1);
    // l is a share of 10000 nit. A full signal at a white of 240 gives about 41.67.
    return float(l * 10000.0 / weiss);
}

uint32_t pq_sdr_erwartung(const Normiert& probe, float weiss) {
    Rgb32 l = linear_aus_probe(probe, weiss);
    const float m = std::max({l[0], l[1], l[2]});
    // One factor for all three channels keeps their ratios: (2, 1, 0.5) becomes (1, 0.5, 0.25).
    // Black is left out because it would divide by 0.
    if (m > 0.0f)
        for (float& c : l) c *= std::min(m, 1.0f) / m;
    const Rgb32 s = mal(BT709_AUS_BT2020, l);
    return srgb_kanal(s[0]) << 16 | srgb_kanal(s[1]) << 8 | srgb_kanal(s[2]);
}

Rgb32 pq_edr_erwartung(const Normiert& probe, float weiss, float spitze, float kopfraum) {
    Rgb32 l = linear_aus_probe(probe, weiss);
    const float m = std::max({l[0], l[1], l[2]});
    if (m > 0.0f) {
        float y = m;
        if (m > 1.0f) {
            // x is the light above white, k the room for it on the screen, s the same for the
            // source peak. With white 240, peak 1000 and headroom 2.5, a maximum of 4.1667 makes x
            // equal to s, and the curve gives 1 + k = 2.5. Brighter input is held there by the
            // min.
            const float x = m - 1.0f, k = kopfraum - 1.0f, s = spitze / weiss - 1.0f;
            // Without headroom above SDR white everything above it is white.
            y = k > 0.0f ? std::min(1.0f + x * (1.0f + k * x / (s * s)) / (1.0f + x / k), kopfraum) : 1.0f;
        }
        for (float& c : l) c *= y / m;
    }
    Rgb32 p3 = mal(P3_AUS_BT2020, l);
    // Only the lower end is cut. The headroom limits the BT.2020 values, so a pure red of 2.5
    // still becomes about 3.36 here.
    for (float& c : p3) c = std::max(c, 0.0f);
    return p3;
}

std::vector<float> edr_stufe2_erwartung(std::span<const float> karte, uint32_t w, uint32_t h,
                                        const Bildrechteck& r, std::span<const uint32_t> leinwand, uint32_t zb,
                                        uint32_t zh) {
    std::vector<float> aus(size_t(zb) * zh * 3, 0.0f);
    // Input that is too short gives a black picture of full target size instead of a read past the
    // end.
    if (karte.size() < size_t(w) * h * 4 || leinwand.size() < size_t(zb) * zh) return aus;
    const bool bild = r.breite > 0 && r.hoehe > 0 && w > 0 && h > 0;
    // Source step per target pixel in 16.16 fixed point. A width of 257 on 514 pixels gives 32768,
    // so dx = 3 lands at 98304: pixel 1, fraction 0.5. The division rounds down, which keeps i0
    // and j0 inside the picture.
    const uint32_t schritt_x = bild ? uint32_t((uint64_t(w) << 16) / uint32_t(r.breite)) : 0;
    const uint32_t schritt_y = bild ? uint32_t((uint64_t(h) << 16) / uint32_t(r.hoehe)) : 0;
    auto wert = [&](uint32_t i, uint32_t j, int c) { return karte[(size_t(j) * w + i) * 4 + c]; };
    for (uint32_t y = 0; y < zh; ++y)
        for (uint32_t x = 0; x < zb; ++x) {
            Rgb32 v = HINTERGRUND_LINEAR;
            const int64_t dx = int64_t(x) - r.x, dy = int64_t(y) - r.y;
            if (bild && dx >= 0 && dy >= 0 && dx < r.breite && dy < r.hoehe) {
                const uint64_t sx = uint64_t(dx) * schritt_x, sy = uint64_t(dy) * schritt_y;
                const uint32_t i0 = uint32_t(sx >> 16), j0 = uint32_t(sy >> 16);
                // The last column and row have no neighbour and are blended with themselves.
                const uint32_t i1 = std::min(i0 + 1, w - 1), j1 = std::min(j0 + 1, h - 1);
                const float fx = float(sx & 0xFFFF) / 65536.0f, fy = float(sy & 0xFFFF) / 65536.0f;
                for (int c = 0; c < 3; ++c) {
                    const float oben = std::lerp(wert(i0, j0, c), wert(i1, j0, c), fx);
                    const float unten = std::lerp(wert(i0, j1, c), wert(i1, j1, c), fx);
                    v[c] = std::lerp(oben, unten, fy);
                }
            }
            const uint32_t u = leinwand[size_t(y) * zb + x];
            // The top byte is transparency, not opacity: 0 covers the picture completely, 255 lets
            // it through.
            const float t = float(u >> 24) / 255.0f, a = 1.0f - t;
            const float kanal[3] = {float(u >> 16 & 0xFF) / 255.0f, float(u >> 8 & 0xFF) / 255.0f,
                                    float(u & 0xFF) / 255.0f};
            // The canvas colours are premultiplied in encoded form, so they are divided by a,
            // decoded and weighted again in linear light. The min catches channels that exceed a.
            // Where a is practically 0 the division is skipped and the channel decoded as it is.
            Rgb32 o;
            for (int c = 0; c < 3; ++c)
                o[c] = a <= 0.0019607844f ? float(srgb_dekodieren(kanal[c]))
                                          : a * float(srgb_dekodieren(std::min(kanal[c] / a, 1.0f)));
            const Rgb32 ui = mal(P3_AUS_BT709, o);
            float* z = &aus[(size_t(y) * zb + x) * 3];
            // ui already carries its weight a, so only the picture or background is scaled, by t.
            for (int c = 0; c < 3; ++c) z[c] = v[c] * t + ui[c];
        }
    return aus;
}

}  // namespace vx
