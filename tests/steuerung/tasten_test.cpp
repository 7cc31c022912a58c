// Keys typed into the viewer's window arrive on the host's X server as the
// user typed them: a sentence with capitals, digits and punctuation; no key
// stays held at the host when the window loses the focus; the host's Caps
// Lock follows the viewer's. While the session has the keyboard, the
// desktop's own shortcuts go to the host instead, until the emergency exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <future>
#include <optional>
#include <stdexcept>

#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/steuerung/klickpunkt.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t BLAU = 0x2040C0;

// A desktop on the viewer's X server as far as keys go: it takes Super and
// Alt+Tab for itself (passive grabs on the root window) and can hold the
// whole keyboard as another program might.
class Schreibtisch {
public:
    explicit Schreibtisch(const std::string& anzeige) : d_(XOpenDisplay(anzeige.c_str())) {
        if (d_ == nullptr) throw std::runtime_error("XOpenDisplay " + anzeige);
        const Window wurzel = DefaultRootWindow(d_);
        XGrabKey(d_, XKeysymToKeycode(d_, XK_Super_L), AnyModifier, wurzel, True, GrabModeAsync, GrabModeAsync);
        XGrabKey(d_, XKeysymToKeycode(d_, XK_Tab), Mod1Mask, wurzel, True, GrabModeAsync, GrabModeAsync);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        eigenes_ = XCreateWindow(d_, wurzel, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect, &a);
        XMapWindow(d_, eigenes_);
        XSync(d_, False);
    }
    ~Schreibtisch() { XCloseDisplay(d_); }

