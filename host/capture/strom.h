// The encoder side of a stream's start and stop, as far as capture needs
// it: the session for the current codec candidate at the stream size
// (opened before the capture starts), the stream description the viewer
// decodes by, and the encoder state cleared when the viewer left.
//
// The codec choice (which candidate a viewer gets, switching it while a
// stream runs) reads and writes `Encoderstand::aktueller_kandidat`; the
// start here takes that candidate as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::host {

// In: the display's stream size and whether the same viewer gets a new
// stream; out: whether the session is ready, whether a viewer is left,
// and the final stream size (fitted for H.264).
struct Stromwahl {
    int32_t breite = 0, hoehe = 0;
    bool neuer_strom = false;
    bool gut = true;
    bool kein_zuschauer = false;
};
// On the capture queue, before the capture starts.
void codecwahl_neuer_strom(Stromwahl& wahl);

// Stream stop after the viewer left (capture queue): held picture, key-frame
// wishes and the session go; a pending fresh session is forgotten.
void strom_anhalten_encoder();

// `AUS_STROMINFO` of the current stream (24 bytes; 29 for a folded one).
size_t strominfo_fuellen(uint8_t* aus);
// Sends `AUS_STROMINFO` to the viewer (under the session lock).
void strominfo_senden();

}  // namespace vx::host
