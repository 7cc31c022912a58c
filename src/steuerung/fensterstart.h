// The windowed start after the start-up road's common part: the event
// loop, the relay of second starts, the first-start decision, the start
// target, the host role, and the window loop on the main thread until the
// application quits; then the host engine is quit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/kern/einstellungen.h"
#include "src/kern/einzel.h"
#include "src/kern/start.h"

namespace vx {

struct Geraeteliste;
struct Sitzungsstand;
struct Eingabekanal;

struct Fensterstart {
    std::vector<std::string> argumente;
    Startziel ziel;
    std::optional<ZweitstartEmpfaenger> einzel_anfragen;
    std::shared_ptr<Geraeteliste> geraete;
    std::optional<std::chrono::steady_clock::time_point> id_suche_seit;
    Einstellungen einstellungen;
    Startvorgaben vorgaben;
    std::string sprachwunsch;
    bool versteckt = false;
    bool hintergrund = false;
    // Shared with the connection supervisor; made here (with a supervisor
    // of their own) when the road made none.
    std::shared_ptr<Sitzungsstand> sitzung;
    std::shared_ptr<Eingabekanal> eingabe;
};

// How the window's run ended: the exit status (0 when the loop ended
// normally), and whether work inside the codecs still runs, so that the
// process must end without tearing anything down.
struct Fensterende {
    int status = 0;
    bool ohne_abbau = false;
};
Fensterende fensteranwendung_laufen(Fensterstart start);

}  // namespace vx
