// The numbers and curves that every HDR10 path shares: PQ constants, the
// hue-preserving tone curve, the sRGB curves, the primaries matrices, and
// the processor's PQ pixel with its two lookup tables. The shader source of
// the presenter is generated from the same f32 constants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::hdr {

inline constexpr float PQ_M1 = 0.1593017578125f;
inline constexpr float PQ_M2 = 78.84375f;
inline constexpr float PQ_C1 = 0.8359375f;
inline constexpr float PQ_C2 = 18.8515625f;
inline constexpr float PQ_C3 = 18.6875f;
inline constexpr float PQ_SPITZE_NIT = 10000.0f;
inline constexpr float KNIE = 1.0f;

using Zeile3 = std::array<float, 3>;
// Linear BT.709 to linear Display P3, D65.
inline constexpr Zeile3 P3_AUS_709_R = {0.82246196f, 0.17753804f, 0.0f};
inline constexpr Zeile3 P3_AUS_709_G = {0.033194199f, 0.96680582f, 0.0f};
inline constexpr Zeile3 P3_AUS_709_B = {0.017082632f, 0.072397441f, 0.9105199f};

// Y'CbCr to R'G'B' of BT.2020 (Cr->R, Cb->G, Cr->G, Cb->B) and linear
// BT.2020 to BT.709, as the processor's PQ path uses them.
inline constexpr float YCC2020_CR_R = 1.4746f;
inline constexpr float YCC2020_CB_G = 0.164553136f;
inline constexpr float YCC2020_CR_G = 0.571353078f;
inline constexpr float YCC2020_CB_B = 1.8814f;
inline constexpr std::array<Zeile3, 3> BT709_AUS_2020 = {{
    {1.66049099f, -0.58764112f, -0.0728498623f},
    {-0.124550477f, 1.13289988f, -0.0083494233f},
    {-0.0181507636f, -0.100578897f, 1.11872971f},
}};

// Source white (nit), source peak relative to it, target headroom.
struct HdrVorgabe {
    float weiss = 203.0f;
    float hs = 1000.0f / 203.0f;
    float hd = 1.0f;
};

struct HdrTabellen {
    std::vector<float> pq;           // 4097 entries, nit of signal i / 4096
    std::array<float, 255> schwellen;  // smallest linear value of code i + 1
};

// Built once, on first use; concurrent first users wait for it.
const HdrTabellen& pq_tabellen();

// PQ signal (clamped to 0..1) to nit, in double precision.
double pq_eotf(double signal);
float abbilden(float m, float hs, float hd);
std::array<float, 3> rgb_abbilden(std::array<float, 3> rgb, float hs, float hd);
float srgb_oetf(float l);
float srgb_eotf(float v);

// The 8-bit code of a linear value: how many thresholds are at or below it.
uint8_t srgb_kodieren(const HdrTabellen& t, float linear);

// One PQ pixel on the processor from 10-bit codes: 0x00RRGGBB of the tone-
// mapped BT.709 sRGB result. `kehr_weiss` is 1 / weiss, computed once per
// row; `hd` is the target headroom already limited to 1.
uint32_t pq_pixel(const HdrTabellen& t, int32_t y, int32_t cb, int32_t cr, bool begrenzt, float kehr_weiss, float hs,
                  float hd);

// The shader lines of the constants above, shortest decimals that read back
// as the same f32, always with a decimal point.
std::string shader_konstanten();
// Shortest decimal of an f32 that reads back as the same value, with a
// decimal point ("10000.0", "1.0").
std::string f32_text(float wert);

}  // namespace vx::hdr
