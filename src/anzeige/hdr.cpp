/*
 * Converts 10-bit PQ pixels with BT.2020 colour to 8-bit sRGB on the processor and writes the HDR
 * constants as shader text. pq_pixel runs the path: YCbCr to PQ RGB, table lookup to linear light,
 * scaling to SDR white, tone mapping by the brightest channel, BT.709 matrix, then a threshold
 * search for each byte. The tables it takes are built once by pq_tabellen and only read
 * afterwards.
 */
#include "src/anzeige/hdr.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vx::hdr {

namespace {

HdrTabellen tabellen_bauen() {
    HdrTabellen t;
    t.pq.resize(4097);
    for (int i = 0; i < 4096; ++i) t.pq[size_t(i)] = float(pq_eotf(double(i) / 4096.0));
    // Closes the last interval, so interpolation may read entry i + 1 even for i = 4095.
    t.pq[4096] = 10000.0f;
    for (int i = 0; i < 255; ++i) {
        // Threshold i is the linear value halfway between codes i and i + 1, which makes the
        // search round to the nearest code.
        double v = (double(i) + 0.5) / 255.0;
        t.schwellen[size_t(i)] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return t;
}

std::string zeile_text(const char* name, const Zeile3& z) {
    return std::string("const vec3 ") + name + " = vec3(" + f32_text(z[0]) + ", " + f32_text(z[1]) + ", " +
           f32_text(z[2]) + ");\n";
}

}  // namespace

const HdrTabellen& pq_tabellen() {
    static const HdrTabellen t = tabellen_bauen();
    return t;
}

// PQ signal to nits. Input at or below 0 gives 0, and input above 1 is held at 10000.
double pq_eotf(double e) {
    e = std::min(e, 1.0);
    double p = e > 0 ? std::pow(e, 0.012683313515655966) : 0.0;
    double n = std::max(p - double(PQ_C1), 0.0);
    double d = double(PQ_C2) - double(PQ_C3) * p;
    return std::pow(n / d, 6.277394636015326) * 10000.0;
}

// Unchanged up to KNIE, then a shoulder that starts with slope 1 and takes hs exactly to hd: at e
// = s the term becomes e * d / s = d. The two early returns guarantee d > 0 and s > 0 for the
// divisions.
float abbilden(float m, float hs, float hd) {
    if (hs <= hd) return std::min(m, hd);
    float d = hd - KNIE;
    if (d <= 0) return std::min(m, hd);
    if (m <= KNIE) return m;
    float e = m - KNIE, s = hs - KNIE;
    return std::min(KNIE + e * (1.0f + (d * e) / (s * s)) / (1.0f + e / d), hd);
}

std::array<float, 3> rgb_abbilden(std::array<float, 3> c, float hs, float hd) {
    float m = std::max({c[0], c[1], c[2]});
    // Black would divide by zero below.
    if (!(m > 0)) return c;
    float f = abbilden(m, hs, hd) / m;
    return {c[0] * f, c[1] * f, c[2] * f};
}

float srgb_oetf(float l) {
    l = std::clamp(l, 0.0f, 1.0f);
    return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
}

float srgb_eotf(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// The result is the number of thresholds not above v. Negative values from the matrix therefore
// give 0, and anything from s[254] upwards gives 255.
uint8_t srgb_kodieren(const HdrTabellen& t, float v) {
    const auto& s = t.schwellen;
    int start = s[127] > v ? 0 : 127;
    // The steps add up to 127, so start never passes 254.
    for (int schritt = 64; schritt > 0; schritt >>= 1)
        if (!(s[size_t(start + schritt)] > v)) start += schritt;
    if (!(s[size_t(start)] > v)) start += 1;
    return uint8_t(start);
}

uint32_t pq_pixel(const HdrTabellen& t, int32_t cy, int32_t ccb, int32_t ccr, bool begrenzt, float kehr_weiss,
                  float hs, float hd) {
    float y, cb, cr;
    if (begrenzt) {
        y = float(cy - 64) / 876.0f;
        cb = float(ccb - 512) / 896.0f;
        cr = float(ccr - 512) / 896.0f;
    } else {
        y = float(cy) / 1023.0f;
        cb = float(ccb - 512) / 1023.0f;
        cr = float(ccr - 512) / 1023.0f;
    }
    std::array<float, 3> e = {y + YCC2020_CR_R * cr, (y + (-YCC2020_CB_G) * cb) + (-YCC2020_CR_G) * cr,
                              y + YCC2020_CB_B * cb};
    std::array<float, 3> rel;
    for (size_t k = 0; k < 3; ++k) {
        float pos = e[k] > 0 ? std::min(e[k], 1.0f) * 4096.0f : 0.0f;
        // Full signal gives pos 4096; i stays 4095 with fraction 1, which yields exactly entry
        // 4096.
        int i = std::min(int(pos), 4095);
        float l = t.pq[size_t(i)] + (pos - float(i)) * (t.pq[size_t(i) + 1] - t.pq[size_t(i)]);
        rel[k] = kehr_weiss * l;
    }
    rel = rgb_abbilden(rel, hs, hd);
    uint32_t aus = 0;
    for (size_t k = 0; k < 3; ++k) {
        const Zeile3& m = BT709_AUS_2020[k];
        float v = (m[0] * rel[0] + m[1] * rel[1]) + m[2] * rel[2];
        aus = aus << 8 | srgb_kodieren(t, v);
    }
    return aus;
}

std::string f32_text(float wert) {
    char puffer[64];
    auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, wert, std::chars_format::fixed);
    std::string s = fehler == std::errc() ? std::string(puffer, ende) : "0.0";
    // A whole number such as 203 would otherwise read as an integer literal in the shader.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string shader_konstanten() {
    std::string s = "// ---------- HDR: Zahlen aus dem HDR-Modul ----------\n";
    const std::pair<const char*, float> zahlen[] = {{"PQ_M1", PQ_M1}, {"PQ_M2", PQ_M2},
                                                    {"PQ_C1", PQ_C1}, {"PQ_C2", PQ_C2},
                                                    {"PQ_C3", PQ_C3}, {"PQ_SPITZE_NIT", PQ_SPITZE_NIT},
                                                    {"KNIE", KNIE}};
    for (const auto& [name, wert] : zahlen) s += std::string("const float ") + name + " = " + f32_text(wert) + ";\n";
    s += zeile_text("P3_AUS_709_R", P3_AUS_709_R);
    s += zeile_text("P3_AUS_709_G", P3_AUS_709_G);
    s += zeile_text("P3_AUS_709_B", P3_AUS_709_B);
    return s;
}

}  // namespace vx::hdr
