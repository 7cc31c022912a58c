// The start-up road: reads the command line once, chooses exactly one mode
// and runs it. Modes and services of other subsystems come in through
// `Startdienste`; one this build lacks ends its branch with a one-line
// message on standard error and status 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/kern/einstellungen.h"
#include "src/kern/einzel.h"
#include "src/kern/start.h"

namespace vx {

struct Weiterleitung;

inline constexpr const char* VX_FASSUNG = "0.1";

struct Geraeteliste;
struct Sitzungsstand;
struct Eingabekanal;

// Everything the road has gathered when it hands over to the console
// session or the window.
struct Startstand {
    std::vector<std::string> argumente;
    Startziel ziel;
    bool kopflos = false;
    std::optional<std::string> passwort;
    bool hintergrund = false;
    // The single instance: the listener while this process is the first
    // instance, or why there is none.
    std::unique_ptr<EinzelServer> einzel_server;
    std::optional<ZweitstartEmpfaenger> einzel_anfragen;
    std::optional<std::string> einzel_fehler;
    std::shared_ptr<Geraeteliste> geraete;
    // The viewer's session state and input channel, made with the threads.
    std::shared_ptr<Sitzungsstand> sitzung;
    std::shared_ptr<Eingabekanal> eingabe;
    std::shared_ptr<Weiterleitung> weiterleitung;  // the clipboard forwarder
    // When a device ID is still to be found through discovery (windowed).
    std::optional<std::chrono::steady_clock::time_point> id_suche_seit;
    std::string eingabe_adresse;
    uint8_t tastaturtyp = 0;  // 0 ANSI, 1 ISO, 2 JIS
    Einstellungen einstellungen;
    uint32_t tastenkuerzel = 0;
    Startvorgaben vorgaben;
    HostTabellen host_tabellen;
    std::string sprachwunsch;  // stored language or the environment's
    bool versteckt = false;
    // The window's run left work inside the codecs (a sharing start still
    // being made ready): the end tears nothing down.
    bool codecs_in_arbeit = false;
};

// Services of the other subsystems, in the order the road calls them.
struct Startdienste {
    // The capture tool with its argument vector ("vexandrial" first); -1
    // when the arguments are no capture-tool command line.
    std::function<int(int argc, char** argv)> werkzeug;
    std::function<int()> menueleiste_selbsttest;
    std::function<int()> ruhe_selbsttest;
    std::function<int()> anzeige_selbsttest;
    std::function<int(const std::string& adresse)> noisetest;  // the exit status
    std::function<int(Argumente argumente)> decodertest;  // the exit status
    std::function<int()> decoderliste;                    // the exit status
    std::function<bool(const std::string& ordner)> anzeigetest;
    // The screenshot mode; the exit status.
    std::function<int(const Bildschuss& schuss, std::FILE* aus, std::FILE* fehler)> bildschuss;
    // Remembered hosts: clean-up of interrupted writes, one-time migration.
    std::function<void()> hosts_vorbereiten;
    // Starts the discovery listener on the map (UDP 9003).
    std::function<void(std::shared_ptr<Geraeteliste> liste)> erkennung_starten;
    // 0 ANSI, 1 ISO, 2 JIS.
    std::function<uint8_t()> tastaturtyp_lesen;
    // Starts the threads; a failure text ends the process.
    std::function<std::optional<std::string>(Startstand& stand)> faeden_starten;
    std::function<int(Startstand& stand)> konsolensitzung;
    // False when no usable font was found.
    std::function<bool()> schriften_pruefen;
    // Event loop, first start, host role, updater and window; returns when the application quits.
    std::function<int(Startstand& stand)> fenster;
};

// The services this build has.
Startdienste startdienste_dieses_builds();

// The whole road; returns the exit status.
int programm_starten(int argc, const char* const* argv, const Startdienste& dienste,
                     std::FILE* aus = stdout, std::FILE* fehler = stderr);

// The emergency-exit shortcut as the keyboard capture reads it: modifier
// bits in bits 16 to 19, the key usage below; Ctrl+Option+Escape when none
// is stored.
uint32_t tastenkuerzel_bauen(const std::optional<Notausgang>& notausgang);

// Looks a device ID up in hosts.txt and, in headless mode, in discovery for
// at most `frist`. False (after printing the failure) when a headless start
// found it nowhere.
bool startziel_aufloesen(Startstand& stand, std::chrono::milliseconds frist, std::FILE* aus);

}  // namespace vx
