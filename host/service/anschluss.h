// Where the service side of the host engine meets capture and encoding, the
// input channel, file transfer and the menu bar. Those components come
// later; until then each call here does nothing (or reports that nothing
// runs), so a session works without pictures and never pretends to stream.
// When a component arrives it replaces the matching call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include <netinet/in.h>

#include "host/basis/uhr.h"
#include "host/ui/oberflaeche.h"  // vx_ui_vorhanden, vx_ui_zustand_geaendert: defined here until the menu bar comes

namespace vx::host {

struct Verbindung;

// ---- capture and encoding ------------------------------------------------

// The encoder watchdog's verdict, read under the encoder-state lock.
struct Encoderlage {
    bool steht = false;        // declared stuck
    bool probe_offen = false;  // a probe session is pending or running
};
Encoderlage encoder_lage();

// Picture path facts for the host status and the stream stop.
bool aufnahmestrom_laeuft();
bool aufnahmestrom_haelt_an();
int64_t letztes_bild_us();  // host clock; 0 when none came
bool aufnahme_oder_encoder_vorhanden();

// The start display and its stream size; none while no display can be had.
struct Startbildschirm {
    std::string beschreibung;
    int breite = 0, hoehe = 0;
    double hz = 0;
};
std::optional<Startbildschirm> aufnahme_einrichten(int bildrate, int breite_wunsch, int hoehe_wunsch);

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
// Greeting steps of the picture side: before the capabilities (cursor shape,
// `AUS_EINSTELLUNGEN`, `AUS_KANDIDATEN`) and after them (display-mode
// restore, `AUS_BILDSCHIRME`, codec choice for the new viewer).
void begruessung_vor_faehigkeiten();
void begruessung_nach_faehigkeiten();
// Send statistics of the picture output, fed by the stall check.
struct StauEingabe;
void sendestatistik_erfassen(uint32_t unversandt, uint64_t gesamt, int64_t jetzt_us);
void sendestatistik_fuellen(StauEingabe& eingabe);  // bytes per picture, drain rate, progress
bool spielmodus();
// The data-rate controller's stall threshold for (largest step, 0, rate).
int64_t stockt_ab_us(uint64_t schritt, uint64_t reserve, double rate);
// Per-session send statistics start anew (greeting).
void sendestatistik_zuruecksetzen();

// Display names of the 5 s main-queue timer, the check of the streamed
// display's HDR it queues after them, and the reconfiguration hook.
void bildschirmnamen_auffrischen();
void host_hdr_pruefen_einreihen();
void bildschirm_umbau_beobachten();

// ---- input channel, injection ---------------------------------------------

// The input port's handler (owns the socket).
void eingabekanal_bedienen(Verbindung* verbindung, int socket, const sockaddr_in* gegenstelle, void* nutzer);
// The event source for injected events, made once per process.
void eingabequelle_anlegen();
// Releases every key still held for the viewer; how many were released.
int gehaltene_tasten_loslassen();

// What the viewer's input channel hands on to capture and encoding.
// `IN_EINSTELLUNGEN` as read: data rate in Mbit/s, frame rate, switches, and
// the automatic mode's bounds in kbit/s (0 when not sent).
struct Einstellungswunsch {
    uint32_t datenrate_mbit = 0;
    uint16_t bildrate = 0;
    bool spielmodus = false;
    bool feste_bildrate = false;
    bool ton = false;
    bool datenrate_auto = false;
    uint32_t start_kbit = 0;
    uint32_t hoechst_kbit = 0;
};
// Clamps and applies the wish (settings queue).
void einstellungen_zusammenfassen(const Einstellungswunsch& wunsch);
// `IN_CODEC` while capture runs: the codec choice or the codec wish.
void codecwunsch_weiterreichen(uint64_t generation, uint8_t kandidat);
// `IN_TESTBILD` while capture runs.
void testbild_schalten(uint64_t generation, bool an);
// `IN_ANZEIGE`, `IN_DATENRATE`, `IN_DECODER`,
// `IN_AUFLOESUNG`: their readers, log lines and actions.
void aufnahmewunsch_bearbeiten(uint8_t art, uint64_t generation, const uint8_t* nutzlast, uint32_t laenge);
// The viewer announced (or not) that it sends data-rate reports.
void datenrate_berichtet(bool berichtet);
// `IN_DATENRATE` of the viewer of session `generation`.
void datenrate_bericht_nehmen(uint64_t generation, const uint8_t* nutzlast, size_t laenge);

// Test switch for the menu bar's presence (1 present, 0 absent, -1 normal).
void ui_vorhanden_test_setzen(int vorhanden);

}  // namespace vx::host

// ---- file transfer and clipboard -------------------------------------------

#include "host/transfer/empfangen.h"
#include "host/transfer/senden.h"
#include "host/transfer/ablage.h"
