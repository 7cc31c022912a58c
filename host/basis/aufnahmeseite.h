// What the encoder road needs of the grab, as an interface the grab fills
// in: the encoder road never includes it. The grab enters its side when the
// program starts; a program without the grab keeps the defaults (nothing
// set up, nothing running, no display).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/basis/bildschirm.h"
#include "plattform/ergebnis.h"

namespace vx::host {

// The sound as the data-rate loop counts it against the link: its rate in
// kbit/s with the framing while packets went to the viewer within the last
// second, else 0; and whether the slow-link gate held packets back.
struct Tonlast {
    uint32_t kbit = 0;
    bool gedrosselt = false;
};

struct Aufnahmeseite {
    // The capture is set up (queues, configuration, frame clock).
    bool (*eingerichtet)();
    // A capture stream is registered.
    bool (*laeuft)();
    // The stream is being stopped.
    bool (*haelt_an)();
    // A viewer, an admitted connection or the capture tool wants pictures.
    bool (*zuschauer_oder_aufnahmeclient)();
    // Starts the capture again when it is down and someone wants pictures.
    void (*wiederherstellen)();
    // Whether the next restore gives the same viewer a new stream.
    void (*neuer_strom_vormerken)(bool an);
    // Runs a block on the capture queue for the probe, waiting up to 10 s;
    // false when it did not start in time (it then never runs).
    bool (*warten_fuer_probe)(std::function<void()> block);

    // The displays of the system, or why they cannot be read.
    Ergebnis<Bildschirmliste> (*bildschirme)();
    // The display chosen last (none before the first choice).
    BildschirmRef (*gewaehlter_bildschirm)();
    // The streamed display's ID (0: none).
    uint32_t (*gestreamte_bildschirm_id)();
    // 1 and the display's EDR values when it is known, else 0 and zeros.
    int (*bildschirm_edr)(uint32_t id, double* potentiell, double* aktuell);

    // A new frame rate (capture queue): the capture's shortest interval and
    // the frame clock follow; false with the reason when the capture refused.
    bool (*bildrate_setzen)(int32_t bildrate, std::string& fehler);
    // The fixed-frame-rate setting every capture start copies.
    void (*feste_bildrate_vorgeben)(bool an);
    // The running capture takes another picture format and size (capture
    // queue); false with the reason when there is none or it refused.
    bool (*umstellen)(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, std::string& fehler);
    // The capture's configured picture format, size and colour (PQ: HDR10).
    void (*vorgabe_lesen)(uint32_t& format, uint32_t& breite, uint32_t& hoehe, bool& pq);
    // On the capture queue after a new encoder session: a running test
    // picture follows the stream's new size, format and HDR state.
    void (*testbild_erneuern)();
    // The system sound's load on the link now (host clock, microseconds).
    Tonlast (*tonlast)(int64_t jetzt_us);
};

const Aufnahmeseite& aufnahmeseite();
// Called once by the grab before any thread starts.
void aufnahmeseite_eintragen(const Aufnahmeseite& seite);

}  // namespace vx::host