    // Waits for a key press with that keysym after the `ab`-th it received.
    bool taste_warten(KeySym sym, size_t ab, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (true) {
            sammeln();
            if (std::find(tasten_.begin() + long(std::min(ab, tasten_.size())), tasten_.end(), sym) != tasten_.end())
                return true;
            if (std::chrono::steady_clock::now() >= ende) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    size_t anzahl() {
        sammeln();
        return tasten_.size();
    }
    bool tastatur_halten() {
        const bool ok = XGrabKeyboard(d_, eigenes_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        XSync(d_, False);
        return ok;
    }
    void tastatur_loslassen() {
        XUngrabKeyboard(d_, CurrentTime);
        XSync(d_, False);
    }

private:
    void sammeln() {
        while (XPending(d_) > 0) {
            XEvent e{};
            XNextEvent(d_, &e);
            if (e.type == KeyPress) tasten_.push_back(XLookupKeysym(&e.xkey, 0));
        }
    }
    Display* d_;
    Window eigenes_ = 0;
    std::vector<KeySym> tasten_;
};

// Whether the screen's pixels show the text in `farbe` that a drawn frame
// has there: small text reaches its colour nowhere in full, so every pixel
// of the frame near the colour must be on screen as drawn, and the screen
// may have that colour nowhere the frame has nothing like it.
bool schrift_wie_gezeichnet(const std::vector<uint32_t>& schirm, const std::vector<uint32_t>& gezeichnet,
                            uint32_t farbe) {
    if (schirm.size() != gezeichnet.size()) return false;
    size_t schrift = 0;
    for (size_t i = 0; i < schirm.size(); ++i) {
        const uint32_t g = gezeichnet[i] & 0xFFFFFFu;
        if (test::farbe_nahe(g, farbe, 60)) {
            ++schrift;
            if (!test::farbe_nahe(schirm[i], g, 8)) return false;
        } else if (test::farbe_nahe(schirm[i], farbe, 40) && !test::farbe_nahe(g, farbe, 100)) {
            return false;
        }
    }
    return schrift >= 20;
}

class Tastensitzung : public Fenster {
protected:
    // The host serving on `port` with a window of the test over its screen
    // that has the keyboard focus, the viewer connected to it with its
    // input channel up.
    void verbinden(uint16_t port) {
        host_ = host_starten(port, "tasten-geheim", "", host_umgebung_);
        ASSERT_TRUE(test::datei_zeigt(host_->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST));
        ASSERT_TRUE(host_fenster_warten(*host_, STARTFRIST));
        schirm_ = std::make_unique<test::Farbfenster>(host_->x.anzeige(), BLAU);

        erststart_ueberspringen();
        std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app) << "vollbild=0\n";
        app_ = starten({});
        fenster_ = fenster_finden();
        ASSERT_FALSE(fenster_.empty()) << protokoll();
        std::this_thread::sleep_for(1s);
        ASSERT_NO_FATAL_FAILURE(mit_passwort_verbinden("127.0.0.1:" + std::to_string(port), "tasten-geheim"));
        ASSERT_TRUE(test::datei_zeigt(host_->heim.daten() / "host-protokoll.txt", "Client meldet Faehigkeiten", 30s))
            << test::datei_lesen(host_->heim.daten() / "host-protokoll.txt");
        schirm_->nach_vorn();
    }

    void TearDown() override {
        if (app_) {
            if (!fenster_.empty()) schliessen_lassen(fenster_);
            app_->beenden(20s);
        }
        schirm_.reset();
        if (host_ && host_->prozess) host_->prozess->beenden();
    }

    std::string host_protokoll() const { return test::datei_lesen(host_->heim.daten() / "host-protokoll.txt"); }

    std::map<std::string, std::string> host_umgebung_;  // more of the host's environment

    // Waits until the window title says (or no longer says) that the keys
    // go to the host.
    bool scharf_warten(bool scharf, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (true) {
            const std::string t = fenstertitel(fenster_);
            if (t.find(" Frames per second") != std::string::npos &&
                (t.find("keys go to the host") != std::string::npos) == scharf)
                return true;
            if (std::chrono::steady_clock::now() >= ende) return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    // Types a marker key, which reaches the host armed or not, and returns
    // what the host received from `ab` up to it.
    std::vector<std::string> bis_zur_marke(size_t ab) {
        xdotool({"key", "m"});
        const auto i = schirm_->warten_auf_eintrag("m", ab, 30s);
        EXPECT_TRUE(i.has_value()) << host_protokoll();
        const auto alles = schirm_->gesehen();
        return std::vector<std::string>(alles.begin() + long(ab), alles.begin() + long(i.value_or(ab)));
    }

    // Waits until the screen's pixel at `punkt` shows `farbe`.
    bool farbe_warten(std::pair<int, int> punkt, uint32_t farbe, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), punkt.first, punkt.second);
            if (f && test::farbe_nahe(*f, farbe, 12)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until the window (moved to the screen's origin) shows, in the
    // rows from `oben` on, the same text in `farbe` as the scene drawn there.
    // Over the host's picture only the text's full pixels can be compared
    // (its edges blend with what lies below); inside the menu's panel the
    // edges too.
    bool wie_szene_warten(Szene& szene, int oben, int hoehe, uint32_t farbe, std::chrono::seconds frist,
                          const std::string& foto, bool im_menue = true) {
        const auto gleich = im_menue ? schrift_wie_gezeichnet : test::gleiche_schrift;
        const auto bild = test::szene_zeichnen(szene, FENSTER_B, FENSTER_H);
        const std::vector<uint32_t> soll(bild.pixel.begin() + oben * long(FENSTER_B),
                                         bild.pixel.begin() + (oben + hoehe) * long(FENSTER_B));
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            if (gleich(test::bildschirmausschnitt(x_.anzeige(), 0, oben, int(FENSTER_B), hoehe), soll, farbe)) {
                bildschirmfoto(foto);
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until the window shows the keys panel that the page frame draws
    // over the picture when the keyboard cannot be taken (status 2) or
    // another program's secure entry keeps the keys (3).
    bool tastentafel_warten(std::chrono::seconds frist, uint8_t status = 2) {
        auto szene = test::szene_bauen("verbinden", sprache_englisch());
        szene->app.bild_gezeigt = true;
        szene->app.tastenstatus = status;
        szene->app.tastenstatus_seit = szene->dienste.jetzt_;
        return wie_szene_warten(*szene, 152, 90, 0xD7E3EC, frist, "tastentafel" + std::to_string(status) + ".png",
                                false);
    }

    // Waits until the Shortcuts tab's closing paragraph shows the notice of
    // tap status 2 or 3 in amber, or without one (any other status) the
    // word about all other keys.
    bool schlusstext_warten(uint8_t status, std::chrono::seconds frist) {
        auto szene = test::szene_bauen("hud4", sprache_englisch());
        szene->dienste.tasten_.tapstatus = status;
        const bool hinweis = status == 2 || status == 3;
        return wie_szene_warten(*szene, 535, 60, hinweis ? 0xFFB300 : 0x5D7183, frist,
                                "schlusstext" + std::to_string(status) + ".png");
    }

    // Waits until the open menu marks its first tab, the Picture tab, as
    // the current one.
    bool erster_reiter_warten(std::chrono::seconds frist) {
        auto szene = test::szene_bauen("hud", sprache_englisch());
        return wie_szene_warten(*szene, 85, 30, 0xD7E3EC, frist, "erster_reiter.png");
    }

    // Opens the menu on the Shortcuts tab (clicked at `reiter`), known to be
    // up when its `marke` shows the accent colour. A click is taken by the
    // next frame, and one lost in a batch with the previous one is repeated.
    void kurzbefehle_oeffnen(std::pair<int, int> reiter, std::pair<int, int> marke) {
        xdotool({"key", "F10"});
        ASSERT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_);
        for (int versuch = 0; versuch < 12; ++versuch) {
            klicken(fenster_, reiter.first, reiter.second);
            if (farbe_warten(marke, 0x00E5FF, 5s)) return;
        }
        FAIL() << "the Shortcuts tab did not show\n" << protokoll();
    }

    // A session bus with a stand-in screen saver for the host, when a test
    // wants one; it outlives the host.
    std::optional<test::Privatbus> bus_;
    std::optional<test::Ruhedienstattrappe> schoner_;
    std::unique_ptr<Testhost> host_;
    std::unique_ptr<test::Farbfenster> schirm_;
    std::unique_ptr<test::Hintergrundkind> app_;
    std::string fenster_;
};

TEST_F(Tastensitzung, SatzKommtUnveraendertAnFokusverlustLaesstLosFeststelltasteFolgt) {
    ASSERT_NO_FATAL_FAILURE(verbinden(47411));

    const std::string satz = "Hello World 42, (x+y)=7; Ja!? [a-z] \"quoted\" 100% #1 @home";
    xdotool({"type", "--delay", "30", satz});
    EXPECT_EQ(schirm_->text_warten(satz, 60s), satz) << host_protokoll();
    EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s));

    // A key held down in the viewer is held at the host ...
    xdotool({"keydown", "x"});
    EXPECT_TRUE(schirm_->tasten_unten_warten(-1, 30s));
    // ... and released there as soon as the viewer's window loses the
    // focus to another window, while the key is still down at the viewer.
    {
        test::Farbfenster anderes(x_.anzeige(), 0x101010);
        EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s)) << host_protokoll();
        xdotool({"keyup", "x"});
        // Caps Lock goes on at the viewer while its window is away.
        xdotool({"key", "Caps_Lock"});
    }
    xdotool({"windowfocus", "--sync", fenster_});
    EXPECT_FALSE(schirm_->feststelltaste());
    // The next key tells the host, which locks its Caps Lock to match.
    xdotool({"key", "q"});
    EXPECT_TRUE(test::datei_zeigt(host_->heim.daten() / "host-protokoll.txt",
                             "Tastenleitung: Feststelltaste an den Zuschauer angeglichen (an)", 30s))
        << host_protokoll();
    // (The held x typed at the host before.)
    const std::string getippt = schirm_->text_warten("xQ", 30s);
    EXPECT_NE(getippt.find("xQ", satz.size()), std::string::npos) << getippt;
    EXPECT_EQ(getippt.find('q', satz.size()), std::string::npos) << getippt;
    EXPECT_TRUE(schirm_->feststelltaste());
    xdotool({"key", "Caps_Lock"});
}

bool enthaelt(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string liste(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

// Escape on the session page: a short press reaches the host when it is let
// go, with Shift at once as Shift+Escape; F11 while an Escape press is
// pending leaves full screen alone; held for two seconds it opens the menu
// on its first tab instead, and neither that press nor the Escape that
// closes the menu again reaches the host. The application menu's quit and
// hide keys have no item while a session shows: they go to the host too.
TEST_F(Tastensitzung, EscUndProgrammtastenAufDerSitzungsseite) {
    ASSERT_NO_FATAL_FAILURE(verbinden(47511));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});
    xdotool({"mousemove", "--sync", "640", "400"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();

    struct Fall {
        const char* was;
        std::vector<std::vector<std::string>> tasten;  // xdotool commands
        std::vector<std::string> beim_host;
    };
    const Fall faelle[] = {
        {"short press", {{"key", "Escape"}}, {"Escape"}},
        {"with Shift", {{"key", "shift+Escape"}}, {"Shift_L", "Escape"}},
        // One xdotool call: on a loaded machine separate ones may lie two
        // seconds apart, which would make the press a held one.
        {"F11 while pending", {{"keydown", "Escape", "key", "F11", "keyup", "Escape"}}, {"Escape"}},
        {"Ctrl+Q", {{"key", "ctrl+q"}}, {"Control_L", "q"}},
        {"Ctrl+H", {{"key", "ctrl+h"}}, {"Control_L", "h"}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        const size_t ab = schirm_->gesehen().size();
        for (const auto& befehl : f.tasten) xdotool(befehl);
        const auto beim_host = bis_zur_marke(ab);
        EXPECT_EQ(beim_host, f.beim_host) << liste(beim_host) << "\n" << host_protokoll();
        EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s));
    }
    const std::string einstellungen = test::datei_lesen(heim_.daten() / "einstellungen.txt");
    EXPECT_NE(einstellungen.find("vollbild=0\n"), std::string::npos) << einstellungen;
    EXPECT_TRUE(app_->laeuft());
    EXPECT_EQ(protokoll().find("Menueleiste: Fenster verborgen"), std::string::npos) << protokoll();

    const size_t ab = schirm_->gesehen().size();
    xdotool({"keydown", "Escape"});
    EXPECT_TRUE(erster_reiter_warten(60s)) << protokoll();
    xdotool({"keyup", "Escape"});
    xdotool({"key", "Escape"});  // closes the menu
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    const auto beim_host = bis_zur_marke(ab);
    EXPECT_TRUE(beim_host.empty()) << liste(beim_host);
    EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s));
}

TEST_F(Tastensitzung, SystemtastenNurScharfAnDenHostNotausgangGibtSieZurueck) {
    Schreibtisch schreibtisch(x_.anzeige());
    ASSERT_NO_FATAL_FAILURE(verbinden(47421));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});

    // The pointer beside the window: the desktop keeps its shortcuts.
    xdotool({"mousemove", "--sync", "640", "790"});
    ASSERT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    size_t ab = schirm_->gesehen().size();
    size_t am_tisch = schreibtisch.anzahl();
    xdotool({"key", "super"});
    EXPECT_TRUE(schreibtisch.taste_warten(XK_Super_L, am_tisch, 30s));
    auto beim_host = bis_zur_marke(ab);
    EXPECT_FALSE(enthaelt(beim_host, "Super_L")) << liste(beim_host);

    // Another program holds the keyboard: the tap cannot be made, says so
    // once, shows the keys panel over the picture for a while and tries
    // again until it can.
    ASSERT_TRUE(schreibtisch.tastatur_halten());
    auto tafel = test::im_hintergrund([this] { return tastentafel_warten(60s); });
    xdotool({"mousemove", "--sync", "640", "400"});
    EXPECT_TRUE(warten_auf("Tastatur: Event-Tap kann nicht eingerichtet werden - Bedienungshilfen fehlen.", 60s))
        << protokoll();
    EXPECT_TRUE(warten_auf("Tastatur: Rechte fehlen (Bedienungshilfen/Eingabeueberwachung)", 60s)) << protokoll();
    EXPECT_TRUE(tafel.get()) << protokoll();
    schreibtisch.tastatur_loslassen();
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();

    // Armed: the desktop's shortcuts and Ctrl+C reach the host.
    ab = schirm_->gesehen().size();
    am_tisch = schreibtisch.anzahl();
    xdotool({"key", "super"});
    xdotool({"key", "alt+Tab"});
    xdotool({"key", "ctrl+c"});
    beim_host = bis_zur_marke(ab);
    for (const char* t : {"Super_L", "Alt_L", "Tab", "Control_L", "c"})
        EXPECT_TRUE(enthaelt(beim_host, t)) << t << ": " << liste(beim_host);
    EXPECT_EQ(schreibtisch.anzahl(), am_tisch);

    // The emergency exit hands the keys back and the session goes on.
    xdotool({"key", "ctrl+alt+Escape"});
    EXPECT_TRUE(warten_auf("Tastatur: Notausgang - entschaerft", 60s)) << protokoll();
    EXPECT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_);
    ab = schirm_->gesehen().size();
    am_tisch = schreibtisch.anzahl();
    xdotool({"key", "super"});
    EXPECT_TRUE(schreibtisch.taste_warten(XK_Super_L, am_tisch, 30s));
    beim_host = bis_zur_marke(ab);
    EXPECT_FALSE(enthaelt(beim_host, "Super_L")) << liste(beim_host);
    EXPECT_FALSE(enthaelt(beim_host, "Escape")) << liste(beim_host);
    EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s));

    // Out of the window and back: armed again (the session went on).
    xdotool({"mousemove", "--sync", "640", "790"});
    std::this_thread::sleep_for(500ms);
    xdotool({"mousemove", "--sync", "640", "400"});
    EXPECT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_);
}

