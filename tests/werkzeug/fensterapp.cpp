/*
 * Prepares the X display and the application object for window tests.
 */
#include "tests/werkzeug/fensterapp.h"

#include <cstdlib>

#include "src/oberflaeche/texte.h"

namespace vx::test {

// setenv changes DISPLAY for the whole process and the value stays after the call, so it must be
// set before anlegen runs.
Ergebnis<std::unique_ptr<fensterschale::Schale>> fensterschale_oeffnen(const Xvfb& x) {
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    return fensterschale::Schale::anlegen();
}

std::unique_ptr<App> fensterapp(AnzeigeWahl wahl) {
    auto app = std::make_unique<App>();
    app->sitzung = std::make_shared<Sitzungsstand>();
    app->eingabe = std::make_shared<Eingabekanal>();
    app->geraete = std::make_shared<Geraeteliste>();
    app->ui.sprache = &sprache_waehlen("en");
    app->einstellungen.vollbild = false;
    app->vorgaben.anzeige = static_cast<uint8_t>(wahl);
    return app;
}

}  // namespace vx::test
