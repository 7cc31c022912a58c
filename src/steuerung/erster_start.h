// The first start: terms of use and the usage choice, before anything
// connects or shares. The wizard's pages are drawn by the interface.
#pragma once

#include <cstdint>

#include "plattform/fensterschale.h"
#include "src/oberflaeche/erststart_seite.h"

namespace vx {

struct App;

// The stored usage: unset, full use of both roles, client only.
inline constexpr uint8_t NUTZUNG_UNGESETZT = 255, NUTZUNG_VOLL = 0, NUTZUNG_NUR_CLIENT = 2;

void bedingungen_annehmen(App& app, ErststartAktion aktion);
void erststart_taste(App& app, const fensterschale::Taste& taste);
// Ends the first start; 255 keeps the stored usage.
void nutzung_setzen(App& app, uint8_t wert);
void nur_client_waehlen(App& app);

// Sharing waits for the first start unless the command line asked to serve.
bool freigabe_wartet_auf_erststart(const App& app);

}  // namespace vx
