// The host's data-rate notice as both halves name it.
#pragma once

#include <cstdint>

namespace vx::draht {

// Where the automatic data rate stands, one byte on the wire: the fast ramp
// after a start or a large drop; steady (or not running); stepped up or
// lowered within the last 4 s; at the ceiling; at the smallest rate; waiting
// after a disturbance the viewer reported.
enum class Datenratelage : uint8_t {
    Schnellstart = 0,
    Haelt = 1,
    Steigt = 2,
    Sinkt = 3,
    AnDerObergrenze = 4,
    AmBoden = 5,
    Wartet = 6,
};

}  // namespace vx::draht
