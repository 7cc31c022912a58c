// The encoder side of a stream's start and stop, as far as capture needs
// it: the session for the current codec candidate at the stream size
// (opened before the capture starts), the stream description the viewer
// decodes by, and the encoder state cleared when the viewer left.
//
// The start chooses the candidate (codecsteuerung) and opens its session;
// a switch while the stream runs uses the same pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// The capture tool's `--hdr`: a recording without a viewer stays in HDR10
// when the candidate can do it (a viewer's stream is decided as always).
void aufnahme_hdr_vorgeben(bool an);

// Opens the candidate's session at the stream size with the rates in force;
// a folded candidate gets the doubled picture.
bool sitzung_fuer_kandidat_oeffnen(int kandidat, uint32_t breite, uint32_t hoehe, bool hdr);
// Dissolves the current session once its open pictures came back; false
// when they did not (the session was set aside) or there was none.
bool encoder_sitzung_aufloesen();
// The stream size the viewer decodes (after H.264 fitting); the pointer
// scale follows it.
void stromgroesse_setzen(uint32_t breite, uint32_t hoehe);
// " (nativ WxH, fuer H.264 eingepasst)" while the stream is smaller than
// the display it shows (fitted for H.264), else empty.
std::string stromgroesse_zusatz();
// The width in points of the display the stream shows: set (the pointer
// scale follows at once, logged when it moved) or noted before a stream of
// that display is built (the stream size then sets the scale).
void zeiger_bildschirm_setzen(uint64_t punkte_breite);
void zeiger_bildschirm_vormerken(uint64_t punkte_breite);

// Stream stop after the viewer left (capture queue): held picture, key-frame
// wishes and the session go; a pending fresh session is forgotten.
void strom_anhalten_encoder();

// `AUS_STROMINFO` of the current stream (24 bytes; 29 for a folded one,
// cut to 24 for a viewer that does not unfold).
size_t strominfo_fuellen(uint8_t* aus, bool entfaltet = true);
// Sends `AUS_STROMINFO` to the viewer (under the session lock).
void strominfo_senden();
// The HDR reason the last stream information carried (-1: none yet).
int strominfo_hdr_grund();
// `AUS_CODEC` of the current candidate and colour.
void codecbeschreibung_senden();

}  // namespace vx::host
