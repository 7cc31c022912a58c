// The reasons the codec choice message carries, as both halves write them in
// their logs and status lines.
#pragma once

namespace vx::draht {

inline constexpr int CODECWAHL_GRUENDE = 13;

// The reason's text; "unbekannter Grund" outside 0..12.
const char* codecwahl_grund_text(int grund);

}  // namespace vx::draht
