// Capture of the chosen display: the stream configuration, the sample
// handler (`Grabber`), the capture queue (samples, frame clock, everything
// that touches the picture path) and the life-cycle queue (start, stop,
// restore), the start of a capture for a display, the reaction to a
// capture that stops on its own, the bounded hand-over of work to the
// capture queue, and keeping the streamed display awake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/capture/bildschirme.h"
#include "plattform/dispatch.h"
#include "plattform/pixelpuffer.h"

namespace vx::plattform {
struct Aufnahmevorgabe;
}

namespace vx::host {

// One-time set-up for the service start and the capture tool: measurement
// switch, configuration, queues, frame-clock timer.
void aufnahme_einrichten(int32_t breite, int32_t hoehe, int32_t bildrate, int32_t mbit);
bool aufnahme_eingerichtet();

// Why the capture itself did not start: the platform's text and code.
struct Startfehler {
    std::string text;
    int32_t code = 0;
};
// Starts capturing a display; blocks until it runs or failed (one log line
// names every failure). With `startfehler` a failed start of the capture
// itself is handed back instead of logged, for the caller's own words.
bool aufnahme_starten(const BildschirmRef& bildschirm, bool neuer_strom, Startfehler* startfehler = nullptr);
// Takes the running capture down (stream detached and stopped, waiting at
// most 5 s); nothing when none runs.
void aufnahme_abbauen();
// For the rest of the process no capture and no encoder session starts
// (the host quits); what runs is not touched.
void aufnahme_schliessen();
void aufnahme_wiederherstellen();
void aufnahme_wiederherstellen_spaeter(std::chrono::milliseconds nach);
// The restore that follows gives the same viewer a new stream (its codec
// and stream description go out again): set when a display switch could
// not start its stream and falls back to the restore; cleared by the
// restore that succeeds and by a new viewer's stream start.
void neuer_strom_vormerken(bool an);
bool neuer_strom_vorgemerkt();

// Runs a block on the capture queue and waits at most 10 s (less when the
// encoder is declared stuck); false when it did not run in time.
bool auf_aufnahme_warten(const char* name, bool spaeter, std::function<void()> block);
// The same for a block that works on a value: `wert` goes to the block and
// comes back when the block ran in time, else nothing. The value lives with
// the block, so one that is still running when the wait gives up ("laeuft
// ohne Warten zu Ende") writes into its own copy, never into the frame of a
// caller that has returned.
template <class T, class F>
std::optional<T> auf_aufnahme_warten_mit(const char* name, T wert, F block) {
    auto geteilt = std::make_shared<T>(std::move(wert));
    if (!auf_aufnahme_warten(name, false, [geteilt, block = std::move(block)]() mutable { block(*geteilt); }))
        return std::nullopt;
    return std::move(*geteilt);
}
// The probe's hand-over: while a probe runs the encoder is stuck by
// definition, so this waits up to 10 s for the capture queue (whose caller
// gives up its hanging call within 250 ms) instead of giving up at once. A
// block that did not start in time never runs.
bool auf_aufnahme_warten_fuer_probe(std::function<void()> block);

void bildschirm_wach_halten(bool wecken);
// Releases the keep-awake; true when it was held.
bool bildschirm_schlafen_lassen();

// The capture colour: the dynamic range a picture is rendered for, its
// colour space and its Y'CbCr matrix.
enum class Dynamikbereich : uint8_t { Sdr, HdrLokal, HdrKanonisch };
enum class Farbraum : uint8_t { Srgb, DisplayP3Pq, Bt2100Pq };
enum class Farbmatrix : uint8_t { Bt709, Bt2020 };
struct Aufnahmefarbe {
    Dynamikbereich dynamik = Dynamikbereich::Sdr;
    Farbraum raum = Farbraum::Srgb;
    Farbmatrix matrix = Farbmatrix::Bt709;
};
// Onto the capture layer: HDR in a PQ colour space gives PQ pictures of its
// primaries (Display P3 or BT.2020) and of the matrix, with the desktop's
// white at the SDR white; anything else gives BT.709 SDR pictures. Local
// and canonical differ only in the display the picture is rendered for
// (this one with its headroom, or a reference HDR display): X11 desktop
// content never goes beyond its white, so both give the same pixels here.
void aufnahme_farbe_setzen(plattform::Aufnahmevorgabe& v, const Aufnahmefarbe& f);
// The colour attachments a picture of these settings carries.
Farbanhang aufnahme_farbanhang(const Aufnahmefarbe& f);

// "%.4s %zux%zu, %@ / %@ / %@" of a picture, "(kein Bild)" for none.
std::string bildbeschreibung(const Pixelpuffer* bild);

// A capture stream is registered.
bool aufnahme_laeuft();
int64_t letztes_lebenszeichen_us();
// The capture tool records (counts as a client like a viewer).
void aufnahmeclient_setzen(bool da);
bool zuschauer_oder_aufnahmeclient();
// The engine-wide fixed-frame-rate setting every capture start copies.
void feste_bildrate_vorgeben(bool an);

// The one-shot reports of the next sample: the format test's, and the
// capture start's first picture (with "HDR10" or "SDR").
void naechstes_bild_melden();
void erstes_bild_melden(const char* encoder);

// Counters of the capture tool's summary.
struct Grabberzahlen {
    std::atomic<int64_t> framesIn{0};
    std::atomic<int64_t> framesSkipped{0};
};
Grabberzahlen& grabber();

// A new frame rate (capture queue): the capture's shortest interval and
// the frame clock follow; false (with the reason) when the capture refused.
bool aufnahme_bildrate_setzen(int32_t bildrate, std::string& fehler);

// The running capture takes another picture format and size (capture
// queue); false with the reason when there is none or it refused. Pictures
// of the old form may still come for a moment.
bool aufnahme_umstellen(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, std::string& fehler);
// The capture's configured picture format, size and colour (PQ: HDR10).
void aufnahme_vorgabe_lesen(uint32_t& format, uint32_t& breite, uint32_t& hoehe, bool& pq);

// The candidate's capture format: '420f' for 3 and 4, else 'xf44'.
uint32_t aufnahmeformat_fuer(int32_t kandidat);
// The running capture's picture format (0: none).
uint32_t aufnahmeformat();

}  // namespace vx::host
