// The capture lifecycle queue: stream start and stop, capture restarts and
// the resolution and display decisions that restart it. It sits in the base
// room because the grab, the encoder road and the service all post to it.
#pragma once

#include "plattform/dispatch.h"

namespace vx::host {

// Made on first use and kept for the life of the process.
dispatch::Schlange& lebenslauf_schlange();

}  // namespace vx::host
