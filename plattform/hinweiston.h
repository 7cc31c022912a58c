// The desktop's alert sound for an event that wants the user at once: the
// sound theme's event sound through libcanberra (which plays it on the
// sound server), else the X bell.
#pragma once

#include <cstdint>
#include <string>

namespace vx::plattform {

enum class Tonweg : uint8_t {
    Klangthema,  // the theme's sound went to the sound server
    Glocke,      // the X bell rang instead
    Keiner,      // neither: no sound server and no X display
};

struct Hinweiston {
    Tonweg weg = Tonweg::Keiner;
    std::string grund;  // why the theme's sound did not play (empty when it did)
};

// Plays the theme's sound named `ereignis` ("message-new-instant"), else
// rings the bell of the X display named by DISPLAY. Does not wait for the
// sound to end. Any thread.
Hinweiston hinweiston_spielen(const char* ereignis, const char* beschreibung);

}  // namespace vx::plattform
