// Where the viewer's file transfer and clipboard plug into the session and
// the start-up: the receive loop's hooks, and the threads started once.
#pragma once

#include <memory>

#include "src/dateien/zwischenablage.h"
#include "src/verbindung/empfang.h"

namespace vx {

// The receive loop's file, clipboard and channel hooks.
void dateidienste_eintragen(Empfangsdienste& dienste, std::shared_ptr<Sitzungsstand> stand,
                            std::shared_ptr<Eingabekanal> kanal);

// Start-up: the clipboard consumer, watcher and forwarder, and the staging
// clean-up. The forwarder is returned for the window's copy actions.
std::shared_ptr<Weiterleitung> dateien_starten(std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Eingabekanal> kanal);

}  // namespace vx
