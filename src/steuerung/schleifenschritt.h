// The loop step: everything the application does each time the window loop
// is about to wait, in a fixed order, ending with when the loop wakes next.
#pragma once

#include <chrono>
#include <optional>

namespace vx {

struct App;

// When the loop should wake next; none when the loop is to end.
std::optional<std::chrono::steady_clock::time_point> schleifenschritt(App& app);

// On the session page: a session whose target the supervisor cleared ends
// here (`trennen`), keeping its last notice for the home page.
void sitzungsziel_pruefen(App& app);

}  // namespace vx
