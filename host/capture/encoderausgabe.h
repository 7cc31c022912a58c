// The output callback of every compression session the host opens: the
// bookkeeping of Encoderstand that the watchdog and the session's
// completion rely on (pictures open, last output, rest point, failed
// outputs, late outputs of sessions left behind).
//
// Turning a good picture into AUS_BILDINFO / AUS_BILD and sending it to the
// viewer is not in this build yet; pictures end here after the bookkeeping.
#pragma once

#include <cstdint>

#include "plattform/kompression.h"

namespace vx::host {

void encoder_rueckruf(uint64_t sitzungs_refcon, uint64_t bild_refcon, int32_t status, uint32_t infoflags,
                      const Kodierprobe* probe);

// Whether the current session is watched (a viewer, a stream that is not
// stopping, an unlocked screen). Without the service's stream state every
// session counts as watched.
bool encoder_bewacht();

}  // namespace vx::host
