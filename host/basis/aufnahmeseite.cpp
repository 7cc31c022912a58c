#include "host/basis/aufnahmeseite.h"

namespace vx::host {

namespace {

constexpr Aufnahmeseite OHNE_AUFNAHME{
    .eingerichtet = [] { return false; },
    .laeuft = [] { return false; },
    .haelt_an = [] { return false; },
    .zuschauer_oder_aufnahmeclient = [] { return false; },
    .wiederherstellen = [] {},
    .warten_fuer_probe = [](std::function<void()>) { return false; },
};

// Set during static initialisation, before any thread reads it.
constinit const Aufnahmeseite* g_seite = &OHNE_AUFNAHME;

}  // namespace

const Aufnahmeseite& aufnahmeseite() { return *g_seite; }

void aufnahmeseite_eintragen(const Aufnahmeseite& seite) { g_seite = &seite; }

}  // namespace vx::host