// Where a click in the 1280 x 720 window gives the menu action `tag`, found
// in the scene of the menu's tab.
std::pair<int, int> menuepunkt(std::string_view szene, MenueTag tag, int64_t wert = -1) {
    const auto p = test::klickpunkt(szene, FENSTER_B, FENSTER_H, test::Suchrichtung::VonOben,
                                    [&](const OberflaechenAktionen& a) {
                                        return a.menue && a.menue->tag == tag && (wert < 0 || a.menue->wert == wert);
                                    });
    EXPECT_TRUE(p) << szene << " " << int(tag);
    return p.value_or(std::pair{0, 0});
}

// A pixel of the emergency-exit button's corner mark, drawn in the full
// accent colour on the Shortcuts tab and in no such colour on the Picture
// tab: the screen shows it once the Shortcuts tab is up.
std::pair<int, int> kurzbefehle_marke(std::pair<int, int> knopf) {
    const auto bild = [](std::string_view name) {
        auto szene = test::szene_bauen(name, sprache_englisch());
        return test::szene_zeichnen(*szene, FENSTER_B, FENSTER_H);
    };
    const Szenenbild vier = bild("hud4"), eins = bild("hud");
    for (int y = knopf.second; y > knopf.second - 30 && y >= 0; --y)
        for (int x = knopf.first; x > knopf.first - 300 && x >= 0; --x) {
            const size_t i = size_t(y) * FENSTER_B + size_t(x);
            if ((vier.pixel[i] & 0xFFFFFF) == 0x00E5FF && !test::farbe_nahe(eins.pixel[i] & 0xFFFFFF, 0x00E5FF, 60))
                return {x, y};
        }
    ADD_FAILURE() << "no corner mark left above " << knopf.first << "," << knopf.second;
    return knopf;
}

