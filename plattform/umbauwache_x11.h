// The X server's display configuration as it changes: RandR's screen,
// output and CRTC notifications on the root window, watched by a thread
// with a connection of its own. X11 has no notification that a change is
// about to begin, only that one happened. When the server goes away the
// watch ends quietly; the process goes on.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "plattform/ergebnis.h"

namespace vx::plattform {

class Umbauwache {
public:
    // Runs on the watch's thread, once for the notifications that arrived
    // together; it must not destroy the watch.
    using Meldung = std::function<void()>;

    // Connects to `anzeige` (null: $DISPLAY), subscribes to the changes
    // and starts the thread; the error says what was missing.
    static Ergebnis<std::unique_ptr<Umbauwache>> starten(Meldung meldung, const char* anzeige = nullptr);
    // Ends the thread and waits for it; no notification is handed on
    // afterwards.
    ~Umbauwache();
    Umbauwache(const Umbauwache&) = delete;
    Umbauwache& operator=(const Umbauwache&) = delete;

    struct Kern;

private:
    explicit Umbauwache(std::unique_ptr<Kern> kern);
    std::unique_ptr<Kern> kern_;
    std::thread faden_;
};

}  // namespace vx::plattform
