// The host engine of a test program: one per process, started on first use
// on the main thread with its own data folder and a free port pair.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testzuschauer.h"

namespace vx::test {

struct Motor {
    std::filesystem::path heim;   // HOME
    std::filesystem::path daten;  // the data folder
    uint16_t port = 0;            // video port P
    std::string passwort;
};

// Starts the engine when it does not run yet (from the main thread).
Motor& motor();

// The environment for a child process with its own home.
std::map<std::string, std::string> kind_umgebung(const std::filesystem::path& heim);

// The host log (host-protokoll.txt) of a data folder.
std::string hostprotokoll(const std::filesystem::path& daten);
// Waits until the host log holds the text; false after `frist`.
bool protokoll_warten(const std::string& text, std::chrono::milliseconds frist = std::chrono::seconds(5));
// How often the text occurs in the host log.
int protokoll_zaehlen(const std::string& text);

// A viewer admitted by the password: after the greeting's "VXH1",
// `AUS_STROMINFO` and `AUS_FAEHIGKEITEN` (fatal failures otherwise).
void mit_passwort_zulassen(Testzuschauer& z, uint16_t port, const std::string& passwort);
// Its two halves: up to `ZUGANG_NOETIG`, and from the proof to the greeting.
void zugangsphase_erreichen(Testzuschauer& z, uint16_t port);
void passwort_beweisen(Testzuschauer& z, const std::string& passwort);

// The engine sends a clipboard text to its viewers.
void ablage_senden(std::string_view text);

}  // namespace vx::test