// Where the Shortcuts tests click and look: the tab, the emergency-exit
// button's corner mark and the tab's buttons asked for, in that order.
// Found in the background while the session starts: each probe draws a
// whole frame, and the search takes tens of seconds.
struct Kurzbefehlpunkte {
    std::pair<int, int> reiter, marke;
    std::vector<std::pair<int, int>> knoepfe;
};

std::future<Kurzbefehlpunkte> kurzbefehlpunkte_suchen(std::vector<MenueTag> knoepfe) {
    return test::im_hintergrund([knoepfe = std::move(knoepfe)] {
        Kurzbefehlpunkte p;
        p.reiter = menuepunkt("hud", MenueTag::Reiter, 3);
        p.marke = kurzbefehle_marke(menuepunkt("hud4", MenueTag::NotausgangAufnehmen));
        for (const MenueTag tag : knoepfe) p.knoepfe.push_back(menuepunkt("hud4", tag));
        return p;
    });
}

// The Shortcuts tab in a session: a new emergency exit recorded from real
// keys takes over from the old one, and the system-keys switch leaves the
// desktop its shortcuts until it is switched on again.
TEST_F(Tastensitzung, KurzbefehlreiterNimmtNotausgangAufSystemtastenSchalter) {
    auto punkte = kurzbefehlpunkte_suchen({MenueTag::NotausgangAufnehmen, MenueTag::SystemtastenSetzen});
    Schreibtisch schreibtisch(x_.anzeige());
    ASSERT_NO_FATAL_FAILURE(verbinden(47441));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});
    xdotool({"mousemove", "--sync", "640", "400"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();

    const Kurzbefehlpunkte p = punkte.get();
    const auto reiter = p.reiter;
    const auto aufnehmen = p.knoepfe[0];
    const auto systemtasten = p.knoepfe[1];
    // The button's corner mark: cyan while it shows the shortcut, amber
    // while it waits for a new one.
    const auto marke = p.marke;
    const auto marke_warten = [&](uint32_t farbe, std::chrono::seconds frist) {
        return farbe_warten(marke, farbe, frist);
    };
    const auto menue_auf_kurzbefehlen = [&] { kurzbefehle_oeffnen(reiter, marke); };

    // Recording: keys without Ctrl or Alt wait, Ctrl+Alt+K is taken and kept.
    // (Ctrl+Alt with a function key switches consoles on an X server and
    // never reaches a window.)
    ASSERT_NO_FATAL_FAILURE(menue_auf_kurzbefehlen());
    klicken(fenster_, aufnehmen.first, aufnehmen.second);
    ASSERT_TRUE(marke_warten(0xFFB300, 60s)) << protokoll();
    xdotool({"key", "x"});
    xdotool({"key", "shift+F5"});
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(warten_auf("Tastatur: Notausgang strg+alt+0x0e", 60s)) << protokoll();
    EXPECT_EQ(protokoll().find("Tastatur: Notausgang strg+alt+0x"), protokoll().rfind("Tastatur: Notausgang strg+alt+0x"))
        << "only the combination with Ctrl or Alt is taken";
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "einstellungen.txt", "notausgang=strg+alt+0x0e", 30s));
    EXPECT_TRUE(marke_warten(0x00E5FF, 60s));

    // System keys off: with the menu closed and the pointer over the picture
    // the desktop keeps Super.
    klicken(fenster_, systemtasten.first, systemtasten.second);
    EXPECT_TRUE(warten_auf("Tastatur: Systemtasten an den Host aus", 60s)) << protokoll();
    xdotool({"key", "Escape"});
    size_t ab = schirm_->gesehen().size();
    size_t am_tisch = schreibtisch.anzahl();
    xdotool({"key", "super"});
    EXPECT_TRUE(schreibtisch.taste_warten(XK_Super_L, am_tisch, 30s));
    auto beim_host = bis_zur_marke(ab);
    EXPECT_FALSE(enthaelt(beim_host, "Super_L")) << liste(beim_host);

    // On again: armed, and the new shortcut hands the keys back; its K
    // never reaches the host.
    ASSERT_NO_FATAL_FAILURE(menue_auf_kurzbefehlen());
    klicken(fenster_, systemtasten.first, systemtasten.second);
    EXPECT_TRUE(warten_auf("Tastatur: Systemtasten an den Host an", 60s)) << protokoll();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    ab = schirm_->gesehen().size();
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(warten_auf("Tastatur: Notausgang - entschaerft", 60s)) << protokoll();
    EXPECT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_);
    beim_host = bis_zur_marke(ab);
    EXPECT_FALSE(enthaelt(beim_host, "k")) << liste(beim_host);
    EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s));
}

