// The password and allow dialog over the connection status panel while the
// host asks for access: the password field, the allow request, the
// comparison code, checking, a wrong password and the wait after too many
// attempts. No state: the typed text, caret and show flag are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

struct PasswortAktion {
    enum Tag : int64_t { Keine = 0, Abschicken = 1, Abbrechen = 2, Erbitten = 3, Anzeigen = 4, Schreibmarke = 5 };
    int64_t tag = Keine;
    uint64_t wert = 0;  // the new caret index for Schreibmarke
    bool operator==(const PasswortAktion&) const = default;
};

// `schreibmarke` counts characters; beyond the end means the end. `jetzt`
// is this frame's monotonic time.
PasswortAktion passwortdialog_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache,
                                       const Zugangsfrage& stand, std::string_view passwort, size_t schreibmarke,
                                       bool passwort_zeigen, Zeitpunkt jetzt);

// Whole seconds left until `frist`, rounded up; 0 when absent or past.
uint64_t wartesekunden(const std::optional<Zeitpunkt>& frist, Zeitpunkt jetzt);

}  // namespace vx
