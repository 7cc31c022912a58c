// The connection supervisor: one thread for the life of the process that
// keeps the viewer connected to whatever `verbindungsziel` names. It runs
// one session at a time, judges its outcome (a repeated failure is logged
// once), resets the per-connection state, pauses 2 s and tries again; it
// stops for a target after a lasting failure and after 30 s in which no
// session could be established.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

inline constexpr auto WAECHTER_ZIELTAKT = std::chrono::milliseconds(200);
inline constexpr auto WAECHTER_PAUSE = std::chrono::seconds(2);
inline constexpr auto WAECHTER_BLICK = std::chrono::milliseconds(50);
inline constexpr auto WAECHTER_AUFGEBEN = std::chrono::seconds(30);

struct Geraeteliste;

// What the supervisor keeps across runs.
struct Waechter {
    struct Ausgang {
        Meldung meldung;
        uint64_t bilder = 0;
    };
    std::optional<Ausgang> letzter;
    struct Fehlschlag {
        std::string ziel;
        std::chrono::steady_clock::time_point seit;
    };
    std::optional<Fehlschlag> fehlschlag;

    // One session attempt; sitzung_fuehren in the program, a stand-in in tests.
    std::function<std::optional<Meldung>(const std::string& ziel)> sitzung;
    // The device list to follow a device ID (may be absent).
    std::shared_ptr<Geraeteliste> geraete;
    std::function<std::chrono::steady_clock::time_point()> uhr = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> schlafen;
};

// One cycle: wait for a target, follow a moved device ID, run, judge,
// reset, give-up test and pause. Returns after the pause (or the poll).
void waechter_zyklus(Waechter& w, Sitzungsstand& stand, Eingabekanal& kanal);

// The thread body; returns once waechter_anhalten asked it to, with its
// session ended.
void verbindung_halten(std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Eingabekanal> kanal,
                       std::shared_ptr<Geraeteliste> geraete);

// At the process's end: no session starts any more, a running one ends (its
// target is gone), and the supervisor returns.
void waechter_anhalten(Sitzungsstand& stand);
// Waits up to `frist` until the supervisor has returned; false when it has
// not by then.
bool waechter_abwarten(Sitzungsstand& stand, std::chrono::milliseconds frist);

// Field by field, for the repetition test.
bool meldung_gleich(const Meldung& a, const Meldung& b);

}  // namespace vx
