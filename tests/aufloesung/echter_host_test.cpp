// Resolution control against the real host on an X server with display
// modes (Xorg with the dummy driver, 1920x1080 and 1280x720 at 60 Hz): the
// viewer's wish switches the mode and capture follows, the viewer leaving
// puts it back, and a host killed while a mode is set puts it back at its
// next start from the note it left. The program itself, ended by SIGTERM or
// SIGINT, quits as it does on its own: goodbye, mode back, note gone; a
// restore the server refuses keeps the note.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "draht/draht.h"
#include "host/basis/lebenslauf.h"
#include "plattform/bytes.h"
#include "plattform/dispatch.h"
#include "src/kern/erststart.h"
#include "src/verbindung/wuensche.h"
#include "tests/werkzeug/eingabenachrichten.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xorg_dummy.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

constexpr const char* BELEGT = "VX_AUFLOESUNG_BELEGT";

// Keeps the lifecycle queue busy through the quit, as a capture restart
// after a mode change keeps it on a loaded machine.
void lebenslauf_belegen() {
    auto begonnen = std::make_shared<dispatch::Semaphor>();
    host::lebenslauf_schlange().asynchron([begonnen] {
        begonnen->signalisieren();
        std::this_thread::sleep_for(30s);
    });
    begonnen->warten();
}

TEST(Hostprozess, Laeuft) {
    hostkind_dienen({}, std::getenv(BELEGT) ? lebenslauf_belegen : std::function<void()>{});
}

// The screen's size as a fresh client sees it.
std::pair<int, int> bildschirmgroesse(const std::string& anzeige) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return {0, 0};
    std::pair<int, int> g{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    XCloseDisplay(d);
    return g;
}

// Paints the root window a new colour, so the capture has a change to send.
void bild_aendern(const std::string& anzeige, unsigned long farbe) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (!d) return;
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, farbe);
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 400, 300);
    XSync(d, False);
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

// One host child on the X server; a later one may take over its home.
struct Host {
    Heim* heim = nullptr;
    uint16_t port = 0;
    std::string passwort;
    std::unique_ptr<Hintergrundkind> kind;

    std::string protokoll() const { return datei_lesen(heim->daten() / "host-protokoll.txt"); }
    std::filesystem::path merkzettel() const { return heim->daten() / "aufloesung.txt"; }
    size_t zaehlen(const std::string& text) const { return vorkommen(protokoll(), text); }
};

void host_starten(Host& h, Heim& heim, const std::string& anzeige,
                  const std::map<std::string, std::string>& zusatz = {}) {
    h.heim = &heim;
    h.port = freies_portpaar();
    auto umgebung = heim.umgebung();
    umgebung.insert(zusatz.begin(), zusatz.end());
    umgebung["DISPLAY"] = anzeige;
    auto host = hostkind_starten(h.port, umgebung);
    h.kind = std::move(host.kind);
    h.passwort = host.passwort;
}

Bytes wunsch(uint8_t version, uint8_t an, uint16_t b, uint16_t h, uint32_t mhz) {
    Bytes w = {version, an, 0, 0};
    ByteSchreiber s(w);
    s.u16le(b);
    s.u16le(h);
    s.u32le(mhz);
    return w;
}

// Reads host messages until one of `art` satisfies `passt`.
Ergebnis<Hostnachricht> lesen_bis(Testzuschauer& z, uint8_t art, const std::function<bool(const Bytes&)>& passt,
                                  std::chrono::milliseconds frist) {
    const auto ende = Uhr::now() + frist;
    while (Uhr::now() < ende) {
        auto n = z.nachricht_lesen(5s);
        if (!n) {
            if (z.geschlossen_binnen(1ms)) return n;
            continue;
        }
        if (n->kopf.art == art && (!passt || passt(n->nutzlast))) return n;
    }
    return Fehler{"Frist abgelaufen"};
}

// Admitted, with the input channel up.
void zulassen(Testzuschauer& z, const Host& h) {
    auto gruss = z.zulassen(h.port, h.passwort);
    ASSERT_TRUE(gruss) << gruss.fehler().text;
    auto s = z.eingabe_oeffnen(uint16_t(h.port + 1));
    ASSERT_TRUE(s) << s.fehler().text;
}

