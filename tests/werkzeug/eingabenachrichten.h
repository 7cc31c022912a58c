#pragma once
// Payloads of viewer messages as tests write them by hand, for messages the
// viewer's own code sends only through its input channel.

#include <cstdint>
#include <string>

#include "plattform/bytes.h"

namespace vx::test {

// Two f32 values: `IN_ZEIGER` (x, y in 0..1), `IN_BEWEGUNG` (dx, dy) and
// `IN_ROLLEN` (horizontal, vertical).
inline Bytes f32_paar(float a, float b) {
    Bytes n;
    ByteSchreiber s(n);
    s.f32le(a);
    s.f32le(b);
    return n;
}

// `IN_BILDSCHIRM`: the identifier with its length in front; empty for the
// automatic choice.
inline Bytes bildschirmwunsch(const std::string& kennung) {
    Bytes n;
    ByteSchreiber s(n);
    s.u8(static_cast<uint8_t>(kennung.size()));
    s.text(kennung);
    return n;
}

}  // namespace vx::test
