// The keyboard's layout type: from the keyboard model and layouts, and from
// the rules names on the root window of a real X server.
#include <gtest/gtest.h>

#include <string>

#include "plattform/x11.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool) would clash with the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vx {
namespace {

TEST(Tastaturtyp, AusModellUndBelegung) {
    struct Fall {
        const char* modell;
        const char* belegungen;
        uint8_t typ;
    } faelle[] = {
        {"pc105", "us", 0},    {"pc105", "us,de", 0}, {"pc104", "de", 0}, {"", "", 0}, {"pc105", "", 0},
        {"pc105", "de", 1},    {"pc105", "gb,us", 1}, {"pc102", "fr", 1}, {"abnt2", "br", 1},
        {"jp106", "jp", 2},    {"pc105", "jp", 2},    {"jp106", "us", 2},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(plattform::tastaturtyp_aus_xkb(f.modell, f.belegungen), f.typ) << f.modell << " " << f.belegungen;
}

TEST(Tastaturtyp, AusDemXServer) {
    test::Xvfb x;
    Display* d = plattform::x11_oeffnen(x.anzeige().c_str());
    ASSERT_TRUE(d);
    const Atom namen = XInternAtom(d, "_XKB_RULES_NAMES", False);
    const auto setzen = [&](const std::string& wert, Atom typ = XA_STRING) {
        XChangeProperty(d, DefaultRootWindow(d), namen, typ, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wert.data()), int(wert.size()));
        XSync(d, False);
    };
    using namespace std::string_literals;
    struct Fall {
        std::string wert;
        Atom typ;
        uint8_t erwartet;
    } faelle[] = {
        {"evdev\0pc105\0de\0nodeadkeys\0\0"s, XA_STRING, 1},
        {"evdev\0jp106\0jp\0\0\0"s, XA_STRING, 2},
        {"evdev\0pc105\0us\0\0\0"s, XA_STRING, 0},
        {"evdev\0pc105\0de"s, XA_STRING, 1},        // no closing zero bytes
        {"evdev\0pc105"s, XA_STRING, 0},            // no layout
        {"evdev\0pc105\0de\0\0\0"s, XA_INTEGER, 0}, // not a string
    };
    for (const Fall& f : faelle) {
        setzen(f.wert, f.typ);
        EXPECT_EQ(plattform::x11_tastaturtyp(d), f.erwartet) << f.wert.size();
    }
    XDeleteProperty(d, DefaultRootWindow(d), namen);
    XSync(d, False);
    EXPECT_EQ(plattform::x11_tastaturtyp(d), 0);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace vx
