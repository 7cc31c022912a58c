// The displays of the X server, read through XRandR: every connected output
// that shows a picture (has a CRTC), with its place on the root window, its
// current mode's size and refresh rate, the size of its preferred mode and
// what its EDID says (manufacturer, product, serial number, monitor name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"

namespace vx::plattform {

struct Anzeige {
    uint32_t id = 0;              // the RandR output
    std::string ausgang;          // the output's own name ("DP-1", "screen")
    std::string name;             // the monitor name of the EDID; empty without one
    uint32_t hersteller = 0;      // EDID bytes 8-9 (big-endian manufacturer code)
    uint32_t modell = 0;          // EDID bytes 10-11 (little-endian product code)
    uint32_t seriennummer = 0;    // EDID bytes 12-15
    uint32_t einheit = 0;         // position among the server's outputs
    int32_t x = 0, y = 0;
    uint32_t breite = 0, hoehe = 0;
    uint32_t nativ_breite = 0, nativ_hoehe = 0;  // the preferred mode; 0 when none
    double hz = 0;                // 0 when the mode reports no timing
    bool haupt = false;           // the primary output (else the first)
};

// The displays of $DISPLAY in the server's order, or why they cannot be
// read: no connection to the server (after waiting up to 3 s for one that
// does not answer yet), no RandR, or no screen resources from RandR.
//
// The first call also opens a connection that stays, idle, for the
// process's life: an X server started without -noreset resets when its
// last client leaves, and a connection made during that reset fails. Right
// after the server's start the program's short connections are its only
// clients, so each of them would let it reset.
Ergebnis<std::vector<Anzeige>> anzeigen_lesen();

// Reads manufacturer, product, serial number and monitor name from an EDID
// block; false when it is shorter than 128 bytes or has a wrong header.
bool edid_lesen(const uint8_t* daten, size_t laenge, Anzeige& aus);

// Keeps the screen saver and display power saving off while `an` (the
// display a viewer watches must not go dark); false when the server cannot
// be reached.
bool bildschirmschoner_aussetzen(bool an);

// Wakes the screen as the user's own activity would: a running screen saver
// ends, a display put to sleep by power saving comes back, and the idle
// time starts again. An error names what the server did not do.
[[nodiscard]] Status bildschirm_wecken();

}  // namespace vx::plattform
