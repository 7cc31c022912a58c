// A host with two displays side by side, as a laptop with an external
// monitor has them: Xorg with the dummy driver, the main display 1920x1080
// at 0,0 and a second one of 1280x720 right of it at 1920,0. Each display is
// shared in turn: the pointer lands where the viewer points on it, changes
// on the other display send no picture, a mode change of the shared display
// starts its capture again without telling the viewer that no picture
// comes, and a display that grows or shrinks for the viewer moves its
// neighbours as the desktop's display settings would, and puts them back
// with its mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "draht/draht.h"
#include "src/verbindung/wuensche.h"
#include "tests/werkzeug/dekoder.h"
#include "tests/werkzeug/eingabenachrichten.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xorg_dummy.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// The two outputs and the host child serving on them.
struct Schirmwelt {
    std::unique_ptr<XorgDummy> x;
    Heim heim;
    uint16_t port = 0;
    std::string passwort;
    std::unique_ptr<Hintergrundkind> kind;

    std::string protokoll() const { return datei_lesen(heim.daten() / "host-protokoll.txt"); }
    size_t zaehlen(const std::string& text) const { return vorkommen(protokoll(), text); }
};

Ergebnis<std::unique_ptr<Schirmwelt>> schirmwelt_starten() {
    auto x = xorg_dummy_starten(2);
    if (!x) return x.fehler();
    auto w = std::make_unique<Schirmwelt>();
    w->x = std::move(*x);
    w->port = freies_portpaar();
    auto umgebung = w->heim.umgebung();
    umgebung["DISPLAY"] = w->x->anzeige();
    auto host = hostkind_starten(w->port, umgebung);
    w->kind = std::move(host.kind);
    w->passwort = host.passwort;
    return w;
}

// The viewer: reads every host message, keeps what the tests look at and
// decodes each picture.
class Mitleser {
public:
    Testzuschauer z;
    std::optional<Bildschirmliste> liste;
    int strom_b = 0, strom_h = 0;      // the newest stream description
    std::vector<uint8_t> lagen;        // the state of every AUS_LAGE
    int bilder = 0;                    // AUS_BILD read
    int dekodiert_b = 0, dekodiert_h = 0;
    std::optional<std::pair<uint8_t, uint8_t>> zeigerform;  // show, captured of the newest shape
    std::optional<Aufloesungsbericht> aufloesung;  // the newest AUS_AUFLOESUNG
    std::unique_ptr<Dekoder> dekoder;

    void zulassen(const Schirmwelt& w) {
        auto gruss = z.zulassen(w.port, w.passwort);
        ASSERT_TRUE(gruss) << gruss.fehler().text;
        merken(*gruss);
        auto s = z.eingabe_oeffnen(uint16_t(w.port + 1));
        ASSERT_TRUE(s) << s.fehler().text;
    }

    // One message within `frist`; false when none came.
    bool lesen(std::chrono::milliseconds frist) {
        auto n = z.nachricht_lesen(frist);
        if (!n) return false;
        merken(*n);
        return true;
    }

    // Reads until `passt` holds, at most `frist`.
    bool bis(const std::function<bool()>& passt, std::chrono::milliseconds frist) {
        const auto ende = Uhr::now() + frist;
        while (!passt()) {
            if (Uhr::now() >= ende) return false;
            lesen(500ms);
        }
        return true;
    }

    // Reads until no picture came for 2 s, at most `frist`.
    bool ruhe_abwarten(std::chrono::milliseconds frist) {
        const auto ende = Uhr::now() + frist;
        auto letztes = Uhr::now();
        for (int vorher = bilder; Uhr::now() - letztes < 2s; vorher = bilder) {
            if (Uhr::now() >= ende) return false;
            lesen(500ms);
            if (bilder != vorher) letztes = Uhr::now();
        }
        return true;
    }

    // The identifier of the display of that width in the newest list.
    std::string kennung(uint16_t breite) const {
        if (liste)
            for (const auto& e : liste->eintraege)
                if (e.breite == breite) return e.kennung;
        return {};
    }
    bool streamt(const std::string& kennung) const {
        if (!liste) return false;
        for (const auto& e : liste->eintraege)
            if (e.kennung == kennung) return (e.flags & 2) != 0;
        return false;
    }

