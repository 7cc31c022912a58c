// Event handling: every window event and every posted `AppEreignis` reaches
// the application here, on the main thread, one at a time.
#pragma once

#include "plattform/fensterschale.h"
#include "src/steuerung/ereignisse.h"

namespace vx {

struct App;

void ereignis_behandeln(App& app, const fensterschale::Ereignis& ereignis);
void benutzerereignis_behandeln(App& app, AppEreignis ereignis);
// The loop's first start (and any later resume): engine set-up once, then
// the window unless the start is hidden.
void fortgesetzt(App& app);

}  // namespace vx
