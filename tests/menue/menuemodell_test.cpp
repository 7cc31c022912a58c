// The status menu's model: which items, in which order, enabled, checked and
// with which texts, for the states the menu must tell apart; read through
// the flattened lines that also decide whether the shown menu is replaced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/ui/menuemodell.h"
#include "host/ui/menuetexte.h"

namespace {

using vx::host::AnmeldeStand;
using vx::host::MenueAktion;
using vx::host::MenuePunkt;
using vx::host::MenueZustand;

// Builds one device record: 32 key bytes all set to `schluessel`, the ID at byte 32 in the
// machine's byte order, the name from byte 36 and the date from byte 77. The string starts
// zero-filled, so whatever is not written stays NUL. A name of the full 40 bytes ends at byte 75
// and leaves byte 76 as its terminator.
std::string geraet(uint8_t schluessel, uint32_t id, const char* name, const char* datum) {
    std::string satz(vx::host::GERAETEEINTRAG_GROESSE, '\0');
    std::memset(satz.data(), schluessel, 32);
    std::memcpy(satz.data() + 32, &id, 4);
    std::memcpy(satz.data() + 36, name, std::min<size_t>(std::strlen(name), 40));
    std::memcpy(satz.data() + 77, datum, std::min<size_t>(std::strlen(datum), 10));
    return satz;
}

// Goes through both steps, model then flattened lines, starting with an empty indent. Items in a
// submenu come out two spaces deeper per level, so a device reads "  Laptop …" and its own item "
// Remove".
std::vector<std::string> zeilen(const MenueZustand& z) {
    std::vector<std::string> aus;
    vx::host::menue_abflachen(vx::host::menue_modell(z), "", aus);
    return aus;
}

// The common starting state with the app present and sharing left at its default. Tests change
// single fields of it, so a difference in the lines can be traced to those fields. Its one host
// and its password item also fix the positions that the index checks below rely on.
MenueZustand app_zustand() {
    MenueZustand z;
    z.eigene_id = 123456789;
    z.passwort = "Sonne-Mond-42";
    z.app = true;
    z.geraetename = "Buero";
    z.anmelden = AnmeldeStand::Aus;
    z.ruhe = true;
    z.hosts = {{"Atelier", "10.0.0.2:9001"}};
    return z;
}

// The chosen language is process-wide state. Each test starts in English and resets it afterwards,
// so the tests that switch to German or Japanese do not affect others.
class Menuemodell : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vx_texte_setzen_code("en"), 0); }
    void TearDown() override { vx_texte_test_zuruecksetzen(); }
};

struct Fall {
    const char* name;
    MenueZustand zustand;
    std::vector<std::string> erwartet;
};

