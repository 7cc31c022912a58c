// The encoder probe after an alarm: a small session of 640x360 for the
// current candidate encodes one grey picture. When it comes back in time
// and the session completes, the stuck state is cleared and the next
// picture opens a fresh session; otherwise no new session in this run.
// A probe session that does not finish cleanly is never touched again.
#pragma once

#include <cstdint>

namespace vx::host {

// The waiting side, on the probe queue.
void encoder_probe();
// On the capture queue after a successful probe.
void frische_sitzung_vormerken();
// Test switch: the probe's picture never comes back.
void probe_haenger_setzen(bool an);

}  // namespace vx::host
