// Display modes of one RandR output: the mode it runs, whether it is
// rotated, every mode it offers, and switching it to one of them (the
// screen is resized to fit, as a mode change on a desktop does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// (within 1 mHz of rounding); 0, -1 when no such mode exists, or the
// server's failure status (> 0).
int anzeigemodus_setzen(uint32_t ausgang, const Modus& modus);

// The RandR output named `name` ("DUMMY0"); none when there is none.
std::optional<uint32_t> ausgang_suchen(const std::string& name);

}  // namespace vx::plattform
