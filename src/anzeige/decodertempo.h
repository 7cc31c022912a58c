// How fast this computer decodes with each of the viewer's decoders, and
// which of them therefore count as hardware decoders in the decoder list:
// one that decodes a 1920x1080 stream of ordinary screen content within
// the frame budget at 60 pictures/s does, a real hardware decoder always
// does, and when none keeps up the fastest one does. Timed once per
// process, in the background from the program's start, because encoding
// the test streams takes longer than a connect may wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/anzeige/vt_decoder.h"

namespace vx {

// 1000 ms / 60 pictures.
inline constexpr double DECODER_BUDGET_MS = 1000.0 / 60.0;
// A key picture to open the decoder, then the pictures timed.
inline constexpr uint32_t DECODERTEMPO_BILDER = 8;

struct Decodermessung {
    DecoderFaehigkeit decoder;
    bool echte_hardware = false;       // kept without timing
    std::optional<double> ms_je_bild;  // median of the timed pictures
    int bilder = 0;                    // timed pictures behind the median
    std::string fehler;                // why there is no figure
};

enum class Decoderausgang : uint8_t {
    Gemessen,     // the decoders within the budget and the real ones
    Schnellster,  // none kept within the budget: the fastest alone
    Ungemessen,   // no figure at all: every decoder, as without timing
};

struct Decoderrollen {
    std::vector<DecoderFaehigkeit> hardware;
    Decoderausgang ausgang = Decoderausgang::Gemessen;
};

// The hardware decoders for the figures, in the order given.
Decoderrollen decoderrollen(std::span<const Decodermessung> messungen, double budget_ms);

// Times one decoder on this thread: a short stream of the probe picture
// from this machine's encoder, decoded as the viewer decodes. Stops after
// the picture at hand once the timing is ended.
Decodermessung decoder_messen(const DecoderFaehigkeit& decoder);

// The log lines of a timing: one per decoder timed, then the list.
std::vector<std::string> decodertempo_zeilen(std::span<const Decodermessung> messungen, const Decoderrollen& rollen,
                                             double budget_ms);

// Starts the timing of the decoders that open, once per process, on a
// thread of its own; nothing to time when each is real hardware.
void decodertempo_starten();

// How long the end of the program waits for the timing's picture at hand.
inline constexpr std::chrono::milliseconds DECODERTEMPO_ENDFRIST{1500};

// Ends the timing at the process's end: the codecs and the data-parallel
// pool it uses must not be at work while the process tears them down.
// Waits for the picture at hand, at most `frist`: false when the timing is
// still inside a codec call then (one picture can take tens of seconds on
// a loaded machine), and the process must end without tearing anything
// down. The timing cannot be started again.
bool decodertempo_beenden(std::chrono::milliseconds frist = DECODERTEMPO_ENDFRIST);

}  // namespace vx
