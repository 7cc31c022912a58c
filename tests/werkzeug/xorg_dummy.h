// Xorg with the dummy video driver for tests that need a display whose
// mode really changes (Xvfb has one fixed mode): one output that starts at
// 1920x1080 and also offers 1280x720, both at 60 Hz; with two outputs a
// second one of 1280x720 stands right of the first. The test switches the
// mode or turns the output off and on through RandR, as a user's display
// settings would. Stopped and waited for at the end.
#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

namespace vx::test {

// Where an output that shows a picture stands on the screen.
struct Ausgabelage {
    std::string name;  // "DUMMY0"
    int x = 0, y = 0, breite = 0, hoehe = 0;
    bool operator==(const Ausgabelage&) const = default;
};
// "DUMMY1 1280x720+1920+0", for test messages.
inline void PrintTo(const Ausgabelage& a, std::ostream* aus) {
    *aus << a.name << " " << a.breite << "x" << a.hoehe << "+" << a.x << "+" << a.y;
}

// An output put into a mode at a place.
struct Ausgabeplatz {
    std::string name, modus;  // "DUMMY1", "1280x720"
    int x = 0, y = 0;
};

class XorgDummy {
public:
    // Throws std::runtime_error when the server does not come up within 20 s.
    explicit XorgDummy(int ausgaben = 1);
    ~XorgDummy();
    XorgDummy(const XorgDummy&) = delete;
    XorgDummy& operator=(const XorgDummy&) = delete;

    const std::string& anzeige() const { return anzeige_; }  // ":N"

    // Puts the first output into the named mode ("1920x1080", "1280x720");
    // false when the server refused.
    bool modus_setzen(const std::string& name);
    // Takes the first output's CRTC away: the display is gone for clients.
    bool abschalten();
    // Adds a user mode "vx-1600x900" at 50 Hz (which no built-in mode
    // matches) to the first output; removes a mode from it again (only one
    // no CRTC runs). False when refused.
    bool modus_anlegen();
    bool modus_entfernen(const std::string& name);
    // Every output that shows a picture, in the server's order.
    std::vector<Ausgabelage> lage() const;
    // Puts the named outputs into their modes at their places, the screen
    // sized to hold every output; false when refused.
    bool anordnen(const std::vector<Ausgabeplatz>& plaetze);

private:
    TempOrdner ordner_;
    Anzeigenummer nummer_;
    pid_t pid_ = -1;
    std::string anzeige_;
};

// The server, or why it did not come up, for a test that then skips.
Ergebnis<std::unique_ptr<XorgDummy>> xorg_dummy_starten(int ausgaben);

}  // namespace vx::test
