// The Updates page: whether the program looks for updates and installs them
// by itself, a check at once, installing an update found, and what the
// updater last said. Drawn whole each frame; the controller carries out what
// was clicked.
#pragma once

#include <cstdint>
#include <string>

#include "src/kern/textkennung.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

// Kept by the application; only the controller changes it.
struct UpdateStand {
    std::string version;  // the update found, for "{v}"
    TextKennung status = TextKennung::UpdatesIdle;
    bool installierbar = false;  // offers "Install update"
};

enum class UpdatesAktion : uint8_t {
    Keine = 0,
    Zurueck = 1,
    PruefenUmschalten = 2,
    InstallierenUmschalten = 3,
    JetztPruefen = 4,
    Installieren = 5,
};

// `pruefen` and `automatisch` are the two settings: check for updates and
// install them automatically.
UpdatesAktion updates_seite_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache,
                                     const UpdateStand& stand, bool pruefen, bool automatisch);

}  // namespace vx