// The Shortcuts tab's host keys with this program's host, which announces
// itself as a Mac with the print key: Lock sends Control+Command+Q, which
// the host carries out through the desktop's screen saver (its modifiers
// reach the screen, the Q does not), the screenshot button the print key
// with Control; each closes the menu and the keys go to the host again.
TEST_F(Tastensitzung, KurzbefehlreiterSperrtUndFotografiertAmHost) {
    struct Fall {
        MenueTag tag;
        std::vector<std::string> erwartet;
        std::vector<std::string> sperrbefehle;  // what the screen saver was asked, so far
    };
    const std::vector<Fall> faelle = {Fall{MenueTag::MacSperren, {"Control_L", "Super_L"}, {"Lock"}},
                                      Fall{MenueTag::Drucktaste, {"Control_L", "Print"}, {"Lock"}}};
    std::vector<MenueTag> knoepfe;
    for (const Fall& f : faelle) knoepfe.push_back(f.tag);
    auto punkte = kurzbefehlpunkte_suchen(knoepfe);
    bus_.emplace();
    schoner_.emplace(bus_->adresse(), test::Ruhedienste{.schoner = true});
    host_umgebung_["DBUS_SESSION_BUS_ADDRESS"] = bus_->adresse();
    ASSERT_NO_FATAL_FAILURE(verbinden(47451));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});
    xdotool({"mousemove", "--sync", "640", "400"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();

    const Kurzbefehlpunkte p = punkte.get();
    const auto reiter = p.reiter;
    const auto marke = p.marke;
    for (size_t i = 0; i < faelle.size(); ++i) {
        const Fall& f = faelle[i];
        SCOPED_TRACE(int(f.tag));
        const auto knopf = p.knoepfe[i];
        ASSERT_NO_FATAL_FAILURE(kurzbefehle_oeffnen(reiter, marke));
        const size_t ab = schirm_->gesehen().size();
        klicken(fenster_, knopf.first, knopf.second);
        EXPECT_TRUE(scharf_warten(true, 60s)) << "the menu closed\n" << fenstertitel(fenster_);
        const auto beim_host = bis_zur_marke(ab);
        EXPECT_EQ(beim_host, f.erwartet) << liste(beim_host) << "\n" << host_protokoll();
        EXPECT_TRUE(test::warten_bis([&] { return schoner_->sperrbefehle() == f.sperrbefehle; }, 30s))
            << host_protokoll();
        EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s)) << "nothing stays held";
    }
}

