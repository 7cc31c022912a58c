// The statistics panel and the session menu in a real session: a host in a
// child process, the viewer's window driven by xdotool through its event
// loop. F9 lays the panel over the picture and keeps the choice in the
// settings; F10 opens the menu; its Disconnect button leads home.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "draht/draht.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/steuerung/klickpunkt.h"
#include "tests/werkzeug/nachbarnetz.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// Our host's codec candidates as the window lists them (the scene's sample
// list is shorter, so its buttons stand elsewhere), with a codec chosen by
// hand so that Automatic is a button that acts.
constexpr uint8_t H264_KANDIDAT = 4;
void wie_unser_host(Szene& s) {
    Sitzungsstand& st = s.dienste.sitzung_;
    st.kandidaten = {{"HEVC 4:4:4 10 Bit", true, true, false, true, true, false, 0},
                     {"HEVC 4:4:4 8 Bit", true, true, false, true, false, false, 1},
                     {"HEVC 4:2:0 10 Bit", true, true, false, false, true, false, 2},
                     {"HEVC 4:2:0 8 Bit", true, true, false, false, false, false, 3},
                     {"H.264 High", true, true, false, false, false, false, H264_KANDIDAT},
                     {"AV1", false, false, false, false, false, false, 5},
                     {"HEVC 4:4:4 10 Bit (GPU)", true, true, false, true, true, true, 6},
                     {"HEVC 4:4:4 8 Bit (GPU)", true, true, false, true, false, true, 7}};
    st.faehigkeiten.gpu_444 = true;
    st.gesendeter_codecwunsch = Codecwunsch{1, 0};
}

using Punkt = std::pair<int, int>;

bool tag_ist(const OberflaechenAktionen& a, MenueTag tag, int64_t wert = -1) {
    return a.menue && a.menue->tag == tag && (wert < 0 || a.menue->wert == wert);
}

// The points of the actions in one pass over the scene; a failure for each
// not found.
std::vector<Punkt> punkte_finden(std::string_view szene, const std::vector<test::Aktionswahl>& gesucht,
                                 const test::Szenenanpassung& anpassen = {}) {
    const auto p = test::klickpunkte(szene, FENSTER_B, FENSTER_H, test::Suchrichtung::VonOben, gesucht, anpassen);
    std::vector<Punkt> aus;
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_TRUE(p[i]) << szene << " target " << i;
        aus.push_back(p[i].value_or(Punkt{0, 0}));
    }
    return aus;
}

// Where the walk through the Picture and Display tabs clicks.
struct Bildpunkte {
    Punkt aufloesung, hdr, h264, automatisch, mehr_fps, spielmodus, anzeige_reiter, trennen;
    Punkt stat_fps, stat_datenrate;
};

Bildpunkte bildpunkte_finden() {
    using A = OberflaechenAktionen;
    const auto bild = punkte_finden(
        "hud",
        {[](const A& a) { return tag_ist(a, MenueTag::HostAufloesungSetzen); },
         [](const A& a) { return tag_ist(a, MenueTag::HdrSetzen); },
         [](const A& a) { return tag_ist(a, MenueTag::CodecWaehlen, H264_KANDIDAT); },
         [](const A& a) { return tag_ist(a, MenueTag::CodecAutomatisch); },
         [](const A& a) { return tag_ist(a, MenueTag::StromSchritt) && a.menue->strom.fps < 60; },
         [](const A& a) { return tag_ist(a, MenueTag::StromSchalter) && a.menue->strom.spielmodus == 1; },
         [](const A& a) { return tag_ist(a, MenueTag::Reiter, 1); }, [](const A& a) { return tag_ist(a, MenueTag::Trennen); }},
        wie_unser_host);
    Bildpunkte p{bild[0], bild[1], bild[2], bild[3], {}, bild[5], bild[6], bild[7], {}, {}};
    // The frame rate's plus stands beside its minus, narrower than the grid.
    const auto plus = test::klickpunkt_rechts("hud", FENSTER_B, FENSTER_H, {bild[4].first + 12, bild[4].second}, 90,
                                              [](const A& a) { return tag_ist(a, MenueTag::StromSchritt) && a.menue->strom.fps > 60; });
    EXPECT_TRUE(plus);
    p.mehr_fps = plus.value_or(Punkt{0, 0});
    const auto anzeige = punkte_finden("hud2", {[](const A& a) { return tag_ist(a, MenueTag::Umschalten, 4); },
                                                [](const A& a) { return tag_ist(a, MenueTag::Umschalten, 11); }});
    p.stat_fps = anzeige[0];
    p.stat_datenrate = anzeige[1];
    return p;
}

// Where the switch to another computer clicks: the Computers tab, the
// first row of its list and Disconnect. No row of the scene's list is the
// running session, so its first row is a computer to switch to, as in the
// window, where the list holds the other host alone.
struct Computerpunkte {
    Punkt reiter, erste_zeile, trennen;
};

