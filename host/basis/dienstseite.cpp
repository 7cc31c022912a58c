#include "host/basis/dienstseite.h"

namespace vx::host {

namespace {

constexpr Dienstseite OHNE_DIENST{
    .generation = [] { return uint64_t(0); },
    .zuschauer_da = [] { return false; },
    .bild_uebergeben = [](std::span<const ByteSpan>, Bilduebergabe&) { return false; },
    .lage_senden = [](bool) {},
    .bildschirm_gesperrt = [] { return false; },
};

// Set during static initialisation, before any thread reads it.
constinit const Dienstseite* g_seite = &OHNE_DIENST;

}  // namespace

const Dienstseite& dienstseite() { return *g_seite; }

void dienstseite_eintragen(const Dienstseite& seite) { g_seite = &seite; }

}  // namespace vx::host
