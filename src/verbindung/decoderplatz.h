// The session's decoder slot: which decoder is built for the stream, how its
// start is announced and recorded in the session state, and when a decoder
// that takes access units without giving pictures counts as stalled.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plattform/ergebnis.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {

struct Sitzungsstand;

inline constexpr uint8_t DECODERART_HARDWARE = 4;
inline constexpr uint8_t DECODERART_SOFTWARE = 5;
inline constexpr uint8_t DECODERWAHL_SOFTWARE = 1;

struct DecoderPlatz {
    uint8_t art = DECODERART_HARDWARE;
    std::unique_ptr<VtDecoder> decoder;
    std::optional<std::string> anlass;  // why it replaced another
    std::optional<std::chrono::steady_clock::time_point> marke;
    std::string codec_text;             // "h264" or "hevc"
    uint32_t zugefuehrt = 0;
    uint32_t ohne_bild = 0;
    bool bild_gekommen = false;
    bool erstes_gemeldet = false;
    uint8_t voll444 = 2;                // 2 not reported yet
    uint8_t fehlerfolge = 0;
    uint8_t wandelfehler = 0;
    uint32_t wandelformat = 0;          // the pixel format of the last failed conversion
};

// The name of a decoder kind as the interface and the logs show it.
std::string decoderart_name(uint8_t art);

// A new decoder for the codec and the 4:4:4 flag under the user's choice.
Ergebnis<DecoderPlatz> decoder_vorgabe(bool h264, uint8_t voll444, uint8_t wahl);
// The processor decoder that replaces a failing one, with the reason.
Ergebnis<DecoderPlatz> softwaredecoder_waehlen(bool h264, uint8_t voll444, std::string anlass);

// Logs the decoder and records it in the session state (takes the lock).
void decoder_wechseln(Sitzungsstand& stand, const DecoderPlatz& platz, uint8_t wahl);

// A hardware decoder that took 30 or more units without a picture over
// 1.5 s or more.
bool decoderfehler_genug(const DecoderPlatz& platz, std::chrono::steady_clock::time_point jetzt);

// Whether the running decoder satisfies the choice; whether a reported 4:4:4
// flag needs a new decoder.
bool decoderwahl_erfuellt(uint8_t wahl, const DecoderPlatz& platz);
bool decoder_neu_noetig(const DecoderPlatz& platz, uint8_t voll444);

}  // namespace vx