Computerpunkte computerpunkte_finden() {
    using A = OberflaechenAktionen;
    const auto reiter = punkte_finden("hud", {[](const A& a) { return tag_ist(a, MenueTag::Reiter, 5); }});
    const auto p = punkte_finden("hud6",
                                 {[](const A& a) { return tag_ist(a, MenueTag::HostWechseln); },
                                  [](const A& a) { return tag_ist(a, MenueTag::Trennen); }},
                                 [](Szene& s) {
                                     // The search moves the pointer itself: the scene's own hover goes.
                                     s.zeigerziel = Zeigerziel::Keins;
                                     s.app.adresse = "10.0.0.1:1";
                                     s.app.ziel_id.reset();
                                     s.dienste.sitzung_.kanalbindung.reset();
                                 });
    return {reiter[0], p[0], p[1]};
}

bool irgendeine(const OberflaechenAktionen& a) {
    return (a.menue && a.menue->tag != MenueTag::Keine) ||
           (a.startseite && a.startseite->art != StartAktion::Art::Keine) || a.erststart || a.trennen ||
           a.updates != UpdatesAktion::Keine ||
           a.dialog.tag != PasswortAktion::Keine || a.vor_anmeldung.art != VorAnmeldungAktion::Art::Keine;
}

// The Picture tab's controls that stay on that tab, at places where the
// home page has nothing to click: clicks there may arrive on either page.
std::vector<Punkt> bildschalter_ueber_leerer_startseite() {
    using A = OberflaechenAktionen;
    const auto bild = punkte_finden(
        "hud",
        {[](const A& a) { return tag_ist(a, MenueTag::HostAufloesungSetzen); },
         [](const A& a) { return tag_ist(a, MenueTag::HdrSetzen); },
         [](const A& a) { return tag_ist(a, MenueTag::CodecWaehlen, H264_KANDIDAT); },
         [](const A& a) { return tag_ist(a, MenueTag::CodecAutomatisch); }},
        wie_unser_host);
    std::vector<Punkt> aus;
    for (const Punkt& p : bild)
        if (!test::klickpunkt_rechts("start", FENSTER_B, FENSTER_H, p, 0, irgendeine)) aus.push_back(p);
    return aus;
}

class Sitzungsmenue : public Fenster {
protected:
    // The window's top left corner on the screen.
    std::pair<int, int> ursprung(const std::string& fenster) {
        const auto r = xdotool({"getwindowgeometry", "--shell", fenster});
        std::map<std::string, std::string> werte;
        std::istringstream zeilen(r.aus);
        for (std::string z; std::getline(zeilen, z);)
            if (const size_t i = z.find('='); i != std::string::npos) werte[z.substr(0, i)] = z.substr(i + 1);
        return {std::atoi(werte["X"].c_str()), std::atoi(werte["Y"].c_str())};
    }

    bool farbe_warten(int x, int y, uint32_t farbe, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), x, y);
            if (f && test::farbe_nahe(*f, farbe, 12)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    bool titel_ohne_sitzung_warten(const std::string& fenster, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            if (fenstertitel(fenster) == "Vexandrial") return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The statistics panel's lower edge in the window: the last row of the
    // lowest run of its cyan bracket in the panel's left column; 0 when
    // none shows.
    int unterkante(int ox, int oy) {
        const auto spalte = test::bildschirmspalte(x_.anzeige(), ox + 18, oy, int(FENSTER_H));
        int lauf = 0, unten = 0;
        for (int i = 0; i < int(spalte.size()); ++i) {
            lauf = test::farbe_nahe(spalte[size_t(i)], 0x00E5FF, 12) ? lauf + 1 : 0;
            if (lauf >= 8) unten = i;
        }
        return unten;
    }

    // The lower edge once it stayed put for a second (rows come and go as
    // figures become known).
    int ruhige_unterkante(int ox, int oy) {
        int alt = -1;
        for (int i = 0; i < 30; ++i) {
            const int neu = unterkante(ox, oy);
            if (neu == alt) return neu;
            alt = neu;
            std::this_thread::sleep_for(1s);
        }
        return alt;
    }

    // F10 opens the menu, and its Disconnect button leads home.
    void trennen_ueber_das_menue(const std::string& w, Punkt trennen) {
        const size_t vorher = protokoll().size();
        xdotool({"key", "F10"});
        EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "Menue offen", 30s, vorher)) << protokoll();
        // The log says the menu is open before the window has drawn it; a
        // click before that, while a busy window is still on its first
        // pictures, finds no button. Clicked again only while the menu
        // still shows open, so a click that did disconnect is never followed
        // by one on the home page.
        bool heim = false;
        for (int versuch = 0; versuch < 3 && !heim; ++versuch) {
            klicken(w, trennen.first, trennen.second);
            heim = titel_ohne_sitzung_warten(w, 15s);
            if (!heim && !menue_zeigt_offen()) {
                heim = titel_ohne_sitzung_warten(w, 30s);
                break;
            }
        }
        EXPECT_TRUE(heim) << fenstertitel(w) << "\n" << protokoll();
    }

    // Whether the last once-a-second line of the log shows the menu open.
    bool menue_zeigt_offen() {
        const std::string p = protokoll();
        const size_t offen = p.rfind("| Menue offen |");
        const size_t zu = p.rfind("| Menue zu |");
        return offen != std::string::npos && (zu == std::string::npos || offen > zu);
    }

    // A picture is shown once the window's title carries the frame rate.
    bool bild_warten(const std::string& fenster, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            if (fenstertitel(fenster).find(" Frames per second - ") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // A host serving on `port`, the viewer started, connected with the
    // password and showing the host's picture; the viewer's window, empty
    // after a failure. With `netz`, the host runs next door and is reached
    // there.
    std::string verbinden(uint16_t port, const std::string& passwort, test::Nachbarnetz* netz = nullptr) {
        if (netz)
            netz->ausfuehren([&] { host_ = host_starten(port, passwort); });
        else
            host_ = host_starten(port, passwort);
        const std::string adresse = netz ? test::Nachbarnetz::HOST_ADRESSE : "127.0.0.1";
        if (!test::datei_zeigt(host_->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST)) {
            ADD_FAILURE() << "the host did not start";
            return {};
        }
        erststart_ueberspringen();
        std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app) << "vollbild=0\n";
        app_ = starten({});
        const std::string w = fenster_finden();
        if (w.empty()) {
            ADD_FAILURE() << protokoll();
            return {};
        }
        xdotool({"type", "--delay", "20", adresse + ":" + std::to_string(port)});
        xdotool({"key", "Return"});
        if (!warten_auf("Zugang noetig: ", 30s)) {
            ADD_FAILURE() << protokoll();
            return {};
        }
        std::this_thread::sleep_for(500ms);
        xdotool({"type", "--delay", "20", passwort});
        xdotool({"key", "Return"});
        if (!warten_auf("hat dieses Geraet angenommen", 30s)) {
            ADD_FAILURE() << protokoll();
            return {};
        }
        if (!bild_warten(w, 60s)) {
            ADD_FAILURE() << fenstertitel(w) << "\n" << protokoll();
            return {};
        }
        return w;
    }

    std::unique_ptr<Testhost> host_;
    std::unique_ptr<test::Hintergrundkind> app_;
};

