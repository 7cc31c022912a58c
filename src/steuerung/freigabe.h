// Sharing of this computer: the host role's record, the engine's argument
// vector built from the program's own, its set-up on the first Resumed,
// and sharing on and off.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/vx_host.h"

namespace vx {

struct App;
struct FreigabeStand;

// The engine's set-up record for an argument vector, with the menu bar's
// callbacks; it keeps the C strings it points to (an entry with a NUL byte
// becomes empty).
class EngineVorgabe {
public:
    explicit EngineVorgabe(const std::vector<std::string>& argumente);
    const AppVorgabe& vorgabe() const { return vorgabe_; }

private:
    std::vector<std::string> texte_;
    std::vector<const char*> zeiger_;
    AppVorgabe vorgabe_{};
};

// "vexandrial" and the options the engine reads, in their order.
std::vector<std::string> host_engine_argumente(std::span<const std::string> argumente);
FreigabeStand freigabe_einrichten(std::span<const std::string> argumente, bool wunsch);

// The engine's set-up (once per process, main thread); true when it is up.
bool freigabe_engine_einrichten(App& app);
void freigabe_starten(const std::vector<std::string>& argumente);
// The engine's start made ready on a thread of its own (the display to
// share and the codec probe take seconds), so that the window goes on
// drawing and answering; the loop step starts sharing once it is done.
// Nothing while one is at work.
void freigabe_vorbereiten(FreigabeStand& stand);
// The loop step: a preparation that is done starts sharing, when it is
// still wished.
void freigabe_vorbereitung_pruefen(App& app);
bool freigabe_anwenden(FreigabeStand& stand, bool wunsch);
void freigabe_umschalten(App& app);
void dienstname_setzen(const std::optional<std::string>& name);

}  // namespace vx
