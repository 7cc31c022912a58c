// The engine side of the codec choice: the viewer's decoder list kept with
// the session it belongs to, what this machine can encode at a size, the
// automatic and manual choice handed on as a wish, and the switch of codec
// while a stream runs (the old codec comes back when the new one does not
// open). The choice, wish and switch run on the capture queue; the list is
// handed over by the connection and input threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/kodierung/codecwahl.h"
#include "host/kodierung/hdr.h"
#include "plattform/bytes.h"

namespace vx::host {

// ---- the viewer's inputs (any thread) --------------------------------------

// Admission, before capture starts: the list of the viewer being admitted
// (none: it sent no list). The next stream start chooses with it.
void decoderliste_vormerken(const std::optional<DecoderListe>& liste);
// Greeting, under the session lock: the admitted viewer's list now belongs
// to session `generation`; an older session's list and display description
// count as absent from here on.
void decoderliste_binden(uint64_t generation);
// The list of session `generation`, if it has one.
std::optional<DecoderListe> decoderliste_der_sitzung(uint64_t generation);
// The viewer of the current session unfolds folded pictures.
bool zuschauer_entfaltet();

// `IN_CODEC`, `IN_DECODER` and `IN_ANZEIGE` of session `generation` (input
// thread): stored, logged, and the choice queued on the capture queue.
void codecwunsch_eingang(uint64_t generation, uint8_t kandidat);
// Keeps `IN_CODEC` as the pending wish of the session's decoder list (the
// next choice, a stream start among them, takes it); false when no list of
// this session is known.
bool codecwunsch_merken(uint64_t generation, uint8_t kandidat);
void decoderliste_eingang(uint64_t generation, ByteSpan nutzlast);
void anzeige_eingang(uint64_t generation, ByteSpan nutzlast);

// ---- what this machine can encode ------------------------------------------

// 0 or 1: the candidate exists, this machine encodes it, and (folded) the
// doubled picture fits; w or h <= 0 is an unknown size.
int kandidat_nutzbar(int kandidat, int32_t breite, int32_t hoehe);
// One choice over the eight rows at the stream size (H.264 fitted per row).
// `ohne` (>= 0) is left out as if it were not usable.
bool kandidat_waehlen(const DecoderListe& liste, int32_t breite, int32_t hoehe, const CodecLage& lage,
                      CodecErgebnis& aus, int ohne = -1);
// 128 for the host capability word of a viewer that unfolds while a folded
// candidate is there, folding has not failed and its limit is known; else 0.
uint32_t faltung_faehigkeitsbit(bool entfaltet);
// `AUS_KANDIDATEN` for the current viewer (under the session lock).
void kandidatenliste_senden();

// ---- capture queue ----------------------------------------------------------

// The display's stream size before any H.264 fitting (set at stream start).
void anzeigegroesse_setzen(int32_t breite, int32_t hoehe);
int32_t anzeige_breite();
int32_t anzeige_hoehe();
// `breite` x `hoehe` fitted for the candidate: H.264 within its limits (the
// fitting line logged once per distinct size), others unchanged.
void fuer_kandidat_einpassen(int kandidat, int32_t& breite, int32_t& hoehe);

// The HDR reason for a candidate against the current viewer's display (0:
// HDR10 wanted and possible).
int hdr_grund_fuer(int kandidat);

// The candidate a stream start begins with: chosen from the admitted
// viewer's list (or the session's), else kept or back to the start
// candidate.
int startkandidat_bestimmen(int32_t breite, int32_t hoehe);
// The same choice again after the folded candidate `ohne` did not open:
// chosen without it, a folded result (or no list) gives candidate 0; the
// result becomes current, and the automatic choice counts as active only
// when it chose and kept its result.
int startkandidat_ohne(int ohne, int32_t breite, int32_t hoehe);

// Automatic choice now (a list of the current session is needed): sends
// `AUS_CODECWAHL` and hands the chosen candidate to the wish.
void codecwahl_ausfuehren(const char* anlass);
// The same for a newly admitted viewer: its connect-time situation.
void codecwahl_ausfuehren(const char* anlass, bool neuer_zuschauer);
// The choice again when the viewer's situation changed since the last one
// of this session (only for a viewer that unfolds and chose nothing by
// hand); true when that switched the codec.
bool codecwahl_bei_lagewechsel(const char* anlass);
// The folding watcher's threshold in kbit/s for the rate loop: non-zero
// only while an automatically chosen folded candidate runs for a viewer
// that unfolds and the link has not been found too narrow.
uint32_t faltwaechter_schwelle();
// The watcher fired: the link counts as too narrow for this session (logged
// once with `befund`), and the choice runs again.
void leitung_zu_schmal_melden(const std::string& befund);
// After the greeting: the choice for the newly admitted viewer, with or
// without its list.
void codecwahl_neuer_zuschauer();
// Before the greeting of a viewer that does not unfold (capture queue): a
// folded candidate goes back to the start candidate, at once while a stream
// runs, else for the next stream.
void zuschauer_ohne_faltung();
// A wish for a candidate: refused, remembered while a switch runs, or the
// switch.
void codecwunsch_bearbeiten(int kandidat);
// Switch codec (and colour) while a stream runs: the old session goes and
// the capture takes the new form at once; the new session opens in a later
// block on the capture queue, and wishes that come before it are held back
// for the switch's end.
void codec_wechseln(int kandidat, bool hdr);

// Folding failed (first call only): off for the run, and the stream moves
// to an unfolded candidate.
void faltung_abschalten(const std::string& grund);
// A folded stream falls back (capture queue).
void faltung_zurueckfallen(const char* anlass);

// A stream could not start or switch to HDR10: SDR until the situation
// changes.
void hdr_scheitern_merken();

// A session started with another colour than the one before it (capture
// queue): the next colour switch waits 2 s from now.
void farbwechsel_vermerken();

// The HDR decision for the current candidate: a colour switch when the
// wish and the stream differ (at most one per 2 s), else a new stream
// information when its reason changed.
void hdr_entscheidung(const char* anlass);
// The streamed display's HDR flag (stream start).
void host_hdr_setzen(bool hdr);
// A running capture's display read anew with HDR `hdr`: a change is
// logged with `grund` and decided for a connected viewer.
void host_hdr_vergleichen(bool hdr, double edr, const char* grund);
// Life-cycle queue, every 5 s: the streamed display's HDR flag read anew;
// a change is logged and decided for a connected viewer.
void hdr_am_host_pruefen();

}  // namespace vx::host