TEST_F(Sitzungsmenue, F9ZeigtDieStatistikF10DasMenueTrennenFuehrtHeim) {
    constexpr uint16_t PORT = 47471;
    auto punkte = test::im_hintergrund(bildpunkte_finden);
    const std::string w = verbinden(PORT, "menue-geheim");
    ASSERT_FALSE(w.empty());
    const auto [ox, oy] = ursprung(w);

    // F9: the panel's cyan corner bracket at (18, 18), and the choice kept.
    xdotool({"key", "F9"});
    EXPECT_TRUE(farbe_warten(ox + 18, oy + 18, 0x00E5FF, 30s)) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "einstellungen.txt", "overlay=1", 30s));
    std::this_thread::sleep_for(3s);  // a few measured seconds for the figures
    bildschirmfoto("f9-statistik.png");

    // The window told the host about its screen: its range once, and its
    // monitor, which the host answers with its resolution decision.
    EXPECT_TRUE(warten_auf("IN_AUFLOESUNG an den Host: an, 1280x800", 30s)) << protokoll();
    EXPECT_TRUE(warten_auf("Aufloesung des Hosts: nicht angepasst", 30s)) << protokoll();
    {
        const std::string p = protokoll();
        size_t n = 0;
        for (size_t i = p.find("IN_ANZEIGE an den Host: Schirm SDR"); i != std::string::npos;
             i = p.find("IN_ANZEIGE an den Host", i + 1))
            ++n;
        EXPECT_EQ(n, 1u) << p;
    }
    const int unterkante_vorher = ruhige_unterkante(ox, oy);
    EXPECT_GT(unterkante_vorher, 100);
    const Bildpunkte p = punkte.get();

    // F10: the menu over the picture; the once-a-second line says so.
    xdotool({"key", "F10"});
    EXPECT_TRUE(warten_auf("Menue offen", 30s)) << protokoll();
    bildschirmfoto("f10-menue.png");

    // The Picture tab's switches for this host: the host's resolution left
    // alone and HDR off reach the host at once and are kept for the host.
    const auto hostprotokoll = host_->heim.daten() / "host-protokoll.txt";
    klicken(w, p.aufloesung.first, p.aufloesung.second);
    EXPECT_TRUE(warten_auf("Aufloesung des Hosts anpassen: aus (nativ)", 30s)) << protokoll();
    EXPECT_TRUE(warten_auf("IN_AUFLOESUNG an den Host: aus, 1280x800", 30s)) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(hostprotokoll, "IN_AUFLOESUNG: aus, 1280x800", 30s)) << test::datei_lesen(hostprotokoll);
    klicken(w, p.hdr.first, p.hdr.second);
    EXPECT_TRUE(warten_auf("HDR-Schalter aus (immer SDR)", 30s)) << protokoll();
    EXPECT_TRUE(warten_auf("IN_ANZEIGE an den Host: Schirm SDR, Darstellung nein, Wunsch Aus", 30s)) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(hostprotokoll, "Grund 1 (Client-Bildschirm SDR oder HDR aus)", 30s))
        << test::datei_lesen(hostprotokoll);
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "einstellungen.txt", "hdr=aus", 30s));
    EXPECT_NE(test::datei_lesen(heim_.daten() / "einstellungen.txt").find("aufloesung=aus"), std::string::npos);
    bildschirmfoto("f10-bildschalter.png");

    // H.264 by hand: the host switches to it and the window hears so;
    // Automatic hands the choice back to the host.
    klicken(w, p.h264.first, p.h264.second);
    EXPECT_TRUE(warten_auf("Sitzungsmenue: Codec " + std::to_string(H264_KANDIDAT) + " von Hand gewaehlt", 30s))
        << protokoll();
    EXPECT_TRUE(test::datei_zeigt(hostprotokoll, "Codecwahl (IN_DECODER, manuell): H.264 High", 60s)) << test::datei_lesen(hostprotokoll);
    EXPECT_TRUE(warten_auf("Codecwahl des Hosts (manuell): H.264 High", 60s)) << protokoll();
    EXPECT_TRUE(warten_auf("Codecwechsel des Hosts: Kandidat " + std::to_string(H264_KANDIDAT), 60s)) << protokoll();
    std::this_thread::sleep_for(2s);
    bildschirmfoto("f10-h264.png");
    const size_t vor_automatik = test::datei_lesen(hostprotokoll).size(), vor_automatik_hier = protokoll().size();
    klicken(w, p.automatisch.first, p.automatisch.second);
    EXPECT_TRUE(warten_auf("Sitzungsmenue: Codec automatisch", 30s)) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(hostprotokoll, "Codecwahl (IN_DECODER, automatisch): ", 60s, vor_automatik))
        << test::datei_lesen(hostprotokoll);
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "Codecwahl des Hosts (automatisch): ", 60s, vor_automatik_hier))
        << protokoll();

    // A higher frame rate, its plus held for a second, and gaming mode
    // clicked as the plus is let go: one settings message, which the host
    // takes as one change. (Two quick clicks can fall into one frame of a
    // busy window, where only the last one counts.)
    const size_t vor_einstellungen = test::datei_lesen(hostprotokoll).size();
    xdotool({"mousemove", "--window", w, std::to_string(p.mehr_fps.first), std::to_string(p.mehr_fps.second),
             "mousedown", "1", "sleep", "1", "mouseup", "1", "mousemove", "--window", w,
             std::to_string(p.spielmodus.first), std::to_string(p.spielmodus.second), "click", "1"});
    ASSERT_TRUE(warten_auf(" Aenderungen zusammengefasst, gesendet: ", 30s)) << protokoll();
    {
        const std::string log = protokoll();
        const size_t b = log.find(" Aenderungen zusammengefasst, gesendet: ");
        const size_t i = log.find(" fps, Gaming an", b);
        ASSERT_NE(i, std::string::npos) << log.substr(b);
        const size_t z = log.rfind(' ', i - 1) + 1;
        const std::string erwartet = " " + log.substr(z, i - z) + " fps, Gaming an";
        EXPECT_TRUE(test::datei_zeigt(hostprotokoll, erwartet, 30s, vor_einstellungen)) << erwartet << "\n" << test::datei_lesen(hostprotokoll);
        std::this_thread::sleep_for(2s);
        const std::string neu = test::datei_lesen(hostprotokoll).substr(vor_einstellungen);
        EXPECT_EQ(neu.find("Wechsel zusammengefasst"), std::string::npos) << neu;
    }

    // The Display tab's statistics switches: with the frame-rate and
    // data-rate rows off the panel is two rows shorter.
    klicken(w, p.anzeige_reiter.first, p.anzeige_reiter.second);
    std::this_thread::sleep_for(1s);
    for (const auto& [schalter, zeile] :
         {std::pair{p.stat_fps, "stat_fps=0"}, std::pair{p.stat_datenrate, "stat_datenrate=0"}}) {
        klicken(w, schalter.first, schalter.second);
        EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "einstellungen.txt", zeile, 30s)) << zeile;
    }
    bildschirmfoto("f10-anzeige.png");
    xdotool({"key", "F10"});
    std::this_thread::sleep_for(1s);
    const int unterkante_nachher = ruhige_unterkante(ox, oy);
    EXPECT_LE(unterkante_nachher, unterkante_vorher - 40) << unterkante_vorher;
    EXPECT_GT(unterkante_nachher, 60);
    bildschirmfoto("f9-zwei-zeilen-weniger.png");

    // Disconnect leads home.
    trennen_ueber_das_menue(w, p.trennen);

    schliessen_lassen(w);
    EXPECT_EQ(app_->beenden(20s), 0);
    host_->prozess->beenden();
}