    // Luma at a place of the newest decoded picture.
    int helligkeit(int x, int y) const { return dekoder && dekodiert_b > x && dekodiert_h > y ? dekoder->wert(x, y)[0] : -1; }

private:
    void merken(const Hostnachricht& n) {
        switch (n.kopf.art) {
            case draht::AUS_STROMINFO:
                if (n.nutzlast.size() >= 4) {
                    strom_b = u16le_lesen(n.nutzlast.data());
                    strom_h = u16le_lesen(n.nutzlast.data() + 2);
                }
                dekoder = dekoder_fuer(n.nutzlast);
                dekodiert_b = dekodiert_h = 0;
                break;
            case draht::AUS_BILDSCHIRME:
                if (auto l = bildschirmliste_lesen(n.nutzlast)) liste = *l;
                break;
            case draht::AUS_LAGE:
                if (!n.nutzlast.empty()) lagen.push_back(n.nutzlast[0]);
                break;
            case draht::AUS_ZEIGERFORM:
                if (n.nutzlast.size() >= 12) zeigerform = std::make_pair(n.nutzlast[8], n.nutzlast[10]);
                break;
            case draht::AUS_AUFLOESUNG:
                aufloesung = aufloesung_lesen(n.nutzlast);
                break;
            case draht::AUS_BILD:
                ++bilder;
                if (dekoder && dekoder->dekodieren(n.nutzlast)) {
                    dekodiert_b = dekoder->bild().width;
                    dekodiert_h = dekoder->bild().height;
                }
                break;
            default:
                break;
        }
    }
};

// Streams the display `kennung` (empty: the automatic choice, the main
// display) of `breite` x `hoehe` once the host says so.
void teilen(Mitleser& m, const Schirmwelt& w, const std::string& kennung, const std::string& erwartet, int breite,
            int hoehe) {
    ASSERT_TRUE(m.z.eingabe_senden(draht::IN_BILDSCHIRM, bildschirmwunsch(kennung)));
    EXPECT_TRUE(m.bis([&] { return m.streamt(erwartet) && m.strom_b == breite && m.strom_h == hoehe; }, 60s))
        << w.protokoll();
}

Bytes maustaste(bool unten, float x, float y) {
    Bytes n = {0, uint8_t(unten ? 1 : 0), 0, 0};
    ByteSchreiber s(n);
    s.f32le(x);
    s.f32le(y);
    return n;
}

// Asks for the viewer's resolution (any refresh) and waits for the report
// that the shared display now runs it.
void aufloesung_wuenschen(Mitleser& m, const Schirmwelt& w, uint16_t breite, uint16_t hoehe) {
    ASSERT_TRUE(m.z.eingabe_senden(draht::IN_AUFLOESUNG, aufloesungswunsch_nutzlast({1, breite, hoehe, 0})));
    // A report for the display the stream left may come first.
    ASSERT_TRUE(m.bis(
        [&] {
            return m.aufloesung && m.aufloesung->nachher.breite == breite && m.aufloesung->nachher.hoehe == hoehe;
        },
        60s))
        << w.protokoll();
    EXPECT_EQ(m.aufloesung->angepasst, 1) << w.protokoll();
}

// Where the pointer is, as `xdotool getmouselocation` reads it.
std::optional<std::pair<int, int>> mausort(const std::string& anzeige) {
    const Kindergebnis r = kind_laufen("/usr/bin/xdotool", {"getmouselocation"}, {{"DISPLAY", anzeige}}, {}, 10s);
    int x = 0, y = 0;
    if (r.status != 0 || std::sscanf(r.aus.c_str(), "x:%d y:%d", &x, &y) != 2) return std::nullopt;
    return std::make_pair(x, y);
}

bool maus_bei(const std::string& anzeige, int x, int y) {
    return warten_bis([&] { return mausort(anzeige) == std::make_pair(x, y); }, 10s, 50ms);
}

// Fills a rectangle of the root window.
void rechteck_fuellen(const std::string& anzeige, int x, int y, int b, int h, unsigned long farbe) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return;
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, farbe);
    XFillRectangle(d, DefaultRootWindow(d), gc, x, y, unsigned(b), unsigned(h));
    XSync(d, False);
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

// Each test has the two outputs and a host of its own.
class Mehrschirm : public ::testing::Test {
protected:
    void SetUp() override {
        if (im_hostkind()) GTEST_SKIP();
        auto gestartet = schirmwelt_starten();
        if (!gestartet) GTEST_SKIP() << gestartet.fehler().text;
        welt_ = std::move(*gestartet);
    }

