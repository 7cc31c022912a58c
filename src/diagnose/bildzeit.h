// The frame-time probe: can the presenter take a 2560 x 1440 picture
// through stage 1 and stage 2 at 120 pictures a second? Here the
// evaluation of its time lists.
#pragma once

#include <vector>

namespace vx {

// Mean, 99th percentile and maximum of a list of times.
struct Zeitauswertung {
    double mittel = 0, perzentil99 = 0, hoechstens = 0;
};

// Sorts in the total order of doubles (negative zero before positive zero,
// NaN at the ends), sums from the smallest up; the percentile is the value
// at index ceil(99 n / 100) - 1.
Zeitauswertung zeiten_auswerten(std::vector<double> zeiten);

}  // namespace vx