// A codec picked by hand is kept for the host across a restart of the
// window: the next start introduces itself with it, and the host takes it
// as a hand choice; Automatic, once kept, lets the host choose again after
// the next start.
TEST_F(Sitzungsmenue, CodecVonHandBleibtFuerDenHost) {
    constexpr uint16_t PORT = 47479;
    const std::string passwort = "codec-geheim";
    using A = OberflaechenAktionen;
    auto punkte = test::im_hintergrund([] {
        return punkte_finden("hud",
                             {[](const A& a) { return tag_ist(a, MenueTag::CodecWaehlen, H264_KANDIDAT); },
                              [](const A& a) { return tag_ist(a, MenueTag::CodecAutomatisch); }},
                             wie_unser_host);
    });
    std::string w = verbinden(PORT, passwort);
    ASSERT_FALSE(w.empty());
    const auto p = punkte.get();
    const auto hostprotokoll = host_->heim.daten() / "host-protokoll.txt";
    const auto einstellungen = heim_.daten() / "einstellungen.txt";

    // One choice on the Picture tab, kept for the host; then the window quits.
    const auto waehlen_und_beenden = [&](Punkt knopf, const std::string& zeile, const std::string& gespeichert) {
        const size_t vorher = protokoll().size();
        xdotool({"key", "F10"});
        EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "Menue offen", 30s, vorher)) << protokoll();
        bool gewaehlt = false;
        for (int versuch = 0; versuch < 3 && !gewaehlt; ++versuch) {
            klicken(w, knopf.first, knopf.second);
            gewaehlt = test::datei_zeigt(heim_.daten() / "protokoll.txt", zeile, 15s, vorher);
        }
        EXPECT_TRUE(gewaehlt) << protokoll().substr(vorher);
        EXPECT_TRUE(gespeichert.empty() || test::datei_zeigt(einstellungen, gespeichert, 30s))
            << test::datei_lesen(einstellungen);
        schliessen_lassen(w);
        EXPECT_EQ(app_->beenden(20s), 0);
    };
    // A fresh start of the window connects to the same host again, with the
    // password when the host asks for it; the host's log from then on.
    const auto neu_verbinden = [&]() -> size_t {
        const size_t host_vorher = test::datei_lesen(hostprotokoll).size();
        const size_t vorher = protokoll().size();
        app_ = starten({});
        w = fenster_finden();
        if (w.empty()) return host_vorher;
        xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(PORT)});
        xdotool({"key", "Return"});
        const auto ende = std::chrono::steady_clock::now() + 90s;
        bool passwort_gegeben = false;
        while (std::chrono::steady_clock::now() < ende && !bild_warten(w, 1s)) {
            if (!passwort_gegeben && protokoll().find("Zugang noetig: ", vorher) != std::string::npos) {
                std::this_thread::sleep_for(500ms);
                xdotool({"type", "--delay", "20", passwort});
                xdotool({"key", "Return"});
                passwort_gegeben = true;
            }
        }
        EXPECT_TRUE(bild_warten(w, 1s)) << fenstertitel(w) << "\n" << protokoll().substr(vorher);
        return host_vorher;
    };

    waehlen_und_beenden(p[0], "Codecwahl fuer diesen Host: Kandidat " + std::to_string(H264_KANDIDAT) + " von Hand",
                        "\ncodec=" + std::to_string(H264_KANDIDAT) + "\n");
    size_t ab = neu_verbinden();
    ASSERT_FALSE(w.empty()) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(hostprotokoll, "Codecwahl (neuer Zuschauer, manuell): H.264 High", 60s, ab))
        << test::datei_lesen(hostprotokoll).substr(ab);

    waehlen_und_beenden(p[1], "Codecwahl fuer diesen Host: automatisch", "");
    EXPECT_EQ(test::datei_lesen(einstellungen).find("\ncodec="), std::string::npos) << test::datei_lesen(einstellungen);
    ab = neu_verbinden();
    ASSERT_FALSE(w.empty()) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(hostprotokoll, "Codecwahl (neuer Zuschauer, automatisch): ", 60s, ab))
        << test::datei_lesen(hostprotokoll).substr(ab);

    schliessen_lassen(w);
    EXPECT_EQ(app_->beenden(20s), 0);
    host_->prozess->beenden();
}

