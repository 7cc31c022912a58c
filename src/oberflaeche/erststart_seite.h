// The first-start wizard: the terms page (the terms document in German or
// English, accept or decline and quit) and the usage page. Drawn whole each
// frame from the wizard's state, which also caches the broken lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/kern/erststart.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

struct Terminzeile {
    std::string text;
    bool ueberschrift = false;
};

// The controller's stand-ins carry the same names until they give way to
// these; the inner namespace keeps the two apart at link time.
namespace seiten {
// Kept by the application while the wizard runs.
struct Erststartstand {
    ErststartSeite seite = ErststartSeite::Bedingungen;
    bool deutsch = false;
    bool nutzung_bekannt = false;  // only the terms changed since the usage was chosen
    std::optional<std::vector<Terminzeile>> zeilen;
    int32_t zeilen_breite = 0;
    bool zeilen_deutsch = false;
    int64_t versatz = 0;
    uint64_t sichtbar = 1;
    uint64_t gesamt = 0;
};
}  // namespace seiten
using seiten::Erststartstand;

enum class ErststartAktion : uint8_t {
    Keine = 0,
    Annehmen = 1,
    Ablehnen = 2,
    Sprachwechsel = 3,
    NurClient = 6,
    VolleNutzung = 7,  // this computer both controls others and can be shared
};

ErststartAktion erststart_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache, Erststartstand& stand);

// Scrolls by n lines within 0 .. max(gesamt - sichtbar, 0).
void bedingungen_blaettern(Erststartstand& stand, int64_t n);

// Whether a source line of the terms is a heading: the document's first
// line, or one starting with one or two digits and ". ".
bool ist_ueberschrift(std::string_view zeile, bool erste);

}  // namespace vx
