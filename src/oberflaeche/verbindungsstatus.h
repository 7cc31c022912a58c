// The connection status panel: what the viewer connects to, how far the
// connection has come, a moving bar and Disconnect; shown until the host's
// first picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

struct StatusAngaben {
    std::optional<std::string> meldung;          // the session's status text
    std::optional<std::string> vergleichscode;  // comparison code of the encrypted connection
    uint8_t verbunden = 0;                      // the host has reported its codec
};

// True when Disconnect was clicked.
bool verbindungsstatus_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache, std::string_view ziel,
                                const StatusAngaben& angaben);

}  // namespace vx