// The fill of a chip that is not chosen.
constexpr uint32_t CHIP_AUS = 0x0A0E16;

// Where the Benchmark test clicks: the tab, and on it the 25 Mbit/s and
// 120 fps chips, the duration's minus, Start and Apply.
struct Benchmarkpunkte {
    Punkt reiter, rate25, bildrate120, weniger, starten, uebernehmen;
};

Benchmarkpunkte benchmarkpunkte_finden() {
    using A = OberflaechenAktionen;
    const auto reiter = punkte_finden("hud", {[](const A& a) { return tag_ist(a, MenueTag::Reiter, 4); }});
    const auto p = punkte_finden("hud5", {[](const A& a) { return tag_ist(a, MenueTag::BenchmarkDatenrate, 25); },
                                          [](const A& a) { return tag_ist(a, MenueTag::BenchmarkBildrate, 120); },
                                          [](const A& a) { return tag_ist(a, MenueTag::BenchmarkDauer) && a.menue->wert < 0; },
                                          [](const A& a) { return tag_ist(a, MenueTag::BenchmarkStarten); },
                                          [](const A& a) { return tag_ist(a, MenueTag::EmpfehlungUebernehmen); }});
    return {reiter[0], p[0], p[1], p[2], p[3], p[4]};
}

// The Benchmark tab in a real session, chosen with the tab's controls: one
// 3-second step per codec at 10 Mbit/s and 60 fps.
class Benchmarkfenster : public Sitzungsmenue {
protected:
    // Connects, opens the tab and chooses the run; the points of its controls.
    Benchmarkpunkte oeffnen_und_waehlen(uint16_t port) {
        // The tab's controls are found while the session starts.
        auto punkte = test::im_hintergrund(benchmarkpunkte_finden);
        fenster_ = verbinden(port, "bench-geheim");
        const Benchmarkpunkte p = punkte.get();
        if (fenster_.empty()) return p;
        const std::string& w = fenster_;
        xdotool({"key", "F10"});
        EXPECT_TRUE(warten_auf("Menue offen", 30s)) << protokoll();
        klicken(w, p.reiter.first, p.reiter.second);
        std::this_thread::sleep_for(1s);
        // Each chip clicked off until its fill shows it so (a click can be
        // lost in a batch with the one before); inside its left edge, clear
        // of the label. A click is repeated only after its fill had far more
        // time to change than a slow window loop needs: a repeat that came
        // before the first click's frame would turn the chip on again.
        const auto [ox, oy] = ursprung(w);
        const auto abwaehlen = [&, ox = ox, oy = oy](std::pair<int, int> chip) {
            for (int versuch = 0; versuch < 3; ++versuch) {
                klicken(w, chip.first, chip.second);
                if (farbe_warten(ox + chip.first - 18, oy + chip.second - 8, CHIP_AUS, 20s)) return true;
            }
            return false;
        };
        // The rate chips stand 50 pixels apart at this window's size.
        EXPECT_NE(p.rate25.first, 0);
        for (const int i : {0, 1, 2, 3})
            EXPECT_TRUE(abwaehlen({p.rate25.first + 50 * i, p.rate25.second})) << "rate chip " << i;
        EXPECT_TRUE(abwaehlen(p.bildrate120));
        // Four times minus: from 5 s to the least, 3 s, even when a click is
        // lost.
        EXPECT_NE(p.weniger.first, 0);
        for (int i = 0; i < 4; ++i) klicken(w, p.weniger.first, p.weniger.second);
        return p;
    }

