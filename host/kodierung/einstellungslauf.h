// The viewer's stream settings reaching the encoder, and the automatic data
// rate running against the link. The settings queue
// (local.vexandrial.einstellungen) coalesces `IN_EINSTELLUNGEN`, applies it
// at most once a second, starts and stops the controller and runs its
// 250 ms loop; a decided rate goes to the running encoder session on the
// capture queue at its next rest point. The controller itself is used only
// under the data-rate lock (after the session lock, never before it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/kodierung/einstellungsbuendel.h"

namespace vx::host {

// Whether the automatic data rate runs now (any thread).
bool datenrate_automatisch();
// The settings in force (any thread).
Einstellungswerte einstellungen_in_kraft();
// The viewer of session `generation` sent settings and they were applied.
bool einstellungen_der_sitzung(uint64_t generation);

// Before a session opens (capture queue): sets the controller's ceiling for
// the candidate, size and frame rate, and gives the rate the session opens
// with: the controller's target while it runs, else `kbit`.
uint32_t datenrate_vor_sitzung(int32_t kandidat, uint32_t breite, uint32_t hoehe, int32_t bildrate, uint32_t kbit);
// A fresh session opened: the controller sees a disturbance and starts its
// evaluation anew.
void datenrate_neue_sitzung();

// Feeding from the picture path; each does nothing unless the automatic
// rate runs. `wartend` is what the socket still holds, `leitung_bytes_s`
// the measured drain rate (0 unknown). Called under the session lock.
void datenrate_bild_gesendet(uint64_t bytes, bool schluessel, bool wiederholt, uint64_t wartend,
                             double leitung_bytes_s);
// A picture dropped for congestion; `stockt`: the line stalls.
void datenrate_stau(bool stockt);
// A file-transfer message sent to the viewer (payload and head): the link
// carries it besides the pictures, and no up-step comes while files go.
void datenrate_datei(uint64_t bytes);
// `IN_DATENRATE` of the viewer of session `generation`.
void datenrate_bericht_nehmen(uint64_t generation, const uint8_t* nutzlast, size_t laenge);
// An unasked key picture came from session `sitzung` right after a rate
// change: while the watch armed by that change runs, the automatic rate is
// switched off for this viewer.
void unverlangtes_schluesselbild(uint64_t sitzung);

// When a rate the controller decided may go to the running session: not
// before 2 s after the session last got a rate (0: never), and not before
// 1 s after the last application of the viewer's settings (0: none).
uint64_t rate_frei_ab(uint64_t jetzt, uint64_t letzte_sitzungsrate, uint64_t letzte_anwendung);

// A new viewer's session: the controller is reset and the running session
// gets the rate in force again. Safe under the session lock (queues work).
void datenrate_neu_beginnen();

// `AUS_EINSTELLUNGEN` with the settings in force (the greeting).
void einstellungsstand_senden();

// `AUS_DATENRATE` to a viewer that understands it (capability 0x20 of the
// current input channel). Takes the session lock.
void datenrate_meldung_senden();

// Clamps and applies the viewer's wish (settings queue).
void einstellungen_zusammenfassen(const Einstellungswunsch& wunsch);
// The viewer announced (or not) that it sends data-rate reports.
void datenrate_berichtet(bool berichtet);
bool spielmodus();
// The data-rate controller's stall threshold for (largest step, 0, rate).
int64_t stockt_ab_us(uint64_t schritt, uint64_t reserve, double rate);

}  // namespace vx::host
