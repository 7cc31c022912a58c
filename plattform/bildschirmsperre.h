// Screen lock of the user's session. X11 (and Xvfb) has no lock that a
// program can ask for, so the layer answers "unlocked, on the console" and
// sends no notifications; a test switch sets other answers and notifies the
// observer as the system would, so every branch of the host can run.
#pragma once

#include <functional>
#include <optional>

namespace vx::plattform {

struct Sitzungslage {
    bool gesperrt = false;    // the screen is locked
    bool an_konsole = true;   // the session owns the console (no user switch)
};

// The session's state; none when there is no session to ask.
std::optional<Sitzungslage> sitzungslage_lesen();

// Observer of lock (true) and unlock (false) notifications, called on any
// thread; one observer, a later call replaces it, null removes it.
void sperre_beobachten(std::function<void(bool gesperrt)> meldung);

// Test switch: the state the layer reports from now on (none: no session),
// with a notification when the lock state changes.
void sitzungslage_test_setzen(std::optional<Sitzungslage> lage);
// Back to the normal answer.
void sitzungslage_test_aus();

}  // namespace vx::plattform
