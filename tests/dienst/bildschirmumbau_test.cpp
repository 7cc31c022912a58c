// The display configuration as the host follows it: the X server's
// notifications are watched from the service's start on, so a new main
// display is chosen while no viewer watches and no capture runs, and a
// burst of changes is decided once, after it has settled.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xorg_dummy.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// The outputs that show a picture, in the server's order.
std::vector<RROutput> ausgaenge(const std::string& anzeige) {
    std::vector<RROutput> aus;
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return aus;
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d))) {
        for (int i = 0; i < res->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
            if (info && info->connection == RR_Connected && info->crtc != 0) aus.push_back(res->outputs[i]);
            if (info) XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(res);
    }
    XCloseDisplay(d);
    return aus;
}

// Makes each output of `folge` the primary one in turn, all requests in
// one go, as one change of the user's display settings can.
bool hauptausgang_folge(const std::string& anzeige, const std::vector<RROutput>& folge) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return false;
    for (RROutput a : folge) XRRSetOutputPrimary(d, DefaultRootWindow(d), a);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

std::string gewaehlt(RROutput a) { return "Bildschirm gewaehlt: Kennung " + std::to_string(a) + " ("; }

TEST(Bildschirmumbau, NeuerHauptbildschirmOhneZuschauerEinmalGewaehlt) {
    if (im_hostkind()) GTEST_SKIP();
    auto gestartet = xorg_dummy_starten(2);
    if (!gestartet) GTEST_SKIP() << gestartet.fehler().text;
    const std::unique_ptr<XorgDummy>& x = *gestartet;
    const std::vector<RROutput> a = ausgaenge(x->anzeige());
    ASSERT_EQ(a.size(), 2u);
    ASSERT_TRUE(hauptausgang_folge(x->anzeige(), {a[0]}));

    Heim heim;
    auto umgebung = heim.umgebung();
    umgebung["DISPLAY"] = x->anzeige();
    Hostkind host = hostkind_starten(freies_portpaar(), umgebung);
    ASSERT_FALSE(host.passwort.empty());
    const auto pfad = heim.daten() / "host-protokoll.txt";
    auto protokoll = [&] { return datei_lesen(pfad); };
    ASSERT_TRUE(datei_zeigt(pfad, "=== Dienst laeuft", 30s)) << protokoll();
    ASSERT_NE(protokoll().find(gewaehlt(a[0])), std::string::npos) << protokoll();
    const size_t marke = protokoll().size();
    auto danach = [&] { return protokoll().substr(marke); };

    // Back and forth in one burst, ending on the second output: one choice
    // of it, none of the first in between.
    ASSERT_TRUE(hauptausgang_folge(x->anzeige(), {a[1], a[0], a[1], a[0], a[1]}));
    EXPECT_TRUE(datei_zeigt(pfad, gewaehlt(a[1]), 30s, marke)) << danach();
    // A single change back marks the end: whatever the burst caused was
    // decided before it.
    ASSERT_TRUE(hauptausgang_folge(x->anzeige(), {a[0]}));
    EXPECT_TRUE(datei_zeigt(pfad, gewaehlt(a[0]), 30s, marke)) << danach();

    const std::string neu = danach();
    EXPECT_EQ(vorkommen(neu, gewaehlt(a[1])), 1u) << neu;
    EXPECT_EQ(vorkommen(neu, gewaehlt(a[0])), 1u) << neu;
    EXPECT_LT(neu.find(gewaehlt(a[1])), neu.find(gewaehlt(a[0]))) << neu;
    EXPECT_NE(neu.find("Pixel, 60 Hz (Hauptbildschirm)"), std::string::npos) << neu;
    // Nobody watched: nothing was captured.
    EXPECT_EQ(neu.find("Aufnahme gestartet"), std::string::npos) << neu;
    EXPECT_EQ(neu.find("Bildschirmwechsel"), std::string::npos) << neu;
    EXPECT_EQ(host.kind->beenden(), 0);
}

TEST(Hostprozess, Laeuft) { hostkind_dienen(); }

}  // namespace
}  // namespace vx::test
