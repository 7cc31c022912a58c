// What the console session sends on the input channel agrees with what the
// window sends: its key probe gives the host the key the window would give
// for the same macOS key code, on every host system and keyboard, also as
// the console itself learns them from a real host, and its codec wish
// travels the way the window's does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "draht/draht.h"
#include "plattform/eingabe_x11.h"
#include "src/konsole/pruefmodus.h"
#include "src/verbindung/decoderplatz.h"
#include "src/verbindung/tasten.h"
#include "tests/eingabeweg/umfeld.h"
#include "tests/eingabeweg/zuschauerseite.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"

#include <X11/Xlib.h>

namespace vx::test {
namespace {

using V = std::vector<std::string>;

void einrichten(Eingabekanal& k, uint8_t hostsystem, uint8_t tastaturtyp, bool hid) {
    k.hostsystem = hostsystem;
    k.tastaturtyp = tastaturtyp;
    k.tastenleitung = hid ? 1 : 0;
    k.hid_codes = hid ? 1 : 0;
    k.feststell_gelesen = k.feststell_gemeldet = 0;
}

TEST(Konsolenprobe, TasteWieImFenster) {
    // A Mac host takes F13 for Print Screen (virtual key 105).
    {
        Stillkanal s;
        einrichten(s.k, 1, 0, true);
        tastenprobe_senden(s.k, 105, false);
        EXPECT_EQ(s.gesendet(), (V{"IN_TASTE 104 unten f0 z0 #1", "IN_TASTE 104 oben f0 z0 #2"}));
    }
    // Print Screen, the two keys an ISO keyboard swaps, Return and a code
    // without a key, on each host system and keyboard, in both code forms.
    for (uint8_t system : {0, 1, 2})
        for (uint8_t typ : {0, 1})
            for (bool hid : {false, true})
                for (uint16_t vk : {105, 10, 50, 36, 52}) {
                    Stillkanal konsole, fenster;
                    einrichten(konsole.k, system, typ, hid);
                    einrichten(fenster.k, system, typ, hid);
                    tastenprobe_senden(konsole.k, vk, false);
                    taste_mac_senden(fenster.k, vk, true, 0);
                    taste_mac_senden(fenster.k, vk, false, 0);
                    EXPECT_EQ(konsole.gesendet(), fenster.gesendet())
                        << "host " << int(system) << ", keyboard " << int(typ) << (hid ? ", HID" : "") << ", key "
                        << vk;
                }
}

// `vexandrial --headless` against the real host, whose capabilities say
// "Mac" with the key line and HID codes: the keys of its probes arrive on
// the host's X display as the window's keys do, Print Screen as F13.
TEST(KonsoleAmHost, TastenprobeKommtWieAusDemFensterAn) {
    if (im_hostkind()) GTEST_SKIP();
    XBeobachter x;
    Hostprozess& host = hostprozess();
    Heim konsole;
    struct Probe {
        const char* option;
        std::vector<uint16_t> hid;  // the presses the window sends to this host
    };
    const Probe proben[] = {{"0,105", {HID_F13}}, {"0,36", {40}}, {"0,0,alt", {226, 4}}};
    std::vector<std::string> argumente = {"--headless", "127.0.0.1:" + std::to_string(host.port), "--passwort", "-",
                                          "--ohne-maus"};
    for (const Probe& p : proben) {
        argumente.push_back("--taste-danach");
        argumente.push_back(p.option);
    }
    Kindergebnis r;
    std::atomic<bool> genug{false};
    std::thread kind([&] {
        r = kind_laufen(programm(), argumente, konsole.umgebung(), host.passwort + "\n", 120s,
                        [&] { return genug.load(); });
    });
    std::vector<int> erwartet;
    for (const Probe& p : proben)
        for (uint16_t hid : p.hid) erwartet.push_back(plattform::x_tastencode(hid));
    std::vector<int> angekommen;
    while (angekommen.size() < erwartet.size()) {
        auto e = x.warten_auf([](const XEvent& e) { return e.type == KeyPress; }, 60s);
        if (!e) break;
        angekommen.push_back(int(e->xkey.keycode));
    }
    genug = true;
    kind.join();
    SCOPED_TRACE(r.aus + "\n--- Standardfehler ---\n" + r.fehler);
    EXPECT_EQ(angekommen, erwartet);
    EXPECT_EQ(x.tasten_unten(), 0);
}

TEST(Konsolenprobe, CodecwunschWieImFenster) {
    const std::string decoderliste = "art " + std::to_string(draht::IN_DECODER) + " laenge 43";
    const std::string codec = "art " + std::to_string(draht::IN_CODEC) + " laenge 1";
    struct Fall {
        const char* name;
        bool bekannt, angebote;
        Codecwunsch vorher;
        std::string zeile;
        V gesendet;
        Codecwunsch nachher;
    } faelle[] = {
        // The wish travels inside the offer and is kept as the session's.
        {"host takes offers", true, true, {0, 0}, "Codecwunsch gesendet: 3", {decoderliste}, {1, 3}},
        {"host without offers", true, false, {0, 0}, "Codecwunsch gesendet: 3", {codec}, {0, 0}},
        {"capabilities not yet known", false, false, {0, 0}, "Codecwunsch gesendet: 3", {codec}, {1, 3}},
        {"introduction carried it", true, true, {1, 3}, "Codecwunsch 3: stand schon in Nachricht 3", {}, {1, 3}},
    };
    for (const Fall& f : faelle) {
        Sitzungsstand stand;
        stand.decoderwahl = DECODERWAHL_SOFTWARE;  // the offer without the hardware probe
        stand.faehigkeiten_bekannt = f.bekannt;
        stand.faehigkeiten.codecwahl = f.angebote;
        stand.gesendeter_codecwunsch = f.vorher;
        Stillkanal s;
        EXPECT_EQ(codecwunsch_konsole(stand, s.k, 3), f.zeile) << f.name;
        EXPECT_EQ(s.gesendet(), f.gesendet) << f.name;
        EXPECT_EQ(stand.gesendeter_codecwunsch.manuell, f.nachher.manuell) << f.name;
        EXPECT_EQ(stand.gesendeter_codecwunsch.kandidat, f.nachher.kandidat) << f.name;
    }
}

}  // namespace
}  // namespace vx::test
