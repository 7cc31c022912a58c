// Processor colour conversion of a decoded picture into 32-bit pixels
// 0x00RRGGBB: integer arithmetic per row, rows spread over the data-parallel
// pool, bit for bit the graphics card's conversion for SDR pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {

struct RgbBild {
    std::vector<uint32_t> pixel;  // row after row, no padding
    uint32_t breite = 0;
    uint32_t hoehe = 0;
};

// The facts of an accepted decoder output format.
struct Ebenenformat {
    uint8_t unterabgetastet = 0;
    uint8_t verschraenkt = 1;
    uint8_t begrenzt = 0;
    uint8_t bits = 8;
};
std::optional<Ebenenformat> ebenenformat(uint32_t format);

// The stream's HDR values, when its information carried an HDR block.
struct StromHdrWerte {
    uint16_t weiss = 0;          // SDR white of the host, nit
    uint16_t mastering_max = 0;  // nit
    uint16_t max_cll = 0;        // nit
};

Ergebnis<RgbBild> to_rgb(const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr = std::nullopt);

}  // namespace vx
