// Numbers from the other side: one saturating conversion for every place
// that takes the whole part of a peer's float, so NaN, infinities and
// values beyond the target type never reach an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vx {

// The whole part (truncated toward zero), clamped to T's range; NaN gives 0.
template <typename T>
constexpr T ganz_saettigend(double wert) {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(wert)) return 0;
    constexpr double unten = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double oben = static_cast<double>(std::numeric_limits<T>::max());
    if (wert <= unten) return std::numeric_limits<T>::min();
    if (wert >= oben) return std::numeric_limits<T>::max();
    return static_cast<T>(wert);
}

// An integer narrowed to T, clamped to T's range. W must hold every value of
// T (a wider type of the same or no sign, or __int128).
template <typename T, typename W>
constexpr T ganz_begrenzt(W wert) {
    const W unten = static_cast<W>(std::numeric_limits<T>::min());
    const W oben = static_cast<W>(std::numeric_limits<T>::max());
    return static_cast<T>(wert < unten ? unten : wert > oben ? oben : wert);
}

// a - b, or 0 where b is the larger.
constexpr uint64_t minus_sat(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Clamped into [unten, oben]; NaN gives `unten`.
constexpr double begrenzt(double wert, double unten, double oben) {
    if (std::isnan(wert)) return unten;
    return wert < unten ? unten : wert > oben ? oben : wert;
}

}  // namespace vx