struct Bericht {
    uint8_t angepasst = 0, grund = 0;
    uint16_t vorher_b = 0, vorher_h = 0, nachher_b = 0, nachher_h = 0;
};
Bericht bericht_lesen(const Bytes& n) {
    return Bericht{n[1], n[2], u16le_lesen(n.data() + 4), u16le_lesen(n.data() + 6), u16le_lesen(n.data() + 12),
                   u16le_lesen(n.data() + 14)};
}

Ergebnis<Bericht> wunsch_senden(Testzuschauer& z, const Bytes& w) {
    if (auto s = z.eingabe_senden(draht::IN_AUFLOESUNG, w); !s) return Fehler{s.fehler().text};
    auto n = lesen_bis(z, draht::AUS_AUFLOESUNG, {}, 30s);
    if (!n) return Fehler{n.fehler().text};
    if (n->nutzlast.size() != 20 || n->nutzlast[0] != 1) return Fehler{"AUS_AUFLOESUNG ungueltig"};
    return bericht_lesen(n->nutzlast);
}

TEST(EchterHost, WunschUmschaltenZurueckstellenUndNachAbsturz) {
    if (im_hostkind()) GTEST_SKIP();
    XorgDummy x;
    Heim heim;
    Host host;
    ASSERT_NO_FATAL_FAILURE(host_starten(host, heim, x.anzeige()));
    ASSERT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080));

    {
        // The wish switches the mode; the note names the original first.
        Testzuschauer z;
        ASSERT_NO_FATAL_FAILURE(zulassen(z, host));
        auto b = wunsch_senden(z, wunsch(1, 1, 1280, 720, 60000));
        ASSERT_TRUE(b) << b.fehler().text << "\n" << host.protokoll();
        EXPECT_EQ(b->angepasst, 1);
        EXPECT_EQ(b->grund, 0) << "exactly the viewer's pixels";
        EXPECT_EQ(std::make_pair(b->vorher_b, b->vorher_h), std::make_pair(uint16_t(1920), uint16_t(1080)));
        EXPECT_EQ(std::make_pair(b->nachher_b, b->nachher_h), std::make_pair(uint16_t(1280), uint16_t(720)));
        EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720));
        const std::string zettel = datei_lesen(host.merkzettel());
        EXPECT_NE(zettel.find("original=1920x1080@60000\n"), std::string::npos) << zettel;
        EXPECT_NE(zettel.find("gesetzt=1280x720@60000\n"), std::string::npos) << zettel;
        // Capture follows: the stream description of the new size (the
        // capture restart after the mode change took over a minute on a
        // loaded machine).
        auto info = lesen_bis(z, draht::AUS_STROMINFO, [](const Bytes& n) {
            return n.size() >= 4 && u16le_lesen(n.data()) == 1280 && u16le_lesen(n.data() + 2) == 720;
        }, 120s);
        EXPECT_TRUE(info) << info.fehler().text << "\n" << host.protokoll();
        z.schliessen();
    }
    // The viewer left: 2 s later the original mode, the note gone.
    EXPECT_TRUE(warten_bis([&] { return bildschirmgroesse(x.anzeige()) == std::make_pair(1920, 1080); }, 30s))
        << host.protokoll();
    EXPECT_TRUE(warten_bis([&] { return !std::filesystem::exists(host.merkzettel()); }, 10s));
    EXPECT_NE(host.protokoll().find("Aufloesung zurueck (kein Zuschauer mehr): "), std::string::npos);

    {
        // Wishes the host cannot or need not follow; the session goes on.
        Testzuschauer z;
        ASSERT_NO_FATAL_FAILURE(zulassen(z, host));
        struct Ungueltig {
            Bytes nutzlast;
            std::string zeile;
        };
        Bytes kurz = wunsch(1, 1, 1280, 720, 60000);
        kurz.pop_back();
        const Ungueltig ungueltig[] = {
            {kurz, "IN_AUFLOESUNG ungueltig (11 Byte) - uebergangen"},
            {wunsch(2, 1, 1280, 720, 60000), "IN_AUFLOESUNG ungueltig (12 Byte) - uebergangen"},
        };
        for (const Ungueltig& u : ungueltig) {
            SCOPED_TRACE(u.zeile);
            const size_t vorher = host.zaehlen(u.zeile);
            ASSERT_TRUE(z.eingabe_senden(draht::IN_AUFLOESUNG, u.nutzlast));
            EXPECT_TRUE(warten_bis([&] { return host.zaehlen(u.zeile) > vorher; }, 10s)) << host.protokoll();
        }
        struct Fall {
            const char* was;
            Bytes nutzlast;
            uint8_t grund;
        };
        const Fall faelle[] = {
            {"0x0: the viewer does not know its screen", wunsch(1, 1, 0, 0, 0), 7},
            {"65535x65535: no mode of that shape", wunsch(1, 1, 65535, 65535, 60000), 4},
            {"the mode the host runs", wunsch(1, 1, 1920, 1080, 60000), 3},
            {"switched off", wunsch(1, 0, 1280, 720, 60000), 2},
        };
        for (const Fall& f : faelle) {
            SCOPED_TRACE(f.was);
            auto b = wunsch_senden(z, f.nutzlast);
            ASSERT_TRUE(b) << b.fehler().text;
            EXPECT_EQ(b->angepasst, 0);
            EXPECT_EQ(b->grund, f.grund);
            EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080));
        }
        // The screen stands still, and its pictures may have been read past
        // above: a change of the screen must bring a new one.
        bild_aendern(x.anzeige(), 0x3377AA);
        EXPECT_TRUE(lesen_bis(z, draht::AUS_BILD, {}, 120s)) << "pictures still come\n" << host.protokoll();
        EXPECT_FALSE(std::filesystem::exists(host.merkzettel()));

        // Killed while a mode of its own is set: the next start puts it back.
        auto b = wunsch_senden(z, wunsch(1, 1, 1280, 720, 0));
        ASSERT_TRUE(b) << b.fehler().text;
        ASSERT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720));
        ::kill(host.kind->pid(), SIGKILL);
        host.kind->beenden();
        z.schliessen();
    }
    EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720)) << "nobody put it back yet";
    ASSERT_TRUE(std::filesystem::exists(host.merkzettel()));
    Host zweiter;
    ASSERT_NO_FATAL_FAILURE(host_starten(zweiter, heim, x.anzeige()));
    EXPECT_TRUE(warten_bis(
        [&] {
            return zweiter.protokoll().find(" lief nach dem letzten Lauf noch in 1280x720 @ 60 Hz - zurueck auf "
                                            "1920x1080 @ 60 Hz") != std::string::npos;
        },
        10s))
        << zweiter.protokoll();
    EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080));
    EXPECT_FALSE(std::filesystem::exists(zweiter.merkzettel()));
    zweiter.kind->beenden();

    // Damaged notes, and one for a display that is not there, are removed at
    // the start and change nothing.
    struct Zettel {
        std::string text;
        std::string zeile;
    };
    const Zettel zettel[] = {
        {"# Vexandrial: Aufloesung vor dem Anpassen\ngeraet=v1\noriginal=axb\n",
         "Aufloesung: Merkzettel unlesbar - entfernt"},
        {std::string("\xff\xfe\x00zz", 6), "Aufloesung: Merkzettel unlesbar - entfernt"},
        {"# Vexandrial: Aufloesung vor dem Anpassen\ngeraet=v9-m9-s9\noriginal=1920x1080@60000\ngesetzt=1280x720@60000\n",
         "Aufloesung: Merkzettel fuer v9-m9-s9 gefunden, der Bildschirm laeuft nicht mehr im gesetzten Modus - nichts zu "
         "tun"},
    };
    for (const Zettel& z : zettel) {
        SCOPED_TRACE(z.zeile);
        std::ofstream(heim.daten() / "aufloesung.txt", std::ios::binary) << z.text;
        Host h;
        h.heim = &heim;
        const size_t vorher = h.zaehlen(z.zeile);
        ASSERT_NO_FATAL_FAILURE(host_starten(h, heim, x.anzeige()));
        EXPECT_TRUE(warten_bis([&] { return h.zaehlen(z.zeile) > vorher; }, 10s)) << h.protokoll();
        EXPECT_FALSE(std::filesystem::exists(h.merkzettel()));
        EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080));
        h.kind->beenden();
    }
}

