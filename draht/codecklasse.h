// The codec class both halves name a stream, a candidate and a decoder by:
// one byte on the wire (the stream description, the decoder list).
#pragma once

#include <cstdint>
#include <string_view>

#include "plattform/ergebnis.h"

namespace vx::draht {

enum class Codecklasse : uint8_t { Hevc = 1, H264 = 2, Av1 = 3 };

constexpr uint8_t codecklasse_byte(Codecklasse k) { return uint8_t(k); }
// The class of a wire byte; any other value is an error that names it.
Ergebnis<Codecklasse> codecklasse_lesen(uint8_t byte);
// "HEVC", "H.264" or "AV1".
const char* codecklasse_name(Codecklasse k);
// The class a candidate's name stands for: "H.264 ..." and "AV1 ..." by
// their beginning, every other name HEVC.
Codecklasse codecklasse_des_namens(std::string_view name);

}  // namespace vx::draht