    // Starts a run with the tab's Start and waits for its first line; the
    // number of steps, 0 when it did not start. A click can be lost in a
    // batch with the one before, and a second Start while a run is on
    // changes nothing, so Start is clicked again while no run began.
    int lauf_starten(const Benchmarkpunkte& p) {
        const size_t ab = protokoll().size();
        const std::string kopf = "Benchmark: ";
        bool begonnen = false;
        for (int versuch = 0; versuch < 3 && !begonnen; ++versuch) {
            klicken(fenster_, p.starten.first, p.starten.second);
            begonnen = test::datei_zeigt(heim_.daten() / "protokoll.txt", " s je Schritt, Testbild an", 20s, ab);
        }
        if (!begonnen) return 0;
        const std::string log = protokoll();
        const size_t zeile = log.find(kopf, ab);
        return zeile == std::string::npos ? 0 : std::atoi(log.c_str() + zeile + kopf.size());
    }

    std::string hostlog() const { return test::datei_lesen(host_->heim.daten() / "host-protokoll.txt"); }

    std::string fenster_;
};

// The run reports each step, shows the host's test picture while it runs
// and leaves its table in the data folder; a second run ends as aborted
// when the host goes away.
TEST_F(Benchmarkfenster, MisstUndBrichtBeimHostendeAb) {
    const Benchmarkpunkte p = oeffnen_und_waehlen(47474);
    ASSERT_FALSE(fenster_.empty());
    ASSERT_FALSE(HasFailure()) << protokoll();
    const std::string& w = fenster_;
    const int schritte = lauf_starten(p);
    ASSERT_GE(schritte, 1) << protokoll();
    const std::string log = protokoll();
    EXPECT_NE(log.find("Benchmark: " + std::to_string(schritte) + " Schritte, 3 s je Schritt, Testbild an"),
              std::string::npos)
        << log;
    EXPECT_TRUE(test::datei_zeigt(host_->heim.daten() / "host-protokoll.txt", "Testbild an: ", 30s)) << hostlog();
    EXPECT_TRUE(warten_auf("Benchmark 1/" + std::to_string(schritte) + ": ", 60s)) << protokoll();
    bildschirmfoto("benchmark-laeuft.png");
    ASSERT_TRUE(warten_auf("Benchmark fertig.", 60s * schritte)) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(host_->heim.daten() / "host-protokoll.txt", "Testbild aus", 30s)) << hostlog();
    bildschirmfoto("benchmark-fertig.png");
    // The table is written after the line that says the run is done.
    const std::string kopf = "Vexandrial Benchmark - Host 127.0.0.1:47474\n";
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "benchmark.txt", kopf, 30s));
    const std::string tabelle = test::datei_lesen(heim_.daten() / "benchmark.txt");
    EXPECT_EQ(tabelle.rfind(kopf, 0), 0u) << tabelle;
    EXPECT_NE(tabelle.find(" 60        10 "), std::string::npos) << tabelle;

    // Again, and the host goes away in the middle.
    const size_t vorher = protokoll().size();
    ASSERT_GE(lauf_starten(p), 1) << protokoll().substr(vorher);
    host_->prozess->beenden();
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "Benchmark abgebrochen nach ", 60s, vorher))
        << protokoll().substr(vorher);

    schliessen_lassen(w);
    EXPECT_EQ(app_->beenden(20s), 0);
}

