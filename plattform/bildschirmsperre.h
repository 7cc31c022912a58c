// Screen lock of the user's session on this desktop. Whether it is locked
// comes from the session bus' screen saver (GetActive, then its
// ActiveChanged signal), else from logind's LockedHint of this process'
// session on the system bus (read again on each change of its
// properties); with neither it reads "unlocked, on the console". Locking
// asks the screen saver, else logind. A test switch sets other answers and
// notifies the observer as the desktop would, so every branch of the host
// can run without a bus.
#pragma once

#include <functional>
#include <optional>

#include "plattform/ergebnis.h"
#include "plattform/ruhesperre.h"

namespace vx::plattform {

struct Sitzungslage {
    bool gesperrt = false;    // the screen is locked
    bool an_konsole = true;   // the session owns the console (no user switch)
};

// The session's state; none when there is no session to ask.
std::optional<Sitzungslage> sitzungslage_lesen(const Busorte& orte = {});

// Observer of lock (true) and unlock (false) changes with the source that
// reported them, called on the layer's watch thread; one observer, a later
// call replaces it, null removes it and stops the watch. `orte` counts
// for the start of the watch; the first call returns once it listens.
void sperre_beobachten(std::function<void(bool gesperrt, const char* quelle)> meldung, const Busorte& orte = {});

// Locks the session now: the screen saver's Lock, else logind's
// LockSession; the error names what each service answered.
[[nodiscard]] Status bildschirm_sperren(const Busorte& orte = {});

// Test switch: the state the layer reports from now on (none: no session),
// with a notification when the lock state changes.
void sitzungslage_test_setzen(std::optional<Sitzungslage> lage);
// Back to the normal answer.
void sitzungslage_test_aus();

}  // namespace vx::plattform
