// Short HEVC Main 4:4:4 10 test streams from this machine's encoder in the
// hardware role: a synthetic picture (colour blocks over a chroma test
// band) encoded a given number of times, each picture returned as an
// Annex B access unit with the parameter sets in front of every
// random-access picture. Failures are German texts; nothing is logged.
#pragma once

#include <cstdint>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"
#include "plattform/pixelpuffer.h"

namespace vx {

Ergebnis<std::vector<Bytes>> hevc444_encoder_pruefen(uint32_t breite, uint32_t hoehe, uint32_t anzahl, bool hdr);

// The probe's picture, 'xf44': 10-bit codes in the upper bits.
void probebild_zeichnen(Pixelpuffer& bild);

}  // namespace vx