// Apply with a click, once a run has a step that passed: the host takes
// that step's codec, rate and frame rate, and they are stored for it. A
// loaded machine may miss the frame rate or the chain in every step of a
// run, so the run is repeated until one passes. The checking build's
// software rasteriser never shows 60 pictures a second in this window (it
// showed 2 to 25 of them, and no step passed): a measurement, started by
// name from a build without the checkers.
TEST_F(Benchmarkfenster, DISABLED_EmpfehlungUebernehmen) {
    const Benchmarkpunkte p = oeffnen_und_waehlen(47484);
    ASSERT_FALSE(fenster_.empty());
    ASSERT_FALSE(HasFailure()) << protokoll();
    const std::string empfohlen = "Benchmark fertig. Empfehlung: ";
    size_t lauf_ab = 0;
    for (int laeufe = 0; protokoll().find(empfohlen, lauf_ab) == std::string::npos; ++laeufe) {
        ASSERT_LT(laeufe, 4) << "no step passed in " << laeufe << " runs\n" << protokoll();
        lauf_ab = protokoll().size();
        const int schritte = lauf_starten(p);
        ASSERT_GE(schritte, 1) << protokoll().substr(lauf_ab);
        ASSERT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "Benchmark fertig.", 60s * schritte, lauf_ab))
            << protokoll().substr(lauf_ab);
    }
    const std::string log = protokoll();
    const size_t name_ab = log.find(empfohlen, lauf_ab) + empfohlen.size();
    const std::string codecname = log.substr(name_ab, log.find(", ", name_ab) - name_ab);
    EXPECT_EQ(log.find(empfohlen + codecname + ", 60 Bilder/s, 10 Mbit/s", lauf_ab), name_ab - empfohlen.size()) << log;

    const size_t host_ab = hostlog().size();
    const size_t klick_ab = protokoll().size();
    klicken(fenster_, p.uebernehmen.first, p.uebernehmen.second);
    const std::string uebernommen = "Benchmark: Empfehlung uebernommen: Codec ";
    ASSERT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", uebernommen, 30s, klick_ab)) << protokoll().substr(klick_ab);
    const std::string nach_klick = protokoll().substr(klick_ab);
    const int kandidat = std::atoi(nach_klick.c_str() + nach_klick.find(uebernommen) + uebernommen.size());
    EXPECT_NE(nach_klick.find(uebernommen + std::to_string(kandidat) + ", 10 Mbit/s, 60 fps"), std::string::npos)
        << nach_klick;
    // The host's log: the step's rate and frame rate fixed, and its encoder
    // runs the recommended codec (the last session it opened is of it).
    EXPECT_TRUE(test::datei_zeigt(host_->heim.daten() / "host-protokoll.txt",
                                  "10 Mbit/s, 60 fps, Gaming aus, feste Bildrate an", 30s, host_ab))
        << hostlog().substr(host_ab);
    const std::string sitzung = "Encoder: Kandidat ";
    const std::string im_encoder = sitzung + std::to_string(kandidat) + " " + codecname + ", ";
    const auto letzte_sitzung = [&] {
        const std::string h = hostlog();
        const size_t i = h.rfind(sitzung);
        return i == std::string::npos ? std::string() : h.substr(i, h.find('\n', i) - i);
    };
    EXPECT_TRUE(test::warten_bis([&] { return letzte_sitzung().rfind(im_encoder, 0) == 0; }, 60s))
        << im_encoder << "\n" << hostlog().substr(host_ab);
    // The viewer's settings file: this host's section holds the step.
    const auto abschnitt = [&] {
        const std::string e = test::datei_lesen(heim_.daten() / "einstellungen.txt");
        const size_t i = e.find("\nhost ");
        return i == std::string::npos ? std::string() : e.substr(i, e.find("\nhost ", i + 1) - i) + "\n";
    };
    const std::vector<std::string> gespeichert = {"\nmbit=10\n", "\nfps=60\n", "\nfest=1\n", "\ngaming=0\n",
                                                  "\ndatenrate=fest\n", "\ncodec=" + std::to_string(kandidat) + "\n"};
    EXPECT_TRUE(test::warten_bis(
        [&] {
            const std::string a = abschnitt();
            return std::all_of(gespeichert.begin(), gespeichert.end(),
                               [&](const std::string& z) { return a.find(z) != std::string::npos; });
        },
        30s))
        << test::datei_lesen(heim_.daten() / "einstellungen.txt");
    bildschirmfoto("benchmark-uebernommen.png");

    schliessen_lassen(fenster_);
    EXPECT_EQ(app_->beenden(20s), 0);
    host_->prozess->beenden();
}

