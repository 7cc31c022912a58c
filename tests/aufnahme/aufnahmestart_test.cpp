// The start of a capture on a private X server that another client holds
// grabbed: the server keeps the capture's new connection waiting, and the
// start gives up after its time limit instead of holding its queue for as
// long as the grab lasts. What a successful probe does to a running stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/capture/aufnahme.h"
#include "host/capture/bildschirme.h"
#include "host/kodierung/probe.h"
#include "plattform/aufnahme_x11.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The capture tool's set-up on a private X server of 320x240: its display.
BildschirmRef eingerichtet(const test::Xvfb& x) {
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    aufnahmeclient_setzen(true);
    aufnahme_einrichten(320, 240, 30, 10);
    auto liste = vx_bildschirme_holen();
    return liste && !liste->empty() ? liste->front() : nullptr;
}

TEST(Aufnahmestart, GegriffenerServerLaesstDenStartAufgeben) {
    test::Xvfb x(320, 240);
    const BildschirmRef b = eingerichtet(x);
    ASSERT_TRUE(b);

    Display* greifer = XOpenDisplay(x.anzeige().c_str());
    ASSERT_NE(greifer, nullptr);
    XGrabServer(greifer);
    XSync(greifer, False);
    CaptureStdout();
    const bool gestartet = aufnahme_starten(b, false);
    const std::string log = GetCapturedStdout();
    EXPECT_FALSE(gestartet);
    EXPECT_NE(log.find("Aufnahme: Start meldet sich nicht\n"), std::string::npos) << log;
    EXPECT_FALSE(aufnahme_laeuft());

    // The grab ends: the capture given up comes up late and is stopped at
    // once, so a new start runs alone and nothing stays after it ends.
    XUngrabServer(greifer);
    XSync(greifer, False);
    ASSERT_TRUE(aufnahme_starten(b, false));
    EXPECT_TRUE(aufnahme_laeuft());
    aufnahme_abbauen();
    EXPECT_TRUE(test::warten_bis([] { return plattform::Bildschirmaufnahme::segmente() == 0; }, 30s))
        << plattform::Bildschirmaufnahme::segmente() << " shared-memory segments left";
    XCloseDisplay(greifer);
}

// A probe that finds a working encoder while the capture runs on: the
// stream goes on, and a restore owes the viewer no new stream any more.
TEST(Aufnahmestart, ErfolgreicheProbeBeiLaufendemStromVergisstDenNeuenStrom) {
    test::Xvfb x(320, 240);
    const BildschirmRef b = eingerichtet(x);
    ASSERT_TRUE(b);
    ASSERT_TRUE(aufnahme_starten(b, false));
    neuer_strom_vormerken(true);
    frische_sitzung_vormerken();
    EXPECT_TRUE(test::warten_bis([] { return !neuer_strom_vorgemerkt(); }, 30s));
    EXPECT_TRUE(aufnahme_laeuft());
    aufnahme_abbauen();
}

}  // namespace
}  // namespace vx::host
