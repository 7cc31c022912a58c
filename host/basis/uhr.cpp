/*
 * Reads the steady clock, so changes to the wall clock never move stamps.
 */
#include "host/basis/uhr.h"

#include <chrono>

namespace vx::host {

int64_t hostzeit_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vx::host
