// Display modes of one RandR output: the mode it runs, whether it is
// rotated, every mode it offers, and switching it to one of them (the other
// displays moved and the screen resized to fit, as a mode change in a
// desktop's display settings does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/x11.h"

namespace vx::plattform {

struct Modus {
    uint32_t breite = 0, hoehe = 0;
    uint32_t mhz = 0;  // refresh in millihertz, 0 when the mode has no timing
    bool operator==(const Modus&) const = default;
};

struct Modusliste {
    std::optional<Modus> jetzt;  // none while the output shows nothing
    bool gedreht = false;
    std::vector<Modus> modi;     // each size and refresh once
};

// The output's modes on $DISPLAY; none when the server or the output is
// not there.
std::optional<Modusliste> anzeigemodi_lesen(uint32_t ausgang);
// Sets the output's CRTC to the mode of exactly that size and refresh
// (within 1 mHz of rounding), the other displays laid out by
// `anordnung_nach_modus`; 0, -1 when no such mode exists, or the server's
// failure status (> 0).
int anzeigemodus_setzen(uint32_t ausgang, const Modus& modus);

// Where the displays of `lage` stand once display `geaendert` shows
// `breite` x `hoehe` (its origin stays): as a desktop's display settings
// lay them out, the displays right of its old right edge move by its change
// of width and those below its old bottom edge by its change of height, so
// that neighbours neither overlap nor leave a gap, and the same rule with
// the old size puts them back. Where closing a gap would make two displays
// overlap that did not, only growth moves them.
std::vector<Bildschirmflaeche> anordnung_nach_modus(const std::vector<Bildschirmflaeche>& lage, size_t geaendert,
                                                    int breite, int hoehe);

// The RandR output named `name` ("DUMMY0"); none when there is none.
std::optional<uint32_t> ausgang_suchen(const std::string& name);

}  // namespace vx::plattform
