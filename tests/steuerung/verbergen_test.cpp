// Hiding the real window: the application menu's Hide key (Ctrl+H and
// Super+H ask the window manager to minimise the window, a plain H does
// not; with no window manager on the test's X server, the request itself is
// what the test sees: the WM_CHANGE_STATE message to the root window), and
// closing it to the panel's symbol from full screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/kern/erststart.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/warten.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vx {
namespace {

using namespace std::chrono_literals;

// Everything a window manager would be asked on the root window.
class Wurzelhoerer {
public:
    explicit Wurzelhoerer(const std::string& anzeige) : d_(XOpenDisplay(anzeige.c_str())) {
        if (!d_) return;
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        zustand_ = XInternAtom(d_, "WM_CHANGE_STATE", False);
        XSync(d_, False);
    }
    ~Wurzelhoerer() {
        if (d_) XCloseDisplay(d_);
    }
    Wurzelhoerer(const Wurzelhoerer&) = delete;
    Wurzelhoerer& operator=(const Wurzelhoerer&) = delete;
    bool offen() const { return d_ != nullptr; }

    // The windows asked to become icons so far.
    const std::vector<unsigned long>& minimiert() {
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ClientMessage && e.xclient.message_type == zustand_ && e.xclient.format == 32 &&
                e.xclient.data.l[0] == IconicState)
                minimiert_.push_back(e.xclient.window);
        }
        return minimiert_;
    }

private:
    Display* d_;
    Atom zustand_ = None;
    std::vector<unsigned long> minimiert_;
};

TEST_F(Fenster, VerbergenTasteMinimiertDasFenster) {
    erststart_ueberspringen();
    Wurzelhoerer hoerer(x_.anzeige());
    ASSERT_TRUE(hoerer.offen());
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Anzeige: Software", 60s)) << protokoll();
    const unsigned long fenster = std::stoul(w);

    struct Fall {
        const char* taste;
        size_t danach;  // requests seen once it was handled
    };
    // Keys are handled in order: a request for the plain H would come before
    // the next one's.
    const Fall faelle[] = {{"h", 0}, {"ctrl+h", 1}, {"super+h", 2}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.taste);
        xdotool({"key", f.taste});
        if (f.danach == 0) continue;
        ASSERT_TRUE(test::warten_bis([&] { return hoerer.minimiert().size() >= f.danach; }, 20s)) << protokoll();
        EXPECT_EQ(hoerer.minimiert().size(), f.danach);
        EXPECT_EQ(hoerer.minimiert().back(), fenster);
    }
    EXPECT_TRUE(app->laeuft());
    EXPECT_EQ(vorkommen("Menueleiste: Fenster verborgen\n"), 2u) << protokoll();
}

// Width and height of a window as its X server has it; none when unknown.
std::optional<std::pair<int, int>> fenstergroesse(const std::string& anzeige, unsigned long fenster) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return std::nullopt;
    XWindowAttributes a{};
    const bool ok = XGetWindowAttributes(d, fenster, &a) != 0;
    XCloseDisplay(d);
    if (!ok) return std::nullopt;
    return std::pair{a.width, a.height};
}

// Closing the window while a session shows in full screen: with the symbol
// on the panel the session ends and the window goes at once, full screen or
// not (an X window can always be unmapped, so no second try is needed);
// opened again from the symbol it comes back at its own size.
TEST_F(Fenster, SchliessenImVollbildLegtDasFensterAb) {
    test::Privatbus bus;
    test::Traywaechter tray(bus.adresse(), true);
    umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = bus.adresse();
    auto host = host_starten(47481, "vollbild-geheim");
    freigabe_vorbereiten("eigenes-geheim", "sprache=en\nvollbild=1\n");
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(tray.warten_auf_eintrag(60s)) << protokoll();
    const std::string symbol = tray.eintraege().front();
    std::this_thread::sleep_for(1s);
    ASSERT_NO_FATAL_FAILURE(mit_passwort_verbinden("127.0.0.1:47481", "vollbild-geheim"));

    // Full screen over the 1280 x 800 screen.
    const unsigned long fenster = std::stoul(w);
    ASSERT_TRUE(test::warten_bis([&] { return fenstergroesse(x_.anzeige(), fenster) == std::pair{1280, 800}; }, 60s))
        << protokoll();
    schliessen_lassen(w);
    ASSERT_TRUE(warten_auf("Menueleiste: Fenster abgelegt, Vexandrial laeuft weiter", 30s)) << protokoll();
    EXPECT_NE(protokoll().find("Menueleiste: Fenster geschlossen - trenne 127.0.0.1:47481"), std::string::npos);
    EXPECT_TRUE(test::warten_bis(
        [&] {
            const auto r = xdotool({"search", "--onlyvisible", "--name", "^Vexandrial"});
            return r.status != 0 || r.aus.empty();
        },
        30s))
        << "the window went";
    EXPECT_TRUE(app->laeuft());

    ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("Open Vexandrial")));
    ASSERT_TRUE(warten_auf("Menueleiste: Fenster wieder sichtbar", 30s)) << protokoll();
    EXPECT_FALSE(fenster_finden().empty());
    EXPECT_TRUE(test::warten_bis(
        [&] { return fenstergroesse(x_.anzeige(), fenster) == std::pair{int(FENSTER_B), int(FENSTER_H)}; }, 30s))
        << fenstergroesse(x_.anzeige(), fenster).value_or(std::pair{0, 0}).first;
    ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("Quit Vexandrial")));
    EXPECT_EQ(app->beenden(20s), 0) << protokoll();
    host->prozess->beenden();
}