// What keeps the system keys from the host, in the Shortcuts tab: another
// program holding the keyboard is named there while the menu is open (the
// open menu keeps the keys from being taken, and the notice stays until
// they are taken again), with no button, as this desktop has no setting
// for it; another program's secure entry (the test switch) takes the keys
// from the host while it lasts, says so once, in the panel over the picture
// and in the tab. Opened again, the menu starts on its first tab.
TEST_F(Tastensitzung, KurzbefehlreiterNenntWasDieSystemtastenAufhaelt) {
    test::TempOrdner ordner;
    const std::filesystem::path sichere_eingabe = ordner.pfad() / "sichere-eingabe";
    umgebung_zusatz_["VX_SICHERE_EINGABE"] = sichere_eingabe.string();
    auto punkte = kurzbefehlpunkte_suchen({});
    Schreibtisch schreibtisch(x_.anzeige());
    ASSERT_NO_FATAL_FAILURE(verbinden(47471));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});
    xdotool({"mousemove", "--sync", "640", "790"});
    ASSERT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    const Kurzbefehlpunkte p = punkte.get();

    // The session would take the keys, but another program holds them.
    ASSERT_TRUE(schreibtisch.tastatur_halten());
    xdotool({"mousemove", "--sync", "640", "400"});
    ASSERT_TRUE(warten_auf("Tastatur: Rechte fehlen (Bedienungshilfen/Eingabeueberwachung)", 60s)) << protokoll();
    // The pointer leaves, so the session no longer tries to take the keys,
    // and the program lets the keyboard go: F10 reaches the window, and the
    // open menu keeps the keys from being taken.
    xdotool({"mousemove", "--sync", "640", "790"});
    ASSERT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_);
    schreibtisch.tastatur_loslassen();
    ASSERT_NO_FATAL_FAILURE(kurzbefehle_oeffnen(p.reiter, p.marke));
    EXPECT_TRUE(schlusstext_warten(2, 60s)) << protokoll();

    // Closed, the menu gives the keys to the host, which clears the notice;
    // opened again it shows the Picture tab.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    xdotool({"key", "F10"});
    EXPECT_TRUE(erster_reiter_warten(60s)) << protokoll();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_);
    ASSERT_NO_FATAL_FAILURE(kurzbefehle_oeffnen(p.reiter, p.marke));
    EXPECT_TRUE(schlusstext_warten(1, 60s)) << protokoll();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_);

    // Secure entry on: the keys stay with this desktop, once said.
    auto tafel = test::im_hintergrund([this] { return tastentafel_warten(60s, 3); });
    std::ofstream(sichere_eingabe.string()).put('1');
    EXPECT_TRUE(warten_auf("Tastatur: sichere Eingabe aktiv", 60s)) << protokoll();
    EXPECT_TRUE(scharf_warten(false, 60s)) << fenstertitel(fenster_);
    EXPECT_TRUE(tafel.get()) << protokoll();
    ASSERT_NO_FATAL_FAILURE(kurzbefehle_oeffnen(p.reiter, p.marke));
    EXPECT_TRUE(schlusstext_warten(3, 60s)) << protokoll();
    xdotool({"key", "Escape"});
    // Off: the keys go to the host again, without another line.
    std::filesystem::remove(sichere_eingabe);
    EXPECT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    EXPECT_EQ(vorkommen("Tastatur: sichere Eingabe aktiv"), 1u) << protokoll();
}