TEST_F(Menuemodell, ZustaendeDerTabelle) {
    MenueZustand aus = app_zustand();

    // A connected viewer takes over the status line, and the missing screen permission adds a line
    // after the check marks.
    MenueZustand an = app_zustand();
    an.freigabe = true;
    an.bildschirm = false;
    an.zuschauer = "Laptop";

    // The second record holds a name that is not UTF-8, shown as "?", and a date that does not
    // parse, shown as it stands.
    MenueZustand mit_geraeten = app_zustand();
    mit_geraeten.freigabe = true;
    mit_geraeten.geraete = geraet(1, 7, "Laptop", "2026-03-04") + geraet(2, 999999999, "\xFF", "gestern");
    mit_geraeten.geraete_anzahl = 2;
    mit_geraeten.anmelden = AnmeldeStand::An;

    // A count of -1 marks the device list as damaged: a disabled notice and a reset item replace
    // the submenu. The busy port takes the status line, the stopped encoder adds a second one
    // below it, and the reason for the missing sleep block follows its unchecked item.
    MenueZustand beschaedigt = app_zustand();
    beschaedigt.freigabe = true;
    beschaedigt.geraete_anzahl = -1;
    beschaedigt.passwort.reset();
    beschaedigt.port_belegt = 9001;
    beschaedigt.encoder_steht = true;
    beschaedigt.ruhe = false;
    beschaedigt.ruhe_grund = "refused";

    // Without the app, the items for opening, connecting, renaming, sharing and sleep are absent.
    // The device name stays out of the heading, and the status reads ready although `freigabe` is
    // false.
    MenueZustand ohne_app;
    ohne_app.eigene_id = 7;
    ohne_app.passwort = "abcdefgh";
    ohne_app.bedienung = false;
    ohne_app.anmelden = AnmeldeStand::NichtInProgramme;
    ohne_app.geraetename = "not shown";
    ohne_app.freigabe = false;

    // In the expected lines "# " marks the heading, parentheses a disabled item, "[x] " a check
    // mark and "---" a separator.
    const std::vector<Fall> faelle = {
        {"aus", aus,
         {"# Vexandrial – Buero", "(Sharing is off)", "---", "Open Vexandrial", "Connect: Atelier", "---",
          "Device ID: 123 456 789", "Password: Sonne-Mond-42", "Change password …", "New random password", "---",
          "Allowed devices", "  (No devices yet)", "---", "Change device name …", "Share this computer", "Start at login",
          "[x] Prevent sleep while Vexandrial is running", "---", "Quit Vexandrial"}},
        {"an", an,
         {"# Vexandrial – Buero", "(Connected: Laptop)", "---", "Open Vexandrial", "Connect: Atelier", "---",
          "Device ID: 123 456 789", "Password: Sonne-Mond-42", "Change password …", "New random password", "---",
          "Allowed devices", "  (No devices yet)", "---", "Change device name …", "[x] Share this computer",
          "Start at login", "[x] Prevent sleep while Vexandrial is running",
          "Screen Recording not allowed – open System Settings …", "---", "Quit Vexandrial"}},
        {"mit Geraeten", mit_geraeten,
         {"# Vexandrial – Buero", "(Ready for connections)", "---", "Open Vexandrial", "Connect: Atelier", "---",
          "Device ID: 123 456 789", "Password: Sonne-Mond-42", "Change password …", "New random password", "---",
          "Allowed devices", "  Laptop – ID 000 000 007 – since Mar 4, 2026", "    Remove",
          "  ? – ID 999 999 999 – since gestern", "    Remove", "  ---", "  Remove all devices …", "---",
          "Change device name …", "[x] Share this computer", "[x] Start at login",
          "[x] Prevent sleep while Vexandrial is running", "---", "Quit Vexandrial"}},
        {"beschaedigt", beschaedigt,
         {"# Vexandrial – Buero", "(Port 9001 is used by another program)",
          "(This computer cannot send a picture at the moment.)", "---", "Open Vexandrial", "Connect: Atelier", "---",
          "Device ID: 123 456 789", "(Password file unreadable – new devices only via “Allow”.)",
          "Change password …", "New random password", "---", "(Device list damaged)", "Reset device list", "---",
          "Change device name …", "[x] Share this computer", "Start at login",
          "Prevent sleep while Vexandrial is running", "(refused)", "---", "Quit Vexandrial"}},
        {"ohne App", ohne_app,
         {"# Vexandrial", "(Ready for connections)", "---", "Device ID: 000 000 007", "Password: abcdefgh",
          "Change password …", "New random password", "---", "Allowed devices", "  (No devices yet)", "---",
          "(Start at login)", "(Install Vexandrial first)",
          "Accessibility not allowed – open System Settings …", "---", "Quit Vexandrial"}},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(zeilen(f.zustand), f.erwartet) << f.name;
    }
}

// Tags and data carry what the actions need: the device's key, the target.
TEST_F(Menuemodell, AktionenUndDaten) {
    MenueZustand z = app_zustand();
    z.geraete = geraet(0xAB, 5, "Laptop", "2026-01-02");
    z.geraete_anzahl = 1;
    const std::vector<MenuePunkt> m = vx::host::menue_modell(z);
    std::vector<MenueAktion> aktionen;
    for (const MenuePunkt& p : m) aktionen.push_back(p.aktion);
    using A = MenueAktion;
    // Headings, separators and the item that only opens the device submenu carry `Keine`. The list
    // covers the top level only, where index 4 is the connect item and index 11 the device
    // submenu.
    EXPECT_EQ(aktionen, (std::vector<A>{A::Keine, A::Keine, A::Keine, A::Oeffnen, A::Verbinden, A::Keine,
                                        A::IdKopieren, A::PasswortKopieren, A::PasswortAendern, A::Zufallspasswort,
                                        A::Keine, A::Keine, A::Keine, A::NameAendern, A::Freigabe, A::Anmelden,
                                        A::RuheVerhindern, A::Keine, A::Beenden}));
    EXPECT_EQ(m[4].daten, "10.0.0.2:9001");
    EXPECT_EQ(m.back().taste, "q");
    // Index 11 is the device submenu, its first entry the device, and that entry's first item
    // removes it. The data is the raw 32-byte key from the record, not the displayed ID.
    const MenuePunkt& entfernen = m[11].unter[0].unter[0];
    EXPECT_EQ(entfernen.aktion, A::GeraetEntfernen);
    EXPECT_EQ(entfernen.daten, std::string(32, '\xAB'));
    EXPECT_EQ(m[11].unter.back().aktion, A::AlleEntfernen);
}

