// The test picture in the running stream: switched on and off by the
// viewer (`IN_TESTBILD`), made anew for the stream's new size, format and
// colour after a codec switch, and ended when another viewer takes over.
#pragma once

#include <cstdint>

namespace vx::host {

// The input channel's `IN_TESTBILD` while capture runs: queued on the
// capture queue; on only while the session `generation` is still the
// current one, with the stream's size, '420f' for a 4:2:0 candidate and
// 'xf44' otherwise, and the stream's HDR state.
void testbild_schalten(uint64_t generation, bool an);

// On the capture queue, after a new encoder session: a running test picture
// follows the stream's new size, format and HDR state.
void testbild_erneuern();

// Ends a running test picture (the flag now, the loop on the capture
// queue); whether it was on.
bool testbild_beenden();

}  // namespace vx::host
