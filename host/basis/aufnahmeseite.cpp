/*
 * Keeps one pointer to a table of capture functions, which callers reach through aufnahmeseite().
 * Until aufnahmeseite_eintragen replaces it, the pointer leads to defaults, so callers need no
 * null check.
 */
#include "host/basis/aufnahmeseite.h"

namespace vx::host {

namespace {

// Give a new member of Aufnahmeseite an entry here, or its pointer stays null and the first call
// through it crashes. bildrate_setzen reports success without a capture, whereas umstellen fails
// with a reason.
constexpr Aufnahmeseite OHNE_AUFNAHME{
    .eingerichtet = [] { return false; },
    .laeuft = [] { return false; },
    .haelt_an = [] { return false; },
    .zuschauer_oder_aufnahmeclient = [] { return false; },
    .wiederherstellen = [] {},
    .neuer_strom_vormerken = [](bool) {},
    .warten_fuer_probe = [](std::function<void()>) { return false; },
    .bildschirme = []() -> Ergebnis<Bildschirmliste> { return Fehler{"keine Aufnahme im Programm"}; },
    .gewaehlter_bildschirm = []() -> BildschirmRef { return nullptr; },
    .gestreamte_bildschirm_id = []() -> uint32_t { return 0; },
    .bildschirm_edr =
        [](uint32_t, double* potentiell, double* aktuell) {
            // Either pointer may be null when the caller wants only one value.
            if (potentiell) *potentiell = 0;
            if (aktuell) *aktuell = 0;
            return 0;
        },
    .bildrate_setzen = [](int32_t, std::string&) { return true; },
    .feste_bildrate_vorgeben = [](bool) {},
    .umstellen =
        [](uint32_t, uint32_t, uint32_t, bool, std::string& fehler) {
            fehler = "keine laufende Aufnahme";
            return false;
        },
    .vorgabe_lesen =
        [](uint32_t& format, uint32_t& breite, uint32_t& hoehe, bool& pq) {
            format = breite = hoehe = 0;
            pq = false;
        },
    .testbild_erneuern = [] {},
    .tonlast = [](int64_t) { return Tonlast{}; },
};

// Set during static initialisation, before any thread reads it.
constinit const Aufnahmeseite* g_seite = &OHNE_AUFNAHME;

}  // namespace

const Aufnahmeseite& aufnahmeseite() { return *g_seite; }

// Stores the address, not a copy, so seite must outlive every later use.
void aufnahmeseite_eintragen(const Aufnahmeseite& seite) { g_seite = &seite; }

}  // namespace vx::host