// The pointer's place on an X server.
std::pair<int, int> zeigerort(const std::string& anzeige) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) return {-1, -1};
    Window wurzel = 0, kind = 0;
    int x = -1, y = -1, fx = 0, fy = 0;
    unsigned maske = 0;
    XQueryPointer(d, DefaultRootWindow(d), &wurzel, &kind, &x, &y, &fx, &fy, &maske);
    XCloseDisplay(d);
    return {x, y};
}

// The cursor an X server shows now: size and the coverage of each pixel.
struct Zeigerbild {
    int breite = 0, hoehe = 0;
    std::vector<uint8_t> deckung;
};

Zeigerbild zeigerbild(const std::string& anzeige) {
    Zeigerbild z;
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) return z;
    if (XFixesCursorImage* b = XFixesGetCursorImage(d)) {
        z.breite = b->width;
        z.hoehe = b->height;
        for (int i = 0; i < z.breite * z.hoehe; ++i) z.deckung.push_back(uint8_t((b->pixels[i] >> 24) & 0xFF));
        XFree(b);
    }
    XCloseDisplay(d);
    return z;
}

TEST_F(Tastensitzung, F8FaengtDieMausRadRolltZeigerformImMassstab) {
    ASSERT_NO_FATAL_FAILURE(verbinden(47431));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});
    xdotool({"mousemove", "--sync", "640", "360"});
    {
        const auto ende = std::chrono::steady_clock::now() + 60s;
        std::optional<uint32_t> f;
        while (std::chrono::steady_clock::now() < ende) {
            f = test::bildschirmfarbe(x_.anzeige(), 640, 360);
            if (f && test::farbe_nahe(*f, BLAU, 12)) break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(f && test::farbe_nahe(*f, BLAU, 12)) << protokoll();
    }

    // The host's 640 x 480 screen fills the window's 720 rows: 1.5 window
    // pixels per host pixel, so the host's cursor is shown twice its size.
    {
        const Zeigerbild beim_host = zeigerbild(host_->x.anzeige());
        ASSERT_GT(beim_host.breite, 0);
        Zeigerbild hier;
        const auto ende = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < ende) {
            hier = zeigerbild(x_.anzeige());
            if (hier.breite == 2 * beim_host.breite) break;
            xdotool({"mousemove_relative", "--", "1", "0"});
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(hier.breite, 2 * beim_host.breite) << protokoll();
        ASSERT_EQ(hier.hoehe, 2 * beim_host.hoehe);
        int abweichend = 0;
        for (int y = 0; y < hier.hoehe; ++y)
            for (int x = 0; x < hier.breite; ++x)
                abweichend += hier.deckung[size_t(y * hier.breite + x)] !=
                              beim_host.deckung[size_t((y / 2) * beim_host.breite + x / 2)];
        EXPECT_EQ(abweichend, 0);
    }

    // F8 captures: motion moves the host's pointer by its own amount.
    xdotool({"key", "F8"});
    ASSERT_TRUE(warten_auf("Maus eingefangen (F8): Bewegungen relativ, F8 gibt sie frei", 60s)) << protokoll();
    const auto vorher = zeigerort(host_->x.anzeige());
    xdotool({"mousemove_relative", "--", "-60", "-40"});
    {
        const auto ende = std::chrono::steady_clock::now() + 30s;
        while (zeigerort(host_->x.anzeige()) == vorher && std::chrono::steady_clock::now() < ende)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(500ms);
    }
    const auto nachher = zeigerort(host_->x.anzeige());
    EXPECT_LT(nachher.first, vorher.first) << vorher.first << "," << vorher.second << " -> " << nachher.first << ","
                                           << nachher.second;
    EXPECT_LT(nachher.second, vorher.second);
    // The wheel still goes to the host: three clicks up scroll it by three.
    {
        const size_t ab = schirm_->gesehen().size();
        xdotool({"click", "--repeat", "3", "--delay", "50", "4"});
        const auto beim_host = bis_zur_marke(ab);
        EXPECT_EQ(std::count(beim_host.begin(), beim_host.end(), "Knopf 4"), 3) << liste(beim_host);
        EXPECT_EQ(std::count(beim_host.begin(), beim_host.end(), "Knopf 5"), 0) << liste(beim_host);
    }
    // F8 releases it.
    xdotool({"key", "F8"});
    EXPECT_TRUE(warten_auf("Maus frei (F8)", 60s)) << protokoll();

    // Free again, three wheel clicks down scroll the host by three clicks.
    const size_t ab = schirm_->gesehen().size();
    xdotool({"click", "--repeat", "3", "--delay", "50", "5"});
    const auto beim_host = bis_zur_marke(ab);
    EXPECT_EQ(std::count(beim_host.begin(), beim_host.end(), "Knopf 5"), 3) << liste(beim_host);
    EXPECT_EQ(std::count(beim_host.begin(), beim_host.end(), "Knopf 4"), 0) << liste(beim_host);
}

