// The host clock: one monotonic time base for every time stamp of the host.
#pragma once

#include <cstdint>

namespace vx::host {

// The host clock in microseconds (monotonic), used by every time stamp.
int64_t hostzeit_us();

// The host clock as an unsigned count, for sums with unsigned deadlines.
inline uint64_t jetzt_us() { return uint64_t(hostzeit_us()); }

}  // namespace vx::host
