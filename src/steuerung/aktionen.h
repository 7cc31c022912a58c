// GUI action dispatch: what the drawn interface reports as clicked in one
// frame, carried out right after the frame in a fixed order of panels.
#pragma once

#include <string>

#include "src/oberflaeche/seitenrahmen.h"

namespace vx {

struct App;

void aktion_ausfuehren(App& app, OberflaechenAktionen aktionen);

// The prevent-sleep switch of the home page and the menu bar: flips the
// setting, saves it, applies it and refreshes the menu bar.
void ruhe_verhindern_umschalten(App& app);

// The start-at-login switch of the home page and the menu: logs the state
// last shown and toggles the login item.
void anmeldung_umschalten(App& app);

// Actions of pages this build does not have yet: they log what was asked.
void noch_nicht_gebaut(const std::string& was);

}  // namespace vx
