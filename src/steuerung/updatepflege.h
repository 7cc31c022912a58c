// The application's side of the updater guard: setting it up at start, the
// loop step's bookkeeping, and what the Updates page's buttons ask of it.
#pragma once

#include <chrono>

namespace vx {

struct App;

// The guard over this build's backend with the application's idle check.
void updates_einrichten(App& app);
// One pass of the loop step; does something at most every 0.5 s.
void updates_pflegen(App& app, std::chrono::steady_clock::time_point jetzt);
// The two settings changed on the Updates page: to the updater once it runs.
void updates_einstellungen_weitergeben(App& app);
// "Check now" and "Install update": start the updater when needed and ask
// it to check; the page then says what the updater does, or that there is
// none.
void updates_jetzt_pruefen(App& app);

}  // namespace vx