    // A viewer admitted, with the list of both displays read: the main
    // display is the one of 1920 pixels.
    void zuschauen(Mitleser& m) {
        ASSERT_NO_FATAL_FAILURE(m.zulassen(*welt_));
        ASSERT_TRUE(m.bis([&] { return m.liste && m.liste->eintraege.size() == 2; }, 30s)) << welt_->protokoll();
        haupt = m.kennung(1920);
        zweiter = m.kennung(1280);
        ASSERT_FALSE(haupt.empty());
        ASSERT_FALSE(zweiter.empty());
    }

    std::unique_ptr<Schirmwelt> welt_;
    std::string haupt, zweiter;  // the displays' identifiers
};

TEST_F(Mehrschirm, ZeigerLandetWoDerZuschauerHinzeigt) {
    Schirmwelt& w = *welt_;
    Mitleser m;
    ASSERT_NO_FATAL_FAILURE(zuschauen(m));

    struct Punkt {
        float x, y;
        int px, py;
    };
    struct Runde {
        const char* was;
        std::string wunsch, gestreamt;
        std::vector<Ausgabeplatz> lage;  // a new layout first (empty: it stays)
        int strom_b, strom_h;
        int links, oben, breite, hoehe;  // the shared display's bounds
        std::vector<Punkt> punkte;
    };
    const Runde runden[] = {
        {"main display at 0,0", "", haupt, {}, 1920, 1080, 0, 0, 1920, 1080,
         {{0.5f, 0.5f, 960, 540}, {0.75f, 0.75f, 1440, 810}, {0, 0, 0, 0}, {1, 1, 1919, 1079}}},
        {"second display at 1920,0", zweiter, zweiter, {}, 1280, 720, 1920, 0, 1280, 720,
         {{0.5f, 0.5f, 2560, 360}, {0.75f, 0.75f, 2880, 540}, {0, 0, 1920, 0}, {1, 1, 3199, 719}}},
        {"second display moved to 1920,360", zweiter, zweiter, {{"DUMMY1", "1280x720", 1920, 360}}, 1280, 720, 1920,
         360, 1280, 720, {{0.5f, 0.5f, 2560, 720}, {1, 1, 3199, 1079}}},
        {"back to the main display", "", haupt, {}, 1920, 1080, 0, 0, 1920, 1080, {{0.5f, 0.5f, 960, 540}}},
    };
    for (const Runde& r : runden) {
        SCOPED_TRACE(r.was);
        if (!r.lage.empty()) ASSERT_TRUE(w.x->anordnen(r.lage));
        ASSERT_NO_FATAL_FAILURE(teilen(m, w, r.wunsch, r.gestreamt, r.strom_b, r.strom_h));
        for (const Punkt& p : r.punkte) {
            ASSERT_TRUE(m.z.eingabe_senden(draht::IN_ZEIGER, f32_paar(p.x, p.y)));
            EXPECT_TRUE(maus_bei(w.x->anzeige(), p.px, p.py))
                << "(" << p.x << ", " << p.y << ") landed at " << mausort(w.x->anzeige())->first << ","
                << mausort(w.x->anzeige())->second;
        }
        // A click at a position of its own.
        const int kx = r.links + r.breite / 4, ky = r.oben + r.hoehe / 4;
        ASSERT_TRUE(m.z.eingabe_senden(draht::IN_MAUSTASTE, maustaste(true, 0.25f, 0.25f)));
        ASSERT_TRUE(m.z.eingabe_senden(draht::IN_MAUSTASTE, maustaste(false, 0.25f, 0.25f)));
        EXPECT_TRUE(maus_bei(w.x->anzeige(), kx, ky)) << "click";
        // Relative motion stops at the shared display's edges.
        ASSERT_TRUE(m.z.eingabe_senden(draht::IN_BEWEGUNG, f32_paar(5000, 5000)));
        EXPECT_TRUE(maus_bei(w.x->anzeige(), r.links + r.breite - 1, r.oben + r.hoehe - 1)) << "motion to the corner";
        ASSERT_TRUE(m.z.eingabe_senden(draht::IN_BEWEGUNG, f32_paar(-5000, -5000)));
        EXPECT_TRUE(maus_bei(w.x->anzeige(), r.links, r.oben)) << "motion back";
    }
    // The shape the viewer draws is shown, and the host never took the
    // pointer for captured by an application.
    ASSERT_TRUE(m.bis([&] { return m.zeigerform.has_value(); }, 10s));
    EXPECT_EQ(*m.zeigerform, std::make_pair(uint8_t(1), uint8_t(0)));
    EXPECT_EQ(w.zaehlen("Maus eingefangen"), 0u) << w.protokoll();
}

