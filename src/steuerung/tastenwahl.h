// The current host's keyboard options (system keys to the host, Ctrl/Cmd
// swap, keyboard type) as the Shortcuts tab changes them, and the recorder
// of a new emergency-exit shortcut.
#pragma once

#include <cstdint>
#include <optional>

#include "src/kern/einstellungen.h"

namespace vx {

struct App;
namespace fensterschale {
struct Taste;
}

// The emergency exit as the tap compares it: modifier bits << 16 | usage;
// the default without a stored one.
uint32_t tastenkuerzel(const std::optional<Notausgang>& gespeichert);

// The App's options into the tap (system keys) and the input channel
// (swap and layout, automatic meaning this computer's keyboard).
void tastatur_anwenden(App& app);

// One option of the current host, applied and logged.
void systemtasten_setzen(App& app, bool an);
void strg_cmd_tauschen_setzen(App& app, bool an);
void tastatur_setzen(App& app, uint8_t typ);

// The menu's button: starts or stops waiting for a new shortcut.
void notausgang_aufnahme_umschalten(App& app);

// A key pressed while a new shortcut is awaited: taken (with Ctrl or Alt,
// not with the Super key), ending the recording with Esc alone, or ignored.
void notausgang_aufnehmen(App& app, const fensterschale::Taste& t);

}  // namespace vx
