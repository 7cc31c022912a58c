// What the encoder road needs of the grab, as an interface the grab fills
// in: the encoder road never includes it. The grab enters its side when the
// program starts; a program without the grab keeps the defaults (nothing
// set up, nothing running).
#pragma once

#include <functional>

namespace vx::host {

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
    // Runs a block on the capture queue for the probe, waiting up to 10 s;
    // false when it did not start in time (it then never runs).
    bool (*warten_fuer_probe)(std::function<void()> block);
};

const Aufnahmeseite& aufnahmeseite();
// Called once by the grab before any thread starts.
void aufnahmeseite_eintragen(const Aufnahmeseite& seite);

}  // namespace vx::host
