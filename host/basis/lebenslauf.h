// The two queues of the picture path. They sit in the base room because
// the grab, the encoder road and the service all post to them.
#pragma once

#include "plattform/dispatch.h"

namespace vx::host {

// Each is made on first use and kept for the life of the process.

// The capture lifecycle queue: stream start and stop, capture restarts and
// the resolution and display decisions that restart it.
dispatch::Schlange& lebenslauf_schlange();
// The capture queue: samples, frame clock, submission, codec choice and
// switch, HDR decisions, everything that touches the picture path.
dispatch::Schlange& aufnahme_schlange();

}  // namespace vx::host
