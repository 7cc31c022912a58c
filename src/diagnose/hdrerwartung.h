// The HDR stages' own expectations, computed from the normalised samples of
// a PQ picture in double precision where the standards' curves are, and
// independent of the presenter's shaders and the processor's PQ path.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "src/anzeige/gl_anzeige.h"
#include "src/diagnose/testbild.h"

namespace vx {

using Rgb32 = std::array<float, 3>;

// One R'G'B' channel of PQ as linear light relative to SDR white W (nit).
float pq_linear(float signal, float weiss);

// The SDR screen: hue-preserving clip at SDR white, BT.709, sRGB, as
// 0x00RRGGBB.
uint32_t pq_sdr_erwartung(const Normiert& probe, float weiss);

// The EDR screen: the tone curve takes the source peak P onto the headroom
// hd; extended linear Display P3, 1.0 = SDR white, never below 0.
Rgb32 pq_edr_erwartung(const Normiert& probe, float weiss, float spitze, float kopfraum);

// Stage 2 on an EDR target: the card's stage-1 values (R, G, B, A per
// pixel, w x h) fitted bilinearly into `rechteck`, the background outside,
// and the interface canvas (0xTTRRGGBB, premultiplied) composed in linear
// light. R, G, B per target pixel.
std::vector<float> edr_stufe2_erwartung(std::span<const float> karte, uint32_t w, uint32_t h,
                                        const Bildrechteck& rechteck, std::span<const uint32_t> leinwand,
                                        uint32_t ziel_breite, uint32_t ziel_hoehe);

}  // namespace vx