// At most four connect items; an empty target is skipped and does not count,
// an empty label shows the target.
TEST_F(Menuemodell, HoechstensVierHosts) {
    MenueZustand z = app_zustand();
    // "b" has no target and drops out, the unnamed host appears as "2", and "e" is the fifth
    // usable entry, so it is cut.
    z.hosts = {{"a", "1"}, {"b", ""}, {"", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}};
    std::vector<std::string> verbinden;
    for (const std::string& zeile : zeilen(z)) {
        if (zeile.rfind("Connect: ", 0) == 0) verbinden.push_back(zeile);
    }
    EXPECT_EQ(verbinden, (std::vector<std::string>{"Connect: a", "Connect: 2", "Connect: c", "Connect: d"}));
}

// A count beyond the delivered records is cut to them; a record's name is
// read only up to its NUL.
TEST_F(Menuemodell, AnzahlUeberDenDaten) {
    MenueZustand z = app_zustand();
    // The 40-character name fills its field, so only the NUL at byte 76 keeps the date out of the
    // title. The 50 extra bytes are too few for a second record.
    z.geraete = geraet(1, 1, std::string(40, 'n').c_str(), "2026-12-31") + std::string(50, 'x');
    z.geraete_anzahl = 256;
    const std::vector<MenuePunkt> m = vx::host::menue_modell(z);
    ASSERT_EQ(m[11].unter.size(), 3u);  // one device, separator, remove all
    EXPECT_EQ(*m[11].unter[0].titel, std::string(40, 'n') + " – ID 000 000 001 – since Dec 31, 2026");
}

TEST_F(Menuemodell, DeutscheTexte) {
    ASSERT_EQ(vx_texte_setzen_code("de"), 1);
    MenueZustand z = app_zustand();
    z.geraete = geraet(1, 42, "Laptop", "2026-03-04");
    z.geraete_anzahl = 1;
    const std::vector<std::string> l = zeilen(z);
    EXPECT_EQ(l[1], "(Freigabe ist aus)");
    EXPECT_EQ(l[3], "Vexandrial öffnen");
    EXPECT_EQ(l[12], "  Laptop – ID 000 000 042 – seit 04.03.2026");
    EXPECT_EQ(l.back(), "Vexandrial beenden");
}

TEST_F(Menuemodell, IdUndDatum) {
    EXPECT_EQ(vx::host::id_text(7), "000 000 007");
    // Only the last nine digits are shown: 4294967295 loses its leading 4. Shorter IDs are padded
    // with zeros.
    EXPECT_EQ(vx::host::id_text(4294967295u), "294 967 295");
    EXPECT_EQ(vx::host::datum_text(""), "");
    // An impossible month or day, a wrong field width, a trailing character or letters: each comes
    // back unchanged instead of being formatted.
    for (const char* falsch : {"2026-13-01", "2026-02-30", "26-01-01", "2026-1-01", "2026-01-01x", "abcd-ef-gh"}) {
        EXPECT_EQ(vx::host::datum_text(falsch), falsch);
    }
    ASSERT_EQ(vx_texte_setzen_code("ja"), 27);
    EXPECT_EQ(vx::host::datum_text("2026-03-04"), "2026/03/04");
}

// Changing only a check mark changes exactly one line.
TEST_F(Menuemodell, EinHakenEineZeile) {
    MenueZustand z = app_zustand();
    const std::vector<std::string> vorher = zeilen(z);
    // The same state must give the same lines, since comparing them decides whether the shown menu
    // is replaced.
    EXPECT_EQ(zeilen(z), vorher);
    // Sharing turns "(Sharing is off)" into "(Ready for connections)" and puts "[x] " before its
    // item. Both permissions are granted so that no extra line appears.
    z.freigabe = true;
    z.bildschirm = true;
    z.bedienung = true;
    const std::vector<std::string> nachher = zeilen(z);
    // The loop below indexes both lists by the old length, so a different size has to stop the
    // test here.
    ASSERT_EQ(nachher.size(), vorher.size());
    size_t anders = 0;
    for (size_t i = 0; i < vorher.size(); ++i) anders += vorher[i] != nachher[i];
    // The status line and the sharing check mark.
    EXPECT_EQ(anders, 2u);
}

}  // namespace
