/*
 * Gives lower layers access to the service through one table pointer, which starts at defaults and
 * is replaced by dienstseite_eintragen; the service-mode flag is kept separately.
 */
#include "host/basis/dienstseite.h"

#include <atomic>

#include "host/basis/stau.h"

namespace vx::host {

namespace {

// mit_leitung returns false without running the callback, so callers must not count on its
// results. byte_grenze returns the preset limit rather than 0.
constexpr Dienstseite OHNE_DIENST{
    .generation = [] { return uint64_t(0); },
    .zuschauer_da = [] { return false; },
    .bild_uebergeben = [](std::span<const ByteSpan>, Bilduebergabe&) { return false; },
    .mit_leitung = [](void (*)(Zuschauerleitung&, void*), void*) { return false; },
    .senden = [](uint8_t, const uint8_t*, uint32_t) {},
    .lage_senden = [](bool) {},
    .lage_bestimmen = [](bool) { return Lagepaar{}; },
    .kein_bildschirm_melden = [](bool) {},
    .bildschirm_gesperrt = [] { return false; },
    .zulassung_offen = [] { return false; },
    .stau_pruefen = [](bool*) { return uint8_t(0); },
    .regelsicht = [] { return Regelsicht{}; },
    .gesendete_bytes = [] { return uint64_t(0); },
    .byte_grenze = [] { return BYTE_GRENZE_VORGABE; },
    .menue_auffrischen = [] {},
};

// Set during static initialisation, before any thread reads it.
constinit const Dienstseite* g_dienstseite = &OHNE_DIENST;

// Atomic, unlike the table pointer, so it can be switched while other threads read it.
constinit std::atomic<bool> g_dienstmodus{false};

}  // namespace

const Dienstseite& dienstseite() { return *g_dienstseite; }

// Only the address is kept; seite has to stay alive as long as dienstseite() is used.
void dienstseite_eintragen(const Dienstseite& seite) { g_dienstseite = &seite; }

void dienstmodus_setzen(bool an) { g_dienstmodus.store(an); }
bool dienstmodus() { return g_dienstmodus.load(); }

}  // namespace vx::host
