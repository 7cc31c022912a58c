// The frame-time probe: can the presenter take a 2560 x 1440 picture
// through stage 1 and stage 2 at 120 pictures a second? Here the
// evaluation of its time lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "src/anzeige/gl_anzeige.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

// Mean, 99th percentile and maximum of a list of times.
struct Zeitauswertung {
    double mittel = 0, perzentil99 = 0, hoechstens = 0;
};

// Sorts in the total order of doubles (negative zero before positive zero,
// NaN at the ends), sums from the smallest up; the percentile is the value
// at index ceil(99 n / 100) - 1.
Zeitauswertung zeiten_auswerten(std::vector<double> zeiten);

// What the probe feeds and where it draws: SDR pictures into an 8-bit
// target, PQ pictures onto an SDR target, or onto an EDR target of
// headroom 4.
enum class Bildzeitmodus : uint8_t { PqNachSdr = 0, PqNachEdr = 1, Sdr = 2 };

// One measurement on the presenter's thread (about 2 s of pacing plus the
// card's backlog); prints its lines and a verdict, returns nothing.
void bildzeit_messen(GlAnzeige& anzeige, Oberflaeche& oberflaeche, Bildzeitmodus modus, std::FILE* aus);

}  // namespace vx
