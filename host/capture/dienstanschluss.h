// What the service asks of capture and encoding: the start display at the
// service start, capture when a viewer is admitted, the stream stop when it
// left, the stream description of the greeting, the display list after it,
// the viewer's wishes from the input channel, and watching the display
// configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/basis/bildschirm.h"

namespace vx::host {

// Picture path facts for the host status and the stream stop.
bool aufnahmestrom_laeuft();
bool aufnahmestrom_haelt_an();
int64_t letztes_bild_us();  // host clock; 0 when none came
bool aufnahme_oder_encoder_vorhanden();

// The start display and its stream size; none while no display can be had.
struct Startbildschirm {
    std::string beschreibung;
    std::string groesse;  // the display's own size, as the log writes it
    int breite = 0, hoehe = 0;  // the stream's
    double hz = 0;
    std::optional<std::string> wunsch;  // the display wish from bildschirm.txt
};
// What of the service start takes seconds: the display to share and the
// codec probe at its frame budget (once per process; a second caller waits
// for the first), with the stream size. Made on the capture life-cycle
// queue ahead of the start, or by the start itself.
struct Startprobe {
    BildschirmRef bildschirm;  // none while no display can be had
    int32_t breite = 0, hoehe = 0;
};
Startprobe startprobe_machen(int bildrate, int breite_wunsch, int hoehe_wunsch);
// Capture set up for the probe's display and stream size.
std::optional<Startbildschirm> aufnahme_einrichten(int bildrate, const Startprobe& probe);
// At the engine's set-up, sharing on or off: a display mode a crashed run
// left set (its note aufloesung.txt) goes back, and the note goes.
void aufloesung_beim_einrichten();

// Capture start when a viewer is admitted; true when capture runs.
bool aufnahme_beim_verbinden();
// Capture again 3 s from now (and every 3 s) after a failed start.
void aufnahme_spaeter_erneut();
// Releases the display-sleep and user-activity assertions; true when the
// display-sleep assertion was held.
bool bildschirm_schlaf_erlauben();
// Stops stream and encoder (waits at most 5 s); true when the test picture
// was on.
bool strom_und_encoder_anhalten();
// The host quits: from now on no stream or encoder session starts; the
// running ones stop (on the life-cycle queue, behind any start queued
// before).
void strom_beim_beenden_anhalten();
// Display mode back to the user's: now (waiting up to 2 s for it), now on
// the calling thread (the host quits), or 2 s later when still nobody
// watches.
void anzeigemodus_wiederherstellen(const char* grund);
void anzeigemodus_hier_wiederherstellen(const char* grund);
void anzeigemodus_spaeter_wiederherstellen();

// The session's stream settings restart (data rate, key picture, audio
// format, test picture); true when the test picture was on.
bool sitzung_neu_einstellen_aufnahme(uint64_t generation);
// `AUS_STROMINFO` as the capture side describes the stream (24 or 29 bytes).
size_t strominfo_bauen(uint8_t* aus, bool entfaltet);
// The codec rule for a viewer that does not unfold, run on the capture
// queue and waited for (before its greeting).
void codecregel_ohne_faltung();
// Greeting steps of the picture side: before the capabilities (cursor shape,
// `AUS_EINSTELLUNGEN`, `AUS_KANDIDATEN`) and after them (display-mode
// restore, `AUS_BILDSCHIRME`, codec choice for the new viewer).
void begruessung_vor_faehigkeiten();
void begruessung_nach_faehigkeiten();

// Display names of the 5 s main-queue timer, read on the life-cycle queue
// ahead of the check of the streamed display's HDR the timer queues next.
void bildschirmnamen_auffrischen();
void host_hdr_pruefen_einreihen();
// The display configuration's notifications, from the service's start
// to its quit: the names are refreshed at once, and the display is chosen
// again once the configuration has been still for 300 ms.
void bildschirm_umbau_beobachten();
void bildschirm_umbau_beenden();

// `IN_CODEC` while capture runs: the codec choice or the codec wish.
void codecwunsch_weiterreichen(uint64_t generation, uint8_t kandidat);
// `IN_CODEC` while capture is not running: only kept for the stream start.
void codecwunsch_vormerken(uint64_t generation, uint8_t kandidat);
// `IN_ANZEIGE`, `IN_DATENRATE`, `IN_DECODER`,
// `IN_AUFLOESUNG`: their readers, log lines and actions.
void aufnahmewunsch_bearbeiten(uint8_t art, uint64_t generation, const uint8_t* nutzlast, uint32_t laenge);

}  // namespace vx::host
