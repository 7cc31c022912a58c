// SIGTERM and SIGINT as the window application's quit: the first one while
// the application runs ends the loop as its own quit does (the teardown
// then says goodbye to a viewer); more of them meanwhile change nothing;
// one that arrives while the teardown's goodbye runs ends the process at
// once, as an answered quit.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx {

class Endsignalwache {
public:
    enum class Antwort : uint8_t {
        Beenden,     // ask the loop to end
        Nichts,      // a quit is asked for already
        SofortEnde,  // the goodbye runs: end the process now
    };
    // Any thread (the signal layer's).
    Antwort empfangen();
    // The teardown's goodbye begins; from now on a signal ends at once.
    void abschied_beginnt() { abschied_.store(true); }

private:
    std::atomic<bool> erhalten_{false};
    std::atomic<bool> abschied_{false};
};

// The exit status of a quit that a signal cut short during the goodbye:
// the quit was asked for and answered, as any quit.
inline constexpr int SOFORTENDE_STATUS = 0;

}  // namespace vx
