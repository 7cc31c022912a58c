// Set-up and sharing lifecycle of the host engine: the application sets the
// engine up, starts sharing, switches it off and on, pauses it for an update,
// quits it and asks for its state. The engine calls the application only
// through the callbacks of the set-up record.
//
// Results of the refusable calls: 0 done; 1 another host of this user runs;
// 2 already done; 3 not on the main thread; 5 host.key unusable (or the
// output file of the capture options not writable).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The application's set-up record (a null record means all fields zero).
struct AppVorgabe {
    int32_t eingebettet;             // non-zero: the engine runs inside the windowed program
    int32_t argument_anzahl;
    const char* const* argumente;    // the command line
    void (*oeffnen)();               // open the viewer window
    void (*wahl)(int wahl_code, const char* text);  // a choice in the native menu bar
    int (*name_pruefen)(const char* name);          // 0: a valid device name
};

// What the engine hands to the native menu bar.
struct OberflaecheVorgabe {
    void (*dienst_beenden)();
    void (*protokoll)(const char* text);
    int32_t eingebettet;
    int32_t reserviert;
    void (*oeffnen)();
    void (*wahl)(int wahl_code, const char* text);
    int (*name_pruefen)(const char* name);
};

}  // extern "C"

// On the main thread only.
int vx_app_einrichten(const AppVorgabe* vorgabe);
int vx_dienst_starten(const AppVorgabe* vorgabe);
// What the start would do for seconds, made ahead on another thread while
// the main thread goes on: the display to share and the codec probe at its
// frame budget. Blocks until done; the next vx_dienst_starten takes it.
// 0 done; 2 already started; 3 on the main thread; 4 not set up yet
// (before vx_app_einrichten).
int vx_dienst_vorbereiten();

// Sharing off / on, asynchronous; nothing before a start.
void vx_dienst_anhalten();
void vx_dienst_fortsetzen();
int vx_dienst_gestartet();
// Quits the engine; returns when done, at the latest after 3 s.
void vx_dienst_beenden();
// 1 reserve (1 only while no viewer and no connection thread), 0 release
// (always 1).
int vx_dienst_update_pause(int reservieren);

// 1 and the viewer's name while one is connected, else 0 and "".
int vx_zustand_zuschauer(char* puffer, size_t groesse);
int vx_zustand_bildschirmfreigabe();
int vx_zustand_bedienungshilfen();
int vx_zustand_port_belegt();
int vx_zustand_encoder_steht();

// The native menu bar's start (its own part of the engine).
void vx_oberflaeche_starten(const OberflaecheVorgabe* vorgabe);

namespace vx::host {

// The menu bar's quit path; shares the once-only guard with vx_dienst_beenden.
void dienst_beenden_einmal();
// The 5 s tick: throttle summaries, then the stall check while a viewer is
// there (the statistics line and the load report join it with measurement).
void statistik_zeile();

}  // namespace vx::host
