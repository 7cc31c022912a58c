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

// What the first resume knows when it decides whether a start by the login
// item stays in the background (only its symbol) or opens the window.
struct Anmeldestartlage {
    int bewertung = 0;  // 0 an ordinary start, 1 the login item's marker, 2 soon after login with the item on
    bool erststart = false;      // the first start (terms and usage) is pending
    bool engine_laeuft = false;  // the host engine, and with it the symbol, is up
    bool fenster = false;
    bool sitzungsseite = false;
    bool id_suche = false;
    bool ziel_gehalten = false;  // a start target waits for the first start
    bool schon_im_hintergrund = false;
};
bool anmeldestart_im_hintergrund(const Anmeldestartlage& lage);

// The log's name of the rating: "gewoehnlicher Start", ...
const char* anmeldestart_text(int bewertung);

}  // namespace vx
