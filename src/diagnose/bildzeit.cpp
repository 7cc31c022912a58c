#include "src/diagnose/bildzeit.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace vx {

namespace {

// A key whose unsigned order is the IEEE 754 total order of the doubles.
uint64_t gesamtordnung(double d) {
    const uint64_t b = std::bit_cast<uint64_t>(d);
    return b >> 63 ? ~b : b | (uint64_t(1) << 63);
}

}  // namespace

Zeitauswertung zeiten_auswerten(std::vector<double> zeiten) {
    const size_t n = zeiten.size();
    if (n == 0) return {};
    std::sort(zeiten.begin(), zeiten.end(),
              [](double a, double b) { return gesamtordnung(a) < gesamtordnung(b); });
    double summe = 0;
    for (double z : zeiten) summe += z;
    const size_t index = (99 * n + 99) / 100 - 1;
    return {summe / double(n), zeiten[index], zeiten.back()};
}

}  // namespace vx
