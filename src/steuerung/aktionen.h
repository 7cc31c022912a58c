// GUI action dispatch: what the drawn interface reports as clicked in one
// frame, carried out right after the frame in a fixed order of panels.
#pragma once

#include <string>

#include "src/oberflaeche/seitenrahmen.h"

namespace vx {

struct App;

void aktion_ausfuehren(App& app, OberflaechenAktionen aktionen);

// Actions of pages this build does not have yet: they log what was asked.
void noch_nicht_gebaut(const std::string& was);

}  // namespace vx