// With the setting tray off, closing the window ends the program even
// though the symbol stands on the panel.
TEST_F(Fenster, TrayAusSchliessenBeendet) {
    test::Privatbus bus;
    test::Traywaechter tray(bus.adresse(), true);
    umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = bus.adresse();
    freigabe_vorbereiten("eigenes-geheim", "sprache=en\ntray=aus\n");
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(tray.warten_auf_eintrag(60s)) << protokoll();
    ASSERT_TRUE(test::datei_zeigt(heim_.daten() / "host-protokoll.txt", "Menueleiste: Symbol steht", 60s))
        << test::datei_lesen(heim_.daten() / "host-protokoll.txt");
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(30s), 0) << protokoll();
    EXPECT_NE(protokoll().find("Menueleiste: Fenster geschlossen - ohne Symbol bzw. mit tray=aus endet Vexandrial\n"),
              std::string::npos)
        << protokoll();
    EXPECT_EQ(protokoll().find("Menueleiste: Fenster abgelegt"), std::string::npos) << protokoll();
}

// With the tray on and the window shown at an earlier start, the program
// starts in the background with only its symbol, but only once the first
// start is done: terms accepted and usage chosen. A first start left on
// the usage page, or terms changed since, open the window on the wizard at
// once, the symbol standing or not.
TEST_F(Fenster, HintergrundstartNurNachDemErstenStart) {
    test::Privatbus bus;
    test::Traywaechter tray(bus.adresse(), true);
    umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = bus.adresse();
    const std::string fassung = "bedingungen=" + bedingungen_fassung() + "\n";
    const struct Fall {
        const char* was;
        std::string einstellungen;
        bool versteckt;
        const char* entscheidung;
    } faelle[] = {
        {"usage not chosen", fassung, false, "Erster Start: Seite Wahl"},
        {"terms changed", "bedingungen=0000000000000000\nnutzung=2\n", false, "Erster Start: Seite Bedingungen"},
        {"first start done", fassung + "nutzung=2\n", true, "Erster Start: erledigt"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        std::filesystem::create_directories(heim_.daten());
        std::filesystem::remove(heim_.daten() / "protokoll.txt");
        std::ofstream(heim_.daten() / "einstellungen.txt")
            << f.einstellungen << "freigabe=0\ntray=an\nfenster_gezeigt=1\nsprache=en\n";
        const size_t symbole = tray.eintraege().size();
        auto app = starten({});
        ASSERT_TRUE(warten_auf("Freigabe gewuenscht (einstellungen.txt)", 60s)) << protokoll();
        EXPECT_NE(protokoll().find(f.entscheidung), std::string::npos) << protokoll();
        EXPECT_EQ(protokoll().find("Start im Hintergrund") != std::string::npos, f.versteckt) << protokoll();
        ASSERT_TRUE(test::warten_bis([&] { return tray.eintraege().size() > symbole; }, 60s)) << protokoll();
        const std::string symbol = tray.eintraege().back();
        if (f.versteckt) {
            ASSERT_TRUE(warten_auf("Menueleiste: Symbol angelegt", 60s)) << protokoll();
            const auto r = xdotool({"search", "--onlyvisible", "--name", "^Vexandrial"});
            EXPECT_TRUE(r.status != 0 || r.aus.empty()) << "no window: " << r.aus;
        } else {
            EXPECT_FALSE(fenster_finden().empty()) << protokoll();
        }
        ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("Quit Vexandrial")));
        EXPECT_EQ(app->beenden(30s), 0) << protokoll();
    }
}

}  // namespace
}  // namespace vx