// A window of its own over the host's screen with the keyboard focus that
// notes the moment each key press reaches it, waiting on the connection
// itself rather than polling.
class Tastenuhr {
public:
    explicit Tastenuhr(const std::string& anzeige) : d_(XOpenDisplay(anzeige.c_str())) {
        if (d_ == nullptr) throw std::runtime_error("XOpenDisplay " + anzeige);
        const Window wurzel = DefaultRootWindow(d_);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask;
        fenster_ = XCreateWindow(d_, wurzel, 0, 0, unsigned(DisplayWidth(d_, 0)), unsigned(DisplayHeight(d_, 0)), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d_, fenster_);
        XSync(d_, False);
        XSetInputFocus(d_, fenster_, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    ~Tastenuhr() { XCloseDisplay(d_); }

    // The moment the next press of `sym` arrived; none after `frist`.
    std::optional<std::chrono::steady_clock::time_point> druck_warten(KeySym sym, std::chrono::milliseconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (true) {
            while (XPending(d_) > 0) {
                XEvent e{};
                XNextEvent(d_, &e);
                const auto jetzt = std::chrono::steady_clock::now();
                if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == sym) return jetzt;
            }
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, int(rest.count()));
        }
    }

private:
    Display* d_;
    Window fenster_ = 0;
};

// Measured, not checked (run by name with --gtest_also_run_disabled_tests):
// from a key event put into the viewer's X server to its arrival on the
// host's X server, p50 and p95 over 1,000 keys after 50 to warm up. Each
// key is released before the next press, as in typing.
TEST_F(Tastensitzung, DISABLED_TasteBisZumHostGemessen) {
    ASSERT_NO_FATAL_FAILURE(verbinden(47461));
    xdotool({"windowmove", "--sync", fenster_, "0", "0"});
    xdotool({"mousemove", "--sync", "640", "400"});
    ASSERT_TRUE(scharf_warten(true, 60s)) << fenstertitel(fenster_) << "\n" << protokoll();
    Tastenuhr uhr(host_->x.anzeige());
    Display* zuschauer = XOpenDisplay(x_.anzeige().c_str());
    ASSERT_NE(zuschauer, nullptr);

    constexpr int WARM = 50, ANZAHL = 1000;
    std::vector<double> ms;
    int verloren = 0;
    for (int i = 0; i < WARM + ANZAHL; ++i) {
        const KeySym sym = XK_a + KeySym(i % 26);
        const KeyCode code = XKeysymToKeycode(zuschauer, sym);
        const auto los = std::chrono::steady_clock::now();
        XTestFakeKeyEvent(zuschauer, code, True, 0);
        XFlush(zuschauer);
        const auto an = uhr.druck_warten(sym, 5000ms);
        XTestFakeKeyEvent(zuschauer, code, False, 0);
        XFlush(zuschauer);
        if (i < WARM) continue;
        if (!an) {
            ++verloren;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*an - los).count());
    }
    XCloseDisplay(zuschauer);
    EXPECT_EQ(verloren, 0) << "every key arrives";
    ASSERT_FALSE(ms.empty());
    std::sort(ms.begin(), ms.end());
    const auto rang = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("Taste bis zum Host ueber %zu Tasten: p50 %.2f ms, p95 %.2f ms, kleinste %.2f ms, groesste %.2f ms\n",
                ms.size(), rang(0.50), rang(0.95), ms.front(), ms.back());
    RecordProperty("p50_ms", std::to_string(rang(0.50)));
    RecordProperty("p95_ms", std::to_string(rang(0.95)));
}

}  // namespace
}  // namespace vx
