// Short test streams from this machine's encoders in the hardware role,
// each picture returned as an Annex B access unit with the parameter sets
// in front of every random-access picture: HEVC Main 4:4:4 10 of a
// synthetic picture (colour blocks over a chroma test band) encoded a
// given number of times, and streams of the ordinary screen content of
// plattform/probebild.h in any codec. Failures are German texts; nothing
// is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"
#include "plattform/pixelpuffer.h"

namespace vx {

Ergebnis<std::vector<Bytes>> hevc444_encoder_pruefen(uint32_t breite, uint32_t hoehe, uint32_t anzahl, bool hdr);

// A stream's codec type, profile constant and input picture format.
struct Probestromart {
    uint32_t codec = 0;
    const char* profilname = "";
    uint32_t format = 0;
};
// The data rate of the screen-content streams, as a stream's default.
inline constexpr uint32_t PROBESTROM_KBIT = 150000;

// The screen-content probe picture's first `anzahl` steps at 1920x1080,
// encoded as a 60 pictures/s stream is (no reordering, no delay, the
// first picture a key picture). `aufhoeren`, asked before each picture,
// stops it early with an error.
Ergebnis<std::vector<Bytes>> probestrom_kodieren(const Probestromart& art, uint32_t anzahl,
                                                 const std::function<bool()>& aufhoeren = {});

// The probe's picture, 'xf44': 10-bit codes in the upper bits.
void probebild_zeichnen(Pixelpuffer& bild);

}  // namespace vx