// The host quits while its lifecycle queue is busy: the mode goes back all
// the same, and the note with it.
TEST(EchterHost, BeendenStelltZurueckAuchBeiBeschaeftigterLebenslaufschlange) {
    if (im_hostkind()) GTEST_SKIP();
    XorgDummy x;
    Heim heim;
    Host host;
    ASSERT_NO_FATAL_FAILURE(host_starten(host, heim, x.anzeige(), {{BELEGT, "1"}}));
    Testzuschauer z;
    ASSERT_NO_FATAL_FAILURE(zulassen(z, host));
    auto b = wunsch_senden(z, wunsch(1, 1, 1280, 720, 60000));
    ASSERT_TRUE(b) << b.fehler().text << "\n" << host.protokoll();
    ASSERT_EQ(b->angepasst, 1);
    ASSERT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720));

    EXPECT_EQ(host.kind->beenden(), 0);
    EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080)) << host.protokoll();
    EXPECT_FALSE(std::filesystem::exists(host.merkzettel()));
    EXPECT_NE(host.protokoll().find("Aufloesung zurueck (Host beendet): "), std::string::npos) << host.protokoll();
    z.schliessen();
}

// Two outputs, 1920x1080 (main) and 1280x720. A mode of ours on the main
// display goes back when the stream moves to the other display, and the
// wish is met again when the stream comes back.
TEST(EchterHost, AndererBildschirmStelltZurueckUndSetztNeu) {
    if (im_hostkind()) GTEST_SKIP();
    XorgDummy x(2);
    Heim heim;
    Host host;
    ASSERT_NO_FATAL_FAILURE(host_starten(host, heim, x.anzeige()));
    Testzuschauer z;
    ASSERT_NO_FATAL_FAILURE(zulassen(z, host));
    auto liste_n = lesen_bis(z, draht::AUS_BILDSCHIRME, {}, 30s);
    ASSERT_TRUE(liste_n) << host.protokoll();
    auto liste = bildschirmliste_lesen(liste_n->nutzlast);
    ASSERT_TRUE(liste);
    std::string haupt, zweiter;
    for (const auto& e : liste->eintraege) {
        if (e.breite == 1920) haupt = e.kennung;
        if (e.breite == 1280) zweiter = e.kennung;
    }
    ASSERT_FALSE(haupt.empty());
    ASSERT_FALSE(zweiter.empty());
    ASSERT_NE(haupt, zweiter);

    auto b = wunsch_senden(z, wunsch(1, 1, 1280, 720, 60000));
    ASSERT_TRUE(b) << b.fehler().text << "\n" << host.protokoll();
    ASSERT_EQ(b->angepasst, 1);
    ASSERT_TRUE(std::filesystem::exists(host.merkzettel()));

    struct Schritt {
        const char* was;
        std::string wunsch;  // display wish, empty: automatic
        std::string zeile;
        Bericht bericht;
        bool zettel;
    };
    const Schritt schritte[] = {
        {"to the second display, which already runs the size", zweiter,
         "Aufloesung zurueck (anderer Bildschirm): " + haupt + " auf 1920x1080 @ 60 Hz", {0, 3, 1280, 720, 1280, 720},
         false},
        {"back to the main display", "",
         "Aufloesung angepasst (anderer Bildschirm): " + haupt + " 1920x1080 @ 60 Hz -> 1280x720 @ 60 Hz",
         {1, 0, 1920, 1080, 1280, 720}, true},
    };
    for (const Schritt& s : schritte) {
        SCOPED_TRACE(s.was);
        ASSERT_TRUE(z.eingabe_senden(draht::IN_BILDSCHIRM, bildschirmwunsch(s.wunsch)));
        // The report comes once the stream moved, which waits for an encoder
        // that does not answer at the moment.
        auto n = lesen_bis(z, draht::AUS_AUFLOESUNG, {}, 120s);
        ASSERT_TRUE(n && n->nutzlast.size() == 20) << host.protokoll();
        const Bericht ist = bericht_lesen(n->nutzlast);
        EXPECT_EQ(std::make_tuple(ist.angepasst, ist.grund, ist.vorher_b, ist.vorher_h, ist.nachher_b, ist.nachher_h),
                  std::make_tuple(s.bericht.angepasst, s.bericht.grund, s.bericht.vorher_b, s.bericht.vorher_h,
                                  s.bericht.nachher_b, s.bericht.nachher_h));
        EXPECT_EQ(host.zaehlen(s.zeile), 1u) << host.protokoll();
        EXPECT_EQ(std::filesystem::exists(host.merkzettel()), s.zettel);
    }
    // The main display streams in the mode set for the viewer.
    auto info = lesen_bis(z, draht::AUS_STROMINFO, [](const Bytes& n) {
        return n.size() >= 4 && u16le_lesen(n.data()) == 1280 && u16le_lesen(n.data() + 2) == 720;
    }, 120s);
    EXPECT_TRUE(info) << host.protokoll();
    // A switch while the capture runs names the wish as its reason; when the
    // capture was still down for the mode change, it starts again on the main
    // display instead. Either line may follow the new stream's description.
    auto zurueck_auf_haupt = [&] {
        std::istringstream p(host.protokoll());
        for (std::string zeile; std::getline(p, zeile);) {
            if (zeile.find("(Wunsch des Zuschauers: Automatik)") != std::string::npos) return true;
            if (zeile.rfind("Aufnahme wiederhergestellt: ", 0) == 0 && zeile.find("(" + haupt + ")") != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(warten_bis(zurueck_auf_haupt, 30s)) << host.protokoll();
    z.schliessen();
    EXPECT_TRUE(warten_bis([&] { return !std::filesystem::exists(host.merkzettel()); }, 30s)) << host.protokoll();
    host.kind->beenden();
}

// The windowed program serving with sharing on, the password its own file's.
struct Programm {
    Heim heim;
    uint16_t port = freies_portpaar();
    std::string passwort = "signal-geheim";
    std::unique_ptr<Hintergrundkind> kind;

    std::string protokoll() const { return datei_lesen(heim.daten() / "protokoll.txt"); }
    std::string hostprotokoll() const { return datei_lesen(heim.daten() / "host-protokoll.txt"); }
    std::filesystem::path merkzettel() const { return heim.daten() / "aufloesung.txt"; }
};

void programm_starten(Programm& p, const std::string& anzeige) {
    namespace fs = std::filesystem;
    fs::create_directories(p.heim.daten());
    fs::permissions(p.heim.daten(), fs::perms::owner_all);
    std::ofstream(p.heim.daten() / "einstellungen.txt") << "bedingungen=" << bedingungen_fassung()
                                                         << "\nnutzung=0\nfreigabe=1\n";
    std::ofstream(p.heim.daten() / "host-password.txt") << p.passwort << "\n";
    fs::permissions(p.heim.daten() / "host-password.txt", fs::perms::owner_read | fs::perms::owner_write);
    auto umgebung = p.heim.umgebung();
    umgebung["DISPLAY"] = anzeige;
    umgebung["LANG"] = "en";
    p.kind = std::make_unique<Hintergrundkind>(::vx::test::programm(), std::vector<std::string>{"--serve", std::to_string(p.port)},
                                               umgebung);
    ASSERT_TRUE(warten_bis([&] { return p.protokoll().find("Freigabe: an - der Host lauscht") != std::string::npos; },
                           60s))
        << p.protokoll();
}

// Admitted with the input channel up; the ports open a moment after the log line.
void programm_zulassen(Testzuschauer& z, const Programm& p) {
    Ergebnis<Hostnachricht> gruss = Fehler{"nicht versucht"};
    const auto ende = Uhr::now() + 30s;
    while (!(gruss = z.zulassen(p.port, p.passwort)) && Uhr::now() < ende) std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(gruss) << gruss.fehler().text << "\n" << p.hostprotokoll();
    auto s = z.eingabe_oeffnen(uint16_t(p.port + 1), 30s);
    ASSERT_TRUE(s) << s.fehler().text;
}

TEST(Programm, EndsignalBeendetMitAbschiedUndStelltZurueck) {
    if (im_hostkind()) GTEST_SKIP();
    XorgDummy x;
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        Programm p;
        ASSERT_NO_FATAL_FAILURE(programm_starten(p, x.anzeige()));
        Testzuschauer z;
        ASSERT_NO_FATAL_FAILURE(programm_zulassen(z, p));
        auto b = wunsch_senden(z, wunsch(1, 1, 1280, 720, 60000));
        ASSERT_TRUE(b) << b.fehler().text << "\n" << p.hostprotokoll();
        ASSERT_EQ(b->angepasst, 1);
        ASSERT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720));
        ASSERT_TRUE(std::filesystem::exists(p.merkzettel()));

        ::kill(p.kind->pid(), signal);
        auto ende = lesen_bis(z, draht::AUS_ENDE, {}, 60s);
        ASSERT_TRUE(ende) << ende.fehler().text << "\n" << p.protokoll();
        ASSERT_GE(ende->nutzlast.size(), 1u);
        EXPECT_EQ(ende->nutzlast[0], draht::ENDE_HOST_BEENDET);
        EXPECT_EQ(p.kind->beenden(60s), 0) << p.protokoll();
        EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080)) << p.hostprotokoll();
        EXPECT_FALSE(std::filesystem::exists(p.merkzettel()));
        EXPECT_NE(p.protokoll().find("Signal " + name + " - beende"), std::string::npos) << p.protokoll();
        EXPECT_NE(p.hostprotokoll().find("Aufloesung zurueck (Host beendet): "), std::string::npos);
        z.schliessen();
    }
}

