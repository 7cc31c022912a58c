// The current host's keyboard options (system keys to the host, Ctrl/Cmd
// swap, keyboard type) as the Shortcuts tab changes them, the tab's host
// keys (lock, screenshot, Ctrl+Alt+Del), and the recorder of a new
// emergency-exit shortcut.
#pragma once

#include <cstdint>
#include <optional>

#include "src/kern/einstellungen.h"
#include "src/verbindung/tasten.h"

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

// The current host's stored options into the App and applied: system keys
// on, no swap and the automatic type for a host without an entry or while
// no host is current. Runs whenever the session's host changes.
void tastatur_laden(App& app);

// Whether the current host's options come from its own settings entry
// rather than the defaults.
bool tastenwahl_gespeichert(const App& app);

// One option of the current host, applied, logged and stored in the host's
// entry: an existing one, or a new one once the host has told its stream
// settings. Without either the option holds for this session only.
void systemtasten_setzen(App& app, bool an);
void strg_cmd_tauschen_setzen(App& app, bool an);
void tastatur_setzen(App& app, uint8_t typ);

// The host keys of the Shortcuts tab, on the session page only. Each one
// that acts closes the menu and ends a running benchmark as aborted, since
// the host's screen is about to change under the measurement.
// Lock a Mac host with Control+Command+Q; another host: nothing.
void mac_sperren(App& app);
// The screenshot key (Print with Control), when the host announced it.
void drucktaste_senden(App& app);
// Lock a Windows host or send it Ctrl+Alt+Del, when it takes the command;
// logged either way.
void tastenbefehl_senden(App& app, Tastenmodus modus);

// The menu's button: starts or stops waiting for a new shortcut.
void notausgang_aufnahme_umschalten(App& app);

// A key pressed while a new shortcut is awaited: taken (with Ctrl or Alt,
// not with the Super key), ending the recording with Esc alone, or ignored.
void notausgang_aufnehmen(App& app, const fensterschale::Taste& t);

}  // namespace vx
