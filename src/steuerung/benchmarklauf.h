// The streaming benchmark from the window: the Benchmark tab's selection,
// start and abort, the run ticked by the loop step, the tab's view of it,
// and applying its recommendation to the current host.
#pragma once

#include <cstdint>
#include <optional>

#include "src/oberflaeche/sitzungsmenue.h"
#include "src/steuerung/app.h"

namespace vx {

// The tab's choice actions (codec, data rate, frame rate, duration, test
// picture) applied to the selection; other tags leave it alone.
void benchmark_wahl_aendern(BenchmarkPlan& wahl, MenueTag tag, int64_t wert);

// Starts a run against the connected host with the tab's selection;
// nothing while one is active.
void benchmark_beginnen(App& app);

// Ends an active run as aborted. With `wiederherstellen` the codec and
// settings of before go back to the host; without (the session is going)
// only this viewer's own record of them is put back, so that the next
// session does not start with a step's settings.
void benchmark_abbrechen(App& app, bool wiederherstellen);

// One loop pass: tells the session whether a run is active (its pictures
// are then shown at once, unpaced) and ticks the run.
void benchmark_pflegen(App& app, Augenblick jetzt);

// What the tab shows of the last run; none before the first.
std::optional<BenchmarkAnsicht> benchmark_ansicht_bauen(const App& app);

}  // namespace vx
