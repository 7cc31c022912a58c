// The viewer's key and button books and the messages they produce: the two
// code forms, the Print Screen rules per host system, the Control/Command
// swap, the key line's sequence numbers and key statements, the release
// order, and the mouse buttons on focus loss.
#include <gtest/gtest.h>

#include "draht/draht.h"
#include "src/verbindung/tasten.h"
#include "tests/eingabeweg/zuschauerseite.h"

namespace vx::test {
namespace {

using V = std::vector<std::string>;

constexpr uint16_t CMD_LINKS = 227, CTRL_LINKS = 224, SHIFT_LINKS = 225;

// The key line with HID codes, Caps Lock already reported as off.
void hid_form(Eingabekanal& k) {
    k.tastenleitung = 1;
    k.hid_codes = 1;
    k.feststell_gelesen = 0;
    k.feststell_gemeldet = 0;
}

TEST(Tastentabelle, IsoTauschtZweiTasten) {
    struct Fall {
        uint8_t typ;
        uint16_t vk, hid;
    };
    for (Fall f : {Fall{1, 50, 100}, Fall{1, 10, 53}, Fall{0, 50, 53}, Fall{0, 10, 100}, Fall{2, 50, 53},
                   Fall{2, 10, 100}}) {
        EXPECT_EQ(mac_zu_hid(f.typ, f.vk), f.hid) << int(f.typ) << " " << f.vk;
        EXPECT_EQ(hid_zu_mac(f.typ, f.hid), f.vk) << int(f.typ) << " " << f.hid;
    }
    EXPECT_FALSE(mac_zu_hid(0, 52));  // no key 52 in the table
}

TEST(Tastentabelle, DrucktasteNurFuerHid70) {
    EXPECT_EQ(hid_zu_mac(0, 70), 105);
    EXPECT_FALSE(hid_zu_mac(0, 104));  // F13 maps to 105 too, but is not the print key
    EXPECT_EQ(hid_zu_mac(0, 105), 107);
    EXPECT_EQ(hid_zu_mac(0, 136), 104);
}

TEST(Tasten, DrucktasteJeHostsystem) {
    // A Mac host: held and sent as F13 with HID codes ...
    {
        Stillkanal s;
        s.k.hostsystem = 1;
        hid_form(s.k);
        taste_mac_senden(s.k, 105, true, 0);
        EXPECT_EQ(s.gesendet(), V{"IN_TASTE 104 unten f0 z0 #1"});
        EXPECT_EQ(s.k.gehaltene_tasten.front(), std::make_pair(uint16_t(104), uint16_t(104)));
    }
    // ... and not sent at all as a virtual key.
    {
        Stillkanal s;
        s.k.hostsystem = 1;
        taste_mac_senden(s.k, 105, true, 0);
        EXPECT_TRUE(s.gesendet().empty());
        EXPECT_EQ(s.k.gehaltene_tasten.size(), 1u);  // still in the books
    }
    // Every other host: Print Screen as 70, or 105 as a virtual key.
    {
        Stillkanal s;
        s.k.hostsystem = 2;
        hid_form(s.k);
        taste_mac_senden(s.k, 105, true, 0);
        EXPECT_EQ(s.gesendet(), V{"IN_TASTE 70 unten f0 z0 #1"});
    }
    {
        Stillkanal s;
        taste_mac_senden(s.k, 105, true, 0);
        EXPECT_EQ(s.gesendet(), V{"IN_TASTE 105 unten f0 z0"});
    }
}

TEST(Tasten, TauschFuerWindowsHost) {
    Stillkanal s;
    hid_form(s.k);
    s.k.hostsystem = 2;
    s.k.tausch_aktiv = 1;
    taste_von_fenster(s.k, CMD_LINKS, true, false);
    EXPECT_EQ(s.gesendet(), V{"IN_TASTE 224 unten f0 z2 #1"});
    // The swap is switched off meanwhile: the held entry still says 224.
    s.k.tausch_aktiv = 0;
    taste_von_fenster(s.k, CMD_LINKS, false, false);
    EXPECT_EQ(s.gesendet(), V{"IN_TASTE 224 oben f0 z0 #2"});
}

TEST(Tasten, ZweiterDruckOhneLoslassen) {
    Stillkanal s;
    taste_von_fenster(s.k, 4, true, false);
    taste_von_fenster(s.k, 4, true, false);
    EXPECT_EQ(s.k.gehaltene_tasten.size(), 1u);
    // A repeat of a held key goes out with the repeat flag; of others not.
    taste_von_fenster(s.k, 4, true, true);
    taste_von_fenster(s.k, 5, true, true);
    EXPECT_EQ(s.gesendet(), (V{"IN_TASTE 0 unten f0 z0", "IN_TASTE 0 unten f0 z0", "IN_TASTE 0 unten f1 z0"}));
}

TEST(Tasten, TastenstandNenntHoechstens32) {
    Stillkanal s;
    hid_form(s.k);
    s.k.tastenleitung = 0;  // no statements while pressing
    for (uint16_t hid = 4; hid < 4 + 40; ++hid) taste_merken(s.k, hid, true);
    hid_form(s.k);
    tastenstand_senden(s.k, Monoton::now());
    const auto gesendet = s.gesendet();
    ASSERT_EQ(gesendet.size(), 1u);
    std::string erwartet = "IN_TASTENSTAND #1 f0 [";
    for (int i = 0; i < 32; ++i) erwartet += (i ? " " : "") + std::to_string(4 + i);
    EXPECT_EQ(gesendet[0], erwartet + "]");
}

TEST(Tasten, LoslassenMitUndOhneTastenleitung) {
    {
        Stillkanal s;
        hid_form(s.k);
        tasten_loslassen(s.k);
        EXPECT_EQ(s.gesendet(), (V{"IN_TASTEN_LOS #1", "IN_TASTENSTAND #2 f0 []"}));
    }
    {
        Stillkanal s;
        tasten_loslassen(s.k);
        EXPECT_TRUE(s.gesendet().empty());
        // Command, then C, then Shift: C first, then the modifiers in order.
        taste_von_fenster(s.k, CMD_LINKS, true, false);
        taste_von_fenster(s.k, 6, true, false);
        taste_von_fenster(s.k, SHIFT_LINKS, true, false);
        s.gesendet();
        tasten_loslassen(s.k);
        EXPECT_EQ(s.gesendet(), (V{"IN_TASTE 8 oben f0 z0", "IN_TASTE 55 oben f0 z0", "IN_TASTE 56 oben f0 z0"}));
        EXPECT_TRUE(s.k.gehaltene_tasten.empty());
        EXPECT_TRUE(s.k.gedrueckt.empty());
    }
}

// The Windows host's lock and Ctrl+Alt+Del commands: sent on the key line
// after every held key is released, only to a host that takes them.
TEST(Tasten, TastenbefehlNurWennDerHostIhnNimmt) {
    struct Fall {
        const char* was;
        uint8_t system, leitung, strg_alt_entf;
        Tastenmodus modus;
        V erwartet;
    };
    const V losgelassen_und = {"IN_TASTEN_LOS #2", "IN_TASTENSTAND #3 f0 []"};
    auto mit = [&](const char* befehl) {
        V v = losgelassen_und;
        v.push_back(befehl);
        return v;
    };
    const Fall faelle[] = {
        {"Windows: lock", 2, 1, 0, Tastenmodus::WindowsSperren, mit("IN_TASTENMODUS #4 m1")},
        {"Windows: Ctrl+Alt+Del", 2, 1, 1, Tastenmodus::StrgAltEntf, mit("IN_TASTENMODUS #4 m2")},
        {"Windows without Ctrl+Alt+Del", 2, 1, 0, Tastenmodus::StrgAltEntf, {}},
        {"Windows without key line", 2, 0, 1, Tastenmodus::WindowsSperren, {}},
        {"Mac: lock", 1, 1, 0, Tastenmodus::WindowsSperren, {}},
        {"Mac: Ctrl+Alt+Del", 1, 1, 1, Tastenmodus::StrgAltEntf, {}},
        {"unknown system", 0, 1, 1, Tastenmodus::StrgAltEntf, {}},
    };
    for (const Fall& f : faelle) {
        Stillkanal s;
        hid_form(s.k);
        s.k.tastenleitung = f.leitung;
        s.k.hostsystem = f.system;
        s.k.hostsystem_windows = f.system == 2 ? 1 : 0;
        s.k.strg_alt_entf = f.strg_alt_entf;
        // The user holds A (with its number 1 if sent on the key line).
        taste_merken(s.k, 4, true);
        s.k.tastenfolge = 1;
        s.gesendet();
        EXPECT_EQ(tastenmodus_senden(s.k, f.modus), !f.erwartet.empty()) << f.was;
        EXPECT_EQ(s.gesendet(), f.erwartet) << f.was;
        // Refused: the held key stays as it was.
        EXPECT_EQ(s.k.gehaltene_tasten.empty(), !f.erwartet.empty()) << f.was;
    }
}

TEST(Tasten, FeststelltasteAufDerTastenleitung) {
    Stillkanal s;
    hid_form(s.k);
    taste_von_fenster(s.k, 57, true, false);
    EXPECT_EQ(s.gesendet(), (V{"IN_TASTE 57 unten f0 z0 #1", "IN_TASTENSTAND #2 f1 [57]"}));
}

TEST(Tasten, ErsterDruckMeldetDenStandMitFeststelltaste) {
    Stillkanal s;
    hid_form(s.k);
    s.k.feststell_gelesen = 2;
    s.k.feststell_gemeldet = 2;
    s.k.tastaturtyp = 1;
    s.k.feststelltaste_lesen = [] { return true; };
    taste_von_fenster(s.k, 4, true, false);
    // The system's Caps Lock is read and reported first; ISO in bits 1-2.
    EXPECT_EQ(s.gesendet(), (V{"IN_TASTENSTAND #1 f3 []", "IN_TASTE 4 unten f2 z0 #2"}));
    EXPECT_EQ(s.k.feststell_soll, 1);
    EXPECT_EQ(s.k.feststell_gemeldet, 1);
}

TEST(Tasten, MaustastenBeimFokusverlust) {
    Stillkanal s;
    s.k.zeiger_x = 0.25f;
    s.k.zeiger_y = 0.5f;
    maustaste_senden(s.k, 0, true);
    s.k.maus_gefangen = 1;
    maustasten_loslassen(s.k);
    EXPECT_EQ(s.gesendet(), (V{"IN_MAUSTASTE 0 unten g0 0.250,0.500", "IN_MAUSTASTE 0 oben g1 0.250,0.500",
                               "IN_MAUSTASTE 1 oben g1 0.250,0.500", "IN_MAUSTASTE 2 oben g1 0.250,0.500"}));
}

TEST(Tasten, ZusatzbitsAusGehaltenenTasten) {
    Stillkanal s;
    taste_merken(s.k, 231, true);  // right Command
    taste_merken(s.k, 230, true);  // right Option
    EXPECT_EQ(tasten_zusatzbits(s.k, 4, 1), 1u | 8u | 4u);
    // With the swap: Shift and Option from the window, Control and Command
    // from the sent usages.
    s.k.tausch_aktiv = 1;
    taste_merken(s.k, CTRL_LINKS, true);  // sent as 227: Command
    EXPECT_EQ(tasten_zusatzbits(s.k, 4, 1 | 2), 1u | 4u | 8u);
}

}  // namespace
}  // namespace vx::test
