// The serial queues of the host service, made on first use and kept for
// the life of the process. The capture lifecycle queue is in basis/lebenslauf.h.
#pragma once

#include "plattform/dispatch.h"

namespace vx::host {

dispatch::Schlange& zustand_schlange();     // sharing on and off, permission timer
dispatch::Schlange& takt_schlange();        // the 5 s statistics tick
dispatch::Schlange& sperre_schlange();      // screen lock changes and the lock timer

}  // namespace vx::host