// A window started with sharing off still puts back a display mode a
// crashed run left set: the engine's set-up reads the note, not only the
// start of sharing.
TEST(Programm, EinrichtenOhneFreigabeStelltNachAbsturzZurueck) {
    if (im_hostkind()) GTEST_SKIP();
    namespace fs = std::filesystem;
    XorgDummy x;
    ASSERT_TRUE(x.modus_setzen("1280x720"));
    Programm p;
    fs::create_directories(p.heim.daten());
    fs::permissions(p.heim.daten(), fs::perms::owner_all);
    std::ofstream(p.heim.daten() / "einstellungen.txt") << "bedingungen=" << bedingungen_fassung()
                                                         << "\nnutzung=0\nfreigabe=0\n";
    std::ofstream(p.merkzettel()) << "# Vexandrial: Aufloesung vor dem Anpassen\ngeraet=v0-m0-s0\n"
                                     "original=1920x1080@60000\ngesetzt=1280x720@60000\n";
    auto umgebung = p.heim.umgebung();
    umgebung["DISPLAY"] = x.anzeige();
    umgebung["LANG"] = "en";
    p.kind = std::make_unique<Hintergrundkind>(::vx::test::programm(), std::vector<std::string>{}, umgebung);
    EXPECT_TRUE(warten_bis(
        [&] {
            return p.hostprotokoll().find("Aufloesung: v0-m0-s0 lief nach dem letzten Lauf noch in 1280x720 @ 60 Hz - "
                                          "zurueck auf 1920x1080 @ 60 Hz") != std::string::npos;
        },
        60s))
        << p.protokoll() << p.hostprotokoll();
    EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1920, 1080));
    EXPECT_FALSE(fs::exists(p.merkzettel()));
    EXPECT_EQ(p.hostprotokoll().find("=== Dienst laeuft"), std::string::npos) << "sharing stays off";
    ::kill(p.kind->pid(), SIGTERM);
    EXPECT_EQ(p.kind->beenden(60s), 0) << p.protokoll();
}

