// The serial queues of the host service, made on first use and kept for
// the life of the process.
#pragma once

#include "plattform/dispatch.h"

namespace vx::host {

dispatch::Schlange& zustand_schlange();     // sharing on and off, permission timer
dispatch::Schlange& takt_schlange();        // the 5 s statistics tick
dispatch::Schlange& sperre_schlange();      // screen lock changes and the lock timer
dispatch::Schlange& lebenslauf_schlange();  // capture lifecycle: stream start and stop

}  // namespace vx::host
