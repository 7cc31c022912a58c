// The windowed display self-test of the real program on its own Xvfb with
// Mesa: it passes with every step's line, a close request from outside
// ends it with the one failure, and a GL that cannot give the presenter's
// context fails with the set-up's line.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "tests/diagnose/zeilenfolge.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/schliessen.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

// Last: its macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>

namespace vx {
namespace {

using namespace std::chrono_literals;
using test::in_folge;

const std::string TITEL = "Vexandrial Anzeige-Selbsttest";

std::map<std::string, std::string> umgebung(const test::Heim& heim, const test::Xvfb& x) {
    auto u = heim.umgebung();
    u["DISPLAY"] = x.anzeige();
    return u;
}

size_t anzahl(const std::string& text, const std::string& teil) {
    size_t n = 0;
    for (size_t p = text.find(teil); p != std::string::npos; p = text.find(teil, p + 1)) ++n;
    return n;
}

TEST(AnzeigeselbsttestLauf, BestehtMitJedemSchritt) {
    test::Xvfb x;
    test::Heim heim;
    const auto r = test::kind_laufen(::vx::test::programm(), {"--anzeige-selbsttest"}, umgebung(heim, x), {}, 120s);
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    in_folge(r.aus, {
                        "Anzeige-Selbsttest: ok   Bild auf dem Schirm nach ",
                        "Anzeige-Selbsttest: am Anfang: SDL 640x360 bei Massstab 1, Ansicht 640x360 Punkte bei 1, "
                        "Schicht 640x360 bei (0, 0) mit 1, Puffer 640x360\n",
                        "Anzeige-Selbsttest: ok   Schicht deckt die Ansicht, Massstab und Puffer stimmen (am Anfang)\n",
                        "Anzeige-Selbsttest: ok   neue Groesse 800x450 auf dem Schirm\n",
                        "Anzeige-Selbsttest: nach der Groessenaenderung: SDL 800x450 bei Massstab 1, Ansicht 800x450 "
                        "Punkte bei 1, Schicht 800x450 bei (0, 0) mit 1, Puffer 800x450\n",
                        "Anzeige-Selbsttest: ok   Schicht deckt die Ansicht, Massstab und Puffer stimmen (nach der "
                        "Groessenaenderung)\n",
                        "Anzeige-Selbsttest:      Occluded(true) nach ",
                        "Anzeige-Selbsttest: ok   Occluded(true) nach ",
                        "Anzeige-Selbsttest:      Occluded(false) nach ",
                        "Anzeige-Selbsttest: ok   Occluded(false), nach dem Aufdecken neu praesentiert und auf dem "
                        "Schirm\n",
                        "Anzeige-Selbsttest: ok   Rueckfall: OpenGL-Schicht entfernt, SDL-Framebuffer zeichnet am "
                        "selben Fenster\n",
                        "Anzeige-Selbsttest bestanden (",
                    });
    EXPECT_EQ(anzahl(r.aus, "FEHLER"), 0u);
    // The presenter's own log line comes with the step change after it.
    EXPECT_NE(r.aus.find("    Anzeige: OpenGL "), std::string::npos) << r.aus;
}

// Waits until a top-level window of the name is mapped: its id, or 0.
unsigned long gezeigtes_fenster(Display* d, const std::string& name, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != MapNotify) continue;
            char* n = nullptr;
            const bool treffer = XFetchName(d, e.xmap.window, &n) != 0 && n != nullptr && name == n;
            if (n != nullptr) XFree(n);
            if (treffer) return e.xmap.window;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return 0;
}

TEST(AnzeigeselbsttestLauf, SchliessenDesFenstersBeendetMitEinemFehler) {
    test::Xvfb x;
    test::Heim heim;
    Display* d = XOpenDisplay(x.anzeige().c_str());
    ASSERT_NE(d, nullptr);
    // Watch for the window before the program can make it.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    test::Kindergebnis r;
    std::thread lauf([&] {
        r = test::kind_laufen(::vx::test::programm(), {"--anzeige-selbsttest"}, umgebung(heim, x), {}, 120s);
    });
    // The window is shown before the presenter is built, so the request is
    // waiting when the steps begin.
    const unsigned long fenster = gezeigtes_fenster(d, TITEL, 60s);
    const bool gebeten = fenster != 0 && test::schliessen_bitten(x.anzeige(), fenster);
    lauf.join();
    XCloseDisplay(d);
    ASSERT_TRUE(gebeten) << r.aus << r.fehler;
    EXPECT_EQ(r.status, 1) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Anzeige-Selbsttest: FEHLER Fenster wurde geschlossen\n"), std::string::npos) << r.aus;
    EXPECT_EQ(anzahl(r.aus, "FEHLER"), 1u) << r.aus;
    EXPECT_NE(r.aus.find("Anzeige-Selbsttest NICHT bestanden: 1 Fehler ("), std::string::npos) << r.aus;
    EXPECT_EQ(r.aus.find("Rueckfall"), std::string::npos) << r.aus;
}

TEST(AnzeigeselbsttestLauf, OhneGlFuerDenPraesentiererScheitertDerAufbau) {
    test::Xvfb x;
    test::Heim heim;
    auto u = umgebung(heim, x);
    // Mesa then offers no 4.5 core context, which the presenter needs.
    u["MESA_GL_VERSION_OVERRIDE"] = "3.3";
    const auto r = test::kind_laufen(::vx::test::programm(), {"--anzeige-selbsttest"}, u, {}, 120s);
    EXPECT_EQ(r.status, 1) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Anzeige-Selbsttest: FEHLER OpenGL am Fenster: "), std::string::npos) << r.aus;
    EXPECT_EQ(anzahl(r.aus, "FEHLER"), 1u) << r.aus;
    EXPECT_NE(r.aus.find("Anzeige-Selbsttest NICHT bestanden: 1 Fehler ("), std::string::npos) << r.aus;
}

TEST(AnzeigeselbsttestLauf, OhneXServerKeineEreignisschleife) {
    test::Heim heim;
    const auto r = test::kind_laufen(::vx::test::programm(), {"--anzeige-selbsttest"}, heim.umgebung(), {}, 60s);
    EXPECT_EQ(r.status, 1) << r.aus << r.fehler;
    EXPECT_EQ(r.aus, "Anzeige-Selbsttest: keine Ereignisschleife (kein X-Bildschirm (DISPLAY ist nicht gesetzt))\n");
}

}  // namespace
}  // namespace vx