// Changes on the other display leave the shared one unchanged: no picture.
// Then a change of the shared display's own comes as the next picture.
TEST_F(Mehrschirm, AnderenBildschirmsAenderungenSendenKeinBild) {
    Schirmwelt& w = *welt_;
    Mitleser m;
    ASSERT_NO_FATAL_FAILURE(zuschauen(m));

    struct Runde {
        const char* was;
        std::string wunsch, gestreamt;
        int strom_b, strom_h;
        int links;        // the shared display's left edge on the screen
        int anderswo_x;   // where the other display is painted
    };
    const Runde runden[] = {
        {"main display shared, the second one changes", "", haupt, 1920, 1080, 0, 2100},
        {"second display shared, the main one changes", zweiter, zweiter, 1280, 720, 1920, 100},
    };
    for (const Runde& r : runden) {
        SCOPED_TRACE(r.was);
        ASSERT_NO_FATAL_FAILURE(teilen(m, w, r.wunsch, r.gestreamt, r.strom_b, r.strom_h));
        // A dark mark on the shared display, its picture read, and then
        // none for a while.
        rechteck_fuellen(w.x->anzeige(), r.links + 100, 100, 200, 200, 0x000000);
        ASSERT_TRUE(m.bis([&] { return m.helligkeit(200, 200) >= 0 && m.helligkeit(200, 200) < 64; }, 60s))
            << w.protokoll();
        ASSERT_TRUE(m.ruhe_abwarten(60s)) << w.protokoll();
        const int vorher = m.bilder;

        // An animation on the other display, 40 pictures of it.
        std::atomic<bool> fertig{false};
        std::thread maler([&] {
            for (int i = 0; i < 40; ++i) {
                rechteck_fuellen(w.x->anzeige(), r.anderswo_x, 100, 400, 400, i % 2 ? 0xFF8000 : 0x0080FF);
                std::this_thread::sleep_for(30ms);
            }
            fertig = true;
        });
        while (!fertig) m.lesen(500ms);
        maler.join();

        // The mark turns white: the first picture after the animation shows it.
        rechteck_fuellen(w.x->anzeige(), r.links + 100, 100, 200, 200, 0xFFFFFF);
        int ohne_marke = 0;
        const auto ende = Uhr::now() + 60s;
        bool gesehen = false;
        while (!gesehen && Uhr::now() < ende) {
            const int bilder = m.bilder;
            m.lesen(500ms);
            if (m.bilder == bilder) continue;
            gesehen = m.helligkeit(200, 200) > 200;
            if (!gesehen) ++ohne_marke;
        }
        EXPECT_TRUE(gesehen) << w.protokoll();
        EXPECT_EQ(ohne_marke, 0) << "pictures of an unchanged display after " << vorher << " before";
    }
}

// The shared display changes its mode for the viewer: its capture starts
// again with the reason, and the viewer is never told that no picture comes.
TEST_F(Mehrschirm, ModuswechselStartetDieAufnahmeMitGrundNeu) {
    Schirmwelt& w = *welt_;
    Mitleser m;
    ASSERT_NO_FATAL_FAILURE(zuschauen(m));

    struct Runde {
        const char* was;
        std::string wunsch, gestreamt;
        int vorher_b, vorher_h;
        uint16_t neu_b, neu_h;
    };
    const Runde runden[] = {
        {"main display", "", haupt, 1920, 1080, 1280, 720},
        {"second display", zweiter, zweiter, 1280, 720, 1024, 576},
    };
    for (const Runde& r : runden) {
        SCOPED_TRACE(r.was);
        ASSERT_NO_FATAL_FAILURE(teilen(m, w, r.wunsch, r.gestreamt, r.vorher_b, r.vorher_h));
        m.lagen.clear();
        ASSERT_NO_FATAL_FAILURE(aufloesung_wuenschen(m, w, r.neu_b, r.neu_h));
        // A picture of the new size.
        EXPECT_TRUE(m.bis([&] { return m.dekodiert_b == r.neu_b && m.dekodiert_h == r.neu_h; }, 120s))
            << w.protokoll();
        char grund[96];
        std::snprintf(grund, sizeof grund, "(Aufloesung geaendert: Strom %dx%d -> %dx%d)", r.vorher_b, r.vorher_h,
                      int(r.neu_b), int(r.neu_h));
        EXPECT_EQ(w.zaehlen(grund), 1u) << w.protokoll();
        EXPECT_EQ(std::count(m.lagen.begin(), m.lagen.end(), uint8_t(1)), 0) << w.protokoll();
        EXPECT_EQ(w.zaehlen("Aufnahme gestoppt"), 0u) << w.protokoll();
    }
}

