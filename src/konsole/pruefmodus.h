// The console test session ("--headless"): the viewer without a window. It
// connects through the same supervisor and session driver as the windowed
// application, answers the access request with the console password, sends
// the scripted wishes and probes on the input channel, and prints what
// happens: found hosts, collected log lines and every 3 s the status line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "src/kern/start.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

struct Geraeteliste;

struct Pruefvorgabe {
    Startziel ziel;
    std::optional<std::string> passwort;
    uint8_t decoderwahl = 0;
    std::shared_ptr<Sitzungsstand> stand;
    std::shared_ptr<Geraeteliste> geraete;
    std::shared_ptr<Eingabekanal> kanal;
    std::vector<std::string> argumente;
    std::FILE* aus = stdout;
};

// Runs until one of its end conditions; returns the exit status.
int pruefmodus_laufen(const Pruefvorgabe& v);

// The text of the host's settings in force: "None" or "Some((25, 60, ...))".
std::string hostwerte_text(const std::optional<Hostwerte>& w);

// One key probe ("--taste-danach"): the macOS key code pressed and released,
// inside Alt when asked, each through the held-key books. The caller holds
// the channel's lock.
void tastenprobe_senden(Eingabekanal& kanal, uint16_t taste, bool alt);

// The codec wish of "--codec" once the channel is up; the line to print.
// The caller holds the channel's lock, not the session state's.
std::string codecwunsch_konsole(Sitzungsstand& stand, Eingabekanal& kanal, uint8_t nummer);

// Whether the console benchmark may start on this session: it is connected
// and the host has reported a codec list that is not empty, its stream, its
// settings in force and its load. The caller holds the lock.
bool benchmark_bereit(const Sitzungsstand& s);

}  // namespace vx
