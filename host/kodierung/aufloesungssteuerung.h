// Resolution control in the running host: the viewer's wish for its own
// screen size, the display mode switched for it (the original noted in
// `aufloesung.txt` first), the report to the viewer, the way back when the
// viewer leaves, sends no wish or the host stops, and the way back at the
// next start after a crash. Mode work runs on the lifecycle queue, the
// restore at quit on the quitting thread.
#pragma once

#include <cstdint>

#include "plattform/bytes.h"

namespace vx::host {

// `IN_AUFLOESUNG` of session `generation` (input thread): read, logged,
// kept, and the decision queued.
void aufloesungswunsch_eingang(uint64_t generation, ByteSpan nutzlast);
// Decide, act and report for the chosen display (lifecycle queue).
void aufloesung_entscheiden(uint64_t generation, const char* anlass);
// A viewer was admitted: 5 s later its session gets the original mode
// back unless it sent a wish.
void aufloesung_ohne_wunsch_planen(uint64_t generation);
// The last viewer left: 2 s later the original mode, if still nobody
// watches.
void aufloesung_ohne_zuschauer_planen();
// Back to the original mode now (sharing off): queued behind the stream's
// stop on the lifecycle queue, waited for up to 2 s.
void aufloesung_zurueckstellen(const char* anlass);
// Back to the original mode on the calling thread (the host quits): after
// a mode change the lifecycle queue may be restarting capture for longer
// than the process lives, and a mode set through RandR outlives it.
void aufloesung_hier_zurueckstellen(const char* anlass);
// At the service start: a note left by a run that did not end puts its
// display back.
void aufloesung_nach_absturz();

}  // namespace vx::host