bool ueberlappen(const std::vector<Ausgabelage>& lage) {
    for (size_t i = 0; i < lage.size(); ++i)
        for (size_t j = i + 1; j < lage.size(); ++j) {
            const Ausgabelage &a = lage[i], &b = lage[j];
            if (a.x < b.x + b.breite && b.x < a.x + a.breite && a.y < b.y + b.hoehe && b.y < a.y + a.hoehe)
                return true;
        }
    return false;
}

// The shared display grows or shrinks for the viewer: its neighbour moves so
// that the two neither overlap nor leave a gap, and both go back to where
// they were when the viewer leaves.
TEST_F(Mehrschirm, NachbarRuecktUndKommtMitDemModusZurueck) {
    Schirmwelt& w = *welt_;

    struct Runde {
        const char* was;
        std::vector<Ausgabeplatz> anfang;
        bool zweiter;  // the second display is shared, else the main one
        uint16_t b, h;
        std::vector<Ausgabelage> waehrend;
    };
    const Runde runden[] = {
        {"the main display grows, its right neighbour moves right",
         {{"DUMMY0", "1280x720", 0, 0}, {"DUMMY1", "1280x720", 1280, 0}}, false, 1920, 1080,
         {{"DUMMY0", 0, 0, 1920, 1080}, {"DUMMY1", 1920, 0, 1280, 720}}},
        {"the second display grows, the main display right of it moves right",
         {{"DUMMY0", "1280x720", 1280, 0}, {"DUMMY1", "1280x720", 0, 0}}, true, 1920, 1080,
         {{"DUMMY0", 1920, 0, 1280, 720}, {"DUMMY1", 0, 0, 1920, 1080}}},
        {"the main display shrinks, its right neighbour closes the gap",
         {{"DUMMY0", "1920x1080", 0, 0}, {"DUMMY1", "1280x720", 1920, 0}}, false, 1280, 720,
         {{"DUMMY0", 0, 0, 1280, 720}, {"DUMMY1", 1280, 0, 1280, 720}}},
    };
    for (const Runde& r : runden) {
        SCOPED_TRACE(r.was);
        ASSERT_TRUE(w.x->anordnen(r.anfang));
        const std::vector<Ausgabelage> anfang = w.x->lage();
        ASSERT_FALSE(ueberlappen(anfang)) << testing::PrintToString(anfang);
        {
            Mitleser m;
            ASSERT_NO_FATAL_FAILURE(m.zulassen(w));
            ASSERT_TRUE(m.bis([&] { return m.liste && m.liste->eintraege.size() == 2; }, 30s)) << w.protokoll();
            // Both run 1280x720 in the first two rounds: the second display
            // is the one of the two that is not the main one.
            std::string kennung;
            for (const auto& e : m.liste->eintraege)
                if (((e.flags & 1) != 0) != r.zweiter) kennung = e.kennung;
            ASSERT_FALSE(kennung.empty());
            ASSERT_TRUE(m.z.eingabe_senden(draht::IN_BILDSCHIRM, bildschirmwunsch(r.zweiter ? kennung : "")));
            ASSERT_TRUE(m.bis([&] { return m.streamt(kennung); }, 60s)) << w.protokoll();
            ASSERT_NO_FATAL_FAILURE(aufloesung_wuenschen(m, w, r.b, r.h));
            const std::vector<Ausgabelage> jetzt = w.x->lage();
            EXPECT_EQ(jetzt, r.waehrend);
            EXPECT_FALSE(ueberlappen(jetzt)) << testing::PrintToString(jetzt);
            m.z.schliessen();
        }
        // The viewer left: the mode and the layout come back.
        EXPECT_TRUE(warten_bis([&] { return w.x->lage() == anfang; }, 30s))
            << testing::PrintToString(w.x->lage()) << "\n" << w.protokoll();
    }
}

}  // namespace
}  // namespace vx::test
