// Sharing of this computer: the host role's record, the engine's argument
// vector built from the program's own, its set-up on the first Resumed,
// and sharing on and off.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx {

struct App;
struct FreigabeStand;

// "vexandrial" and the options the engine reads, in their order.
std::vector<std::string> host_engine_argumente(std::span<const std::string> argumente);
FreigabeStand freigabe_einrichten(std::span<const std::string> argumente, bool wunsch);

// The engine's set-up (once per process, main thread); true when it is up.
bool freigabe_engine_einrichten(App& app);
void freigabe_starten(const std::vector<std::string>& argumente);
bool freigabe_anwenden(FreigabeStand& stand, bool wunsch);
void freigabe_umschalten(App& app);
void dienstname_setzen(const std::optional<std::string>& name);

}  // namespace vx