// The Computers tab lists a host next door found by its announcements, as
// on a LAN; a click ends this session and connects there, and Disconnect
// in that session leads home.
TEST_F(Sitzungsmenue, ComputerReiterWechseltZumZweitenHost) {
    // The first host on a port of its own; the second on the standard port,
    // whose announcements go to the port the window listens on. Both next
    // door, so the window alone takes the discovery port here.
    constexpr uint16_t PORT = 47477, ZWEITER_PORT = draht::STANDARD_PORT;
    const std::string passwort = "wechsel-geheim";
    auto punkte = test::im_hintergrund(computerpunkte_finden);
    test::Nachbarnetz netz;
    ASSERT_TRUE(netz.bereit()) << netz.fehler();
    std::unique_ptr<Testhost> zweiter;
    netz.ausfuehren([&] { zweiter = host_starten(ZWEITER_PORT, passwort, "geraetename=Zweitrechner\n"); });
    const auto zweites_log = zweiter->heim.daten() / "host-protokoll.txt";
    ASSERT_TRUE(test::datei_zeigt(zweiter->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST))
        << test::datei_lesen(zweiter->heim.daten() / "protokoll.txt");
    const std::string w = verbinden(PORT, passwort, &netz);
    ASSERT_FALSE(w.empty());
    const auto erstes_log = host_->heim.daten() / "host-protokoll.txt";
    EXPECT_EQ(protokoll().find("Erkennung: "), std::string::npos) << protokoll();
    const Computerpunkte p = punkte.get();

    xdotool({"key", "F10"});
    EXPECT_TRUE(warten_auf("Menue offen", 30s)) << protokoll();
    klicken(w, p.reiter.first, p.reiter.second);
    // The row is there once an announcement came (one every two seconds):
    // until then a click there finds an empty list.
    const size_t vor_wechsel = protokoll().size();
    const std::string ziel = std::string(test::Nachbarnetz::HOST_ADRESSE) + ":" + std::to_string(ZWEITER_PORT);
    const std::string wechsel = "Reiter Computer: trenne " + std::string(test::Nachbarnetz::HOST_ADRESSE) + ":" +
                                std::to_string(PORT) + " und verbinde mit Zweitrechner (" + ziel + ", ID ";
    bool gewechselt = false;
    for (int i = 0; i < 30 && !gewechselt; ++i) {
        bildschirmfoto("f10-computer.png");  // the last one shows the list clicked
        klicken(w, p.erste_zeile.first, p.erste_zeile.second);
        gewechselt = test::datei_zeigt(heim_.daten() / "protokoll.txt", wechsel, 1s, vor_wechsel);
    }
    ASSERT_TRUE(gewechselt) << protokoll().substr(vor_wechsel);

    // The first host sees the viewer leave; the second asks for its password
    // and admits it.
    EXPECT_TRUE(test::datei_zeigt(erstes_log, "Aufnahme angehalten: kein Zuschauer", 60s)) << test::datei_lesen(erstes_log);
    EXPECT_TRUE(host_->prozess->laeuft());
    ASSERT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "Zugang noetig: ", 60s, vor_wechsel))
        << protokoll().substr(vor_wechsel);
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", passwort});
    xdotool({"key", "Return"});
    EXPECT_TRUE(test::datei_zeigt(heim_.daten() / "protokoll.txt", "hat dieses Geraet angenommen", 60s, vor_wechsel))
        << protokoll().substr(vor_wechsel);
    EXPECT_TRUE(test::datei_zeigt(zweites_log, "Codecwahl (neuer Zuschauer", 60s)) << test::datei_lesen(zweites_log);
    EXPECT_TRUE(bild_warten(w, 60s)) << fenstertitel(w);
    bildschirmfoto("zweiter-host.png");

    trennen_ueber_das_menue(w, p.trennen);

    schliessen_lassen(w);
    EXPECT_EQ(app_->beenden(20s), 0);
    netz.ausfuehren([&] {
        host_.reset();
        zweiter.reset();
    });
}

// Clicks on the open menu's controls go on while the host ends the
// session under it: the window goes home with the session's notice, the
// clicks that arrive after the end do nothing, and the program runs on and
// ends cleanly.
TEST_F(Sitzungsmenue, KlicksWaehrendDieSitzungUnterDemMenueEndet) {
    constexpr uint16_t PORT = 47481;
    auto punkte = test::im_hintergrund(bildschalter_ueber_leerer_startseite);
    const std::string w = verbinden(PORT, "ende-geheim");
    ASSERT_FALSE(w.empty());
    const std::vector<Punkt> p = punkte.get();
    ASSERT_FALSE(p.empty());
    xdotool({"key", "F10"});
    ASSERT_TRUE(warten_auf("Menue offen", 30s)) << protokoll();

    std::jthread klicker([&](std::stop_token halt) {
        while (!halt.stop_requested())
            for (const Punkt& q : p)
                xdotool({"mousemove", "--window", w, std::to_string(q.first), std::to_string(q.second), "click",
                         "--repeat", "5", "--delay", "15", "1"});
    });
    // The clicks reach the menu before the end.
    const char* menuezeilen[] = {"Sitzungsmenue: ", "HDR-Schalter", "Aufloesung des Hosts anpassen"};
    ASSERT_TRUE(test::warten_bis(
        [&] {
            const std::string log = protokoll();
            return std::any_of(std::begin(menuezeilen), std::end(menuezeilen),
                               [&](const char* z) { return log.find(z) != std::string::npos; });
        },
        60s))
        << protokoll();
    // Quit as a user quits it: the host says goodbye, and the session ends
    // at once instead of trying the line again.
    ::kill(host_->prozess->pid(), SIGTERM);
    EXPECT_EQ(host_->prozess->beenden(30s), 0);
    EXPECT_TRUE(titel_ohne_sitzung_warten(w, 60s)) << fenstertitel(w) << "\n" << protokoll();
    const size_t daheim = protokoll().size();
    std::this_thread::sleep_for(3s);
    klicker.request_stop();
    klicker.join();
    bildschirmfoto("sitzungsende-unter-dem-menue.png");

    EXPECT_TRUE(app_->laeuft());
    EXPECT_NE(protokoll().find("(127.0.0.1:" + std::to_string(PORT) +
                               ") zu Ende: der Host wurde beendet (Abschied, Grund 0)"),
              std::string::npos)
        << protokoll();
    const std::string danach = protokoll().substr(daheim);
    for (const char* zeile : {menuezeilen[0], menuezeilen[1], menuezeilen[2], "an den Host"})
        EXPECT_EQ(danach.find(zeile), std::string::npos) << zeile << "\n" << danach;
    schliessen_lassen(w);
    EXPECT_EQ(app_->beenden(20s), 0);
}

}  // namespace
}  // namespace vx
