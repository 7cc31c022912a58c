// The report of the window's screen to the host: its dynamic range
// (`IN_ANZEIGE`, once per session or when it changes) and the size and
// refresh rate of its monitor, which the host may adapt its resolution to
// (`IN_AUFLOESUNG`, the first of a session at once, later changes at most
// every 2 s). Each report also looks at the session's colour path: its
// turn to HDR on both sides is logged and starts the HDR panel, and its
// way back out is logged.
#pragma once

#include "src/steuerung/app.h"

namespace vx {

// One loop step; `erzwungen` reports at once (a new session, a changed
// wish), otherwise the screen is looked at every 2 s or when the window's
// size changed.
void aufloesung_melden(App& app, bool erzwungen, Augenblick jetzt);

// The session's colour path, read under the session lock, with whether
// the window's display shows HDR now (see `hdr_lage`).
HdrLage hdr_stand_lesen(App& app);

}  // namespace vx
