// The start rate a host remembers: while the host runs the automatic data
// rate the loop step keeps the dwell-time list of the rates it reports, and
// stores the rate held longest in that host's settings entry.
#pragma once

#include "src/steuerung/app.h"

namespace vx {

// One loop step: feeds the list and, when due, writes the rate into the
// host's entry (only an existing entry with the automatic data rate, and
// only when the value changed).
void startrate_pflegen(App& app, Augenblick jetzt);

}  // namespace vx
