// What the console session sends on the input channel agrees with what the
// window sends: its key probe gives the host the key the window would give
// for the same macOS key code, on every host system and keyboard, and its
// codec wish travels the way the window's does.
#include <gtest/gtest.h>

#include "draht/draht.h"
#include "src/konsole/pruefmodus.h"
#include "src/verbindung/decoderplatz.h"
#include "src/verbindung/tasten.h"
#include "tests/eingabeweg/zuschauerseite.h"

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
