// Unfolding of folded pictures: a 4:4:4 picture of W x H carried in a
// 4:2:0 frame of 2W x 2H (each luma sample in a 2 x 2 block, the chroma
// pairs 1:1) back into three planes, and their conversion to RGB.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "plattform/ergebnis.h"
#include "src/anzeige/farbumrechnung.h"

namespace vx {

// Three planes of W x H samples (rows without padding): luma, Cb, Cr;
// 16-bit samples carry their value in the upper bits.
struct Ebenenbild {
    std::vector<uint8_t> luma, cb, cr;
    Ebenenformat format;  // 4:4:4, separate planes
    Farbwort farbe = 0;
    uint32_t breite = 0;
    uint32_t hoehe = 0;
};

Ergebnis<Ebenenbild> zurueckfalten(const Ebenenansicht& bild, Farbwort farbe);
Ergebnis<Ebenenbild> zurueckfalten(const DecoderBild& bild);

Ergebnis<RgbBild> gefaltet_to_rgb(const Ebenenansicht& bild, Farbwort farbe,
                                  const std::optional<StromHdrWerte>& hdr = std::nullopt);
Ergebnis<RgbBild> gefaltet_to_rgb(const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr = std::nullopt);
// The same into `ziel`, reusing its memory; untouched on failure.
Status gefaltet_to_rgb_in(RgbBild& ziel, const Ebenenansicht& bild, Farbwort farbe,
                          const std::optional<StromHdrWerte>& hdr = std::nullopt);
Status gefaltet_to_rgb_in(RgbBild& ziel, const DecoderBild& bild,
                          const std::optional<StromHdrWerte>& hdr = std::nullopt);

}  // namespace vx