// The mode the display ran before is gone when the program ends: the
// restore fails, and the note stays for the next start.
TEST(Programm, AbgelehntesZurueckstellenBehaeltDenMerkzettel) {
    if (im_hostkind()) GTEST_SKIP();
    XorgDummy x;
    ASSERT_TRUE(x.modus_anlegen());
    ASSERT_TRUE(x.modus_setzen("vx-1600x900"));
    Programm p;
    ASSERT_NO_FATAL_FAILURE(programm_starten(p, x.anzeige()));
    Testzuschauer z;
    ASSERT_NO_FATAL_FAILURE(programm_zulassen(z, p));
    auto b = wunsch_senden(z, wunsch(1, 1, 1280, 720, 60000));
    ASSERT_TRUE(b) << b.fehler().text << "\n" << p.hostprotokoll();
    ASSERT_EQ(b->angepasst, 1);
    ASSERT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720));
    ASSERT_TRUE(x.modus_entfernen("vx-1600x900"));

    ::kill(p.kind->pid(), SIGTERM);
    EXPECT_EQ(p.kind->beenden(60s), 0) << p.protokoll();
    EXPECT_EQ(bildschirmgroesse(x.anzeige()), std::make_pair(1280, 720));
    const std::string zettel = datei_lesen(p.merkzettel());
    EXPECT_NE(zettel.find("original=1600x900@50000\n"), std::string::npos) << zettel << p.hostprotokoll();
    EXPECT_NE(p.hostprotokoll().find("Aufloesung nicht zurueckgestellt (Host beendet): "), std::string::npos)
        << p.hostprotokoll();
}

}  // namespace
}  // namespace vx::test
