// The three messages that describe the stream to the viewer, as bytes:
// `AUS_STROMINFO` (size, rate, codec, chroma and depth, colour, folding),
// `AUS_CODEC` (the candidate and how its pictures were made) and
// `AUS_EINSTELLUNGEN` (the stream settings in force). All little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "draht/hostmeldungen.h"
#include "host/kodierung/hdr.h"

namespace vx::host {

using draht::STROMINFO_GEFALTET;
using draht::STROMINFO_LAENGE;

struct Strominfo {
    uint32_t breite = 0, hoehe = 0;  // the picture the viewer shows
    int32_t bildrate = 0;            // the engine's nominal rate
    int kandidat = 0;
    HdrInfo hdr;
};
// 24 bytes, 29 for a folded candidate (encoded size = twice the picture).
size_t strominfo_kodieren(const Strominfo& info, uint8_t* aus);

// 8 bytes. `p3_aufnahme`: the HDR capture is Display P3 PQ, which the
// encoder converts to BT.2020.
size_t codecbeschreibung_kodieren(int kandidat, bool hdr10, bool p3_aufnahme, uint8_t* aus);

struct Einstellungsstand {
    uint32_t mbit = 0;
    uint16_t bildrate = 0;
    uint8_t spielmodus = 0, feste_bildrate = 0, ton = 0, datenrate_auto = 0;
};
// 10 bytes.
size_t einstellungsstand_kodieren(const Einstellungsstand& stand, uint8_t* aus);

}  // namespace vx::host
