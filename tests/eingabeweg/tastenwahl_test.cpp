// Recording a new emergency-exit shortcut key by key, the keyboard
// options of the Shortcuts tab reaching the tap and the input channel, and
// the tab's host keys as the messages they send.
#include <gtest/gtest.h>

#include "plattform/fensterschale.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/tastenwahl.h"
#include "tests/eingabeweg/zuschauerseite.h"
#include "tests/kern/hilfe.h"

namespace vx::test {
namespace {

using fensterschale::MOD_ALT;
using fensterschale::MOD_CTRL;
using fensterschale::MOD_SHIFT;
using fensterschale::MOD_SUPER;

fensterschale::Taste taste(uint16_t hid, uint32_t mods) {
    fensterschale::Taste t;
    t.hid = hid;
    t.gedrueckt = true;
    t.modifikatoren = mods;
    return t;
}

std::vector<std::string> zeilen_mit(const std::string& teil) {
    std::vector<std::string> aus;
    for (const std::string& z : protokoll_abholen())
        if (z.find(teil) != std::string::npos) aus.push_back(z);
    return aus;
}

class Tastenwahl : public ::testing::Test {
protected:
    void SetUp() override {
        app_.eingabe = std::make_shared<Eingabekanal>();
        protokoll_abholen();
    }
    TestHeim heim_;
    App app_;
};

TEST_F(Tastenwahl, NotausgangAufnehmen) {
    struct Fall {
        const char* was;
        std::vector<std::pair<uint16_t, uint32_t>> tasten;  // (usage, modifiers) pressed in turn
        bool laeuft_noch;
        uint32_t kuerzel;  // the tap's shortcut afterwards
    };
    const uint32_t vorher = 0x60029;
    const Fall faelle[] = {
        {"Ctrl+Alt+F5 is taken", {{0x3E, MOD_CTRL | MOD_ALT}}, false, 0x6003E},
        {"Ctrl+Shift+K is taken", {{0x0E, MOD_CTRL | MOD_SHIFT}}, false, 0x3000E},
        {"Alt+Pause is taken", {{0x48, MOD_ALT}}, false, 0x40048},
        {"Super+X is refused", {{0x1B, MOD_SUPER | MOD_CTRL}}, true, vorher},
        {"X alone is refused", {{0x1B, 0}}, true, vorher},
        {"Shift+X is refused", {{0x1B, MOD_SHIFT}}, true, vorher},
        {"Esc alone cancels", {{0x29, 0}}, false, vorher},
        {"Ctrl and Alt alone wait", {{0xE0, MOD_CTRL}, {0xE2, MOD_CTRL | MOD_ALT}}, true, vorher},
        {"Caps Lock waits", {{0x39, MOD_CTRL}}, true, vorher},
        {"the context-menu key waits", {{0x65, MOD_CTRL}}, true, vorher},
        {"a key without code waits", {{0x70, MOD_CTRL}}, true, vorher},
        {"refused, then taken", {{0x1B, 0}, {0x1D, MOD_SUPER | MOD_ALT}, {0x1D, MOD_CTRL | MOD_ALT}}, false, 0x6001D},
    };
    for (const Fall& f : faelle) {
        app_.tastentap.kuerzel = vorher;
        app_.einstellungen.notausgang.reset();
        app_.notausgang_aufnahme = true;
        for (const auto& [hid, mods] : f.tasten) notausgang_aufnehmen(app_, taste(hid, mods));
        EXPECT_EQ(app_.notausgang_aufnahme, f.laeuft_noch) << f.was;
        EXPECT_EQ(app_.tastentap.kuerzel, f.kuerzel) << f.was;
        const auto zeilen = zeilen_mit("Tastatur: Notausgang");
        if (f.kuerzel == vorher) {
            EXPECT_TRUE(zeilen.empty()) << f.was;
            EXPECT_FALSE(app_.einstellungen.notausgang) << f.was;
            continue;
        }
        ASSERT_EQ(zeilen.size(), 1u) << f.was;
        ASSERT_TRUE(app_.einstellungen.notausgang) << f.was;
        EXPECT_EQ(tastenkuerzel(app_.einstellungen.notausgang), f.kuerzel) << f.was;
        // Saved: the next start reads it back.
        EXPECT_EQ(einstellungen_laden().notausgang, app_.einstellungen.notausgang) << f.was;
    }
}

TEST_F(Tastenwahl, NotausgangZeileUndVorgabe) {
    app_.notausgang_aufnahme = true;
    notausgang_aufnehmen(app_, taste(0x3E, MOD_CTRL | MOD_ALT));
    const auto zeilen = zeilen_mit("Tastatur: Notausgang");
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_NE(zeilen[0].find("Tastatur: Notausgang strg+alt+0x3e"), std::string::npos) << zeilen[0];
    // Taking the default again stores no chosen shortcut.
    app_.notausgang_aufnahme = true;
    notausgang_aufnehmen(app_, taste(0x29, MOD_CTRL | MOD_ALT));
    EXPECT_EQ(app_.tastentap.kuerzel, NOTAUSGANG_VORGABE);
    EXPECT_FALSE(app_.einstellungen.notausgang);
    EXPECT_FALSE(einstellungen_laden().notausgang);
    // Not recording: a key changes nothing.
    notausgang_aufnehmen(app_, taste(0x3E, MOD_CTRL | MOD_ALT));
    EXPECT_EQ(app_.tastentap.kuerzel, NOTAUSGANG_VORGABE);
    // The button starts and stops the recording.
    notausgang_aufnahme_umschalten(app_);
    EXPECT_TRUE(app_.notausgang_aufnahme);
    notausgang_aufnahme_umschalten(app_);
    EXPECT_FALSE(app_.notausgang_aufnahme);
}

TEST_F(Tastenwahl, OptionenErreichenTapUndKanal) {
    app_.tastaturtyp_hier = 1;
    systemtasten_setzen(app_, false);
    EXPECT_FALSE(app_.tastentap.systemtasten);
    strg_cmd_tauschen_setzen(app_, true);
    EXPECT_EQ(app_.eingabe->tausch_gewuenscht, 1);
    tastatur_setzen(app_, 2);
    EXPECT_EQ(app_.eingabe->tastaturtyp, 2);
    // Automatic means this computer's keyboard; an unknown type too.
    tastatur_setzen(app_, 255);
    EXPECT_EQ(app_.eingabe->tastaturtyp, 1);
    tastatur_setzen(app_, 77);
    EXPECT_EQ(app_.tastenwahl.tastaturtyp, 255);
    EXPECT_EQ(app_.eingabe->tastaturtyp, 1);
    systemtasten_setzen(app_, true);
    const auto zeilen = zeilen_mit("Tastatur: Systemtasten");
    ASSERT_EQ(zeilen.size(), 6u);
    EXPECT_NE(zeilen[0].find("Systemtasten an den Host aus, Strg und Cmd tauschen aus, Tastaturtyp automatisch"),
              std::string::npos)
        << zeilen[0];
    EXPECT_NE(zeilen[2].find("Strg und Cmd tauschen an, Tastaturtyp jis"), std::string::npos) << zeilen[2];
    EXPECT_NE(zeilen[5].find("Systemtasten an den Host an"), std::string::npos) << zeilen[5];
}

// Each host keeps its own keyboard options: stored when changed, given
// back at the next session with it, the defaults for a host without them.
TEST_F(Tastenwahl, OptionenJeHost) {
    app_.sitzung = std::make_shared<Sitzungsstand>();
    app_.tastaturtyp_hier = 1;
    uint64_t nummer = 0;
    const auto sitzung_mit = [&](const char* abdruck, bool werte_bekannt) {
        {
            std::lock_guard lock(app_.sitzung->sperre);
            Sitzungsstand& s = *app_.sitzung;
            s.verbunden = true;
            s.verbindungsziel = "127.0.0.1:9001";
            s.fingerabdruck = abdruck;
            s.sitzungsnummer = ++nummer;
            s.hostwerte = {33, 60, 0, 1, 1, 0};
            s.hostwerte_bekannt = werte_bekannt;
        }
        hosteinstellungen_pflegen(app_, std::chrono::steady_clock::now());
    };
    // What reaches the tap and the input channel: system keys, swap, type.
    const auto angewandt = [&] {
        std::lock_guard lock(app_.eingabe->sperre);
        return std::tuple(app_.tastentap.systemtasten, int(app_.eingabe->tausch_gewuenscht),
                          int(app_.eingabe->tastaturtyp));
    };
    const auto vorgabe = std::tuple(true, 0, 1);

    sitzung_mit("SHA256:a", true);
    EXPECT_EQ(angewandt(), vorgabe);
    systemtasten_setzen(app_, false);
    strg_cmd_tauschen_setzen(app_, true);
    tastatur_setzen(app_, 2);
    EXPECT_EQ(angewandt(), std::tuple(false, 1, 2));
    // A new entry takes the host's stream as it is.
    ASSERT_TRUE(app_.einstellungen.hosts.contains("SHA256:a"));
    HostEinstellungen a = app_.einstellungen.hosts.at("SHA256:a");
    EXPECT_FALSE(a.systemtasten);
    EXPECT_TRUE(a.strg_cmd_tauschen);
    EXPECT_EQ(a.tastaturtyp, Tastaturtyp::Jis);
    EXPECT_EQ(a.mbit, 33u);
    EXPECT_TRUE(a.fest);
    EXPECT_EQ(a.datenrate, DatenrateModus::Fest);
    EXPECT_EQ(einstellungen_laden().hosts, app_.einstellungen.hosts) << "saved";

    // Another host: the defaults, and a visit alone stores nothing.
    sitzung_mit("SHA256:b", true);
    EXPECT_EQ(angewandt(), vorgabe);
    EXPECT_EQ(app_.tastenwahl.tastaturtyp, 255);
    EXPECT_FALSE(app_.einstellungen.hosts.contains("SHA256:b"));

    // Back to the first: its options return; a change keeps the entry's
    // stream values.
    sitzung_mit("SHA256:a", true);
    EXPECT_EQ(angewandt(), std::tuple(false, 1, 2));
    EXPECT_TRUE(app_.tastenwahl.strg_cmd_tauschen);
    {
        std::lock_guard lock(app_.sitzung->sperre);
        app_.sitzung->hostwerte = {10, 30, 1, 0, 0, 1};
    }
    tastatur_setzen(app_, 255);
    a.tastaturtyp.reset();
    EXPECT_EQ(app_.einstellungen.hosts.at("SHA256:a"), a);
    EXPECT_EQ(angewandt(), std::tuple(false, 1, 1));

    // A host that has not told its settings yet: the option holds for the
    // session, logged, but no entry is made.
    sitzung_mit("SHA256:c", false);
    protokoll_abholen();
    systemtasten_setzen(app_, false);
    EXPECT_EQ(angewandt(), std::tuple(false, 0, 1));
    EXPECT_EQ(zeilen_mit("Tastatur: Systemtasten an den Host aus").size(), 1u);
    EXPECT_FALSE(app_.einstellungen.hosts.contains("SHA256:c"));

    // The session ends: the defaults again.
    {
        std::lock_guard lock(app_.sitzung->sperre);
        app_.sitzung->verbunden = false;
    }
    hosteinstellungen_pflegen(app_, std::chrono::steady_clock::now());
    EXPECT_EQ(angewandt(), vorgabe);
}

// The Shortcuts tab's lock, screenshot and Ctrl+Alt+Del buttons clicked
// with the menu open, on hosts that announce themselves as Mac or Windows
// with the key line and HID codes.
TEST_F(Tastenwahl, HosttastenDesReiters) {
    using T = MenueTag;
    using V = std::vector<std::string>;
    struct Fall {
        const char* was;
        uint8_t system;
        bool drucktaste, strg_alt_entf;
        T tag;
        V erwartet;
        bool menue_zu;
        const char* zeile;  // the "Tastatur: " line, if any
    };
    const V sperren_mac = {"IN_TASTE 224 unten f0 z2 #1", "IN_TASTE 227 unten f0 z10 #2",
                           "IN_TASTE 20 unten f0 z10 #3",  "IN_TASTE 20 oben f0 z10 #4",
                           "IN_TASTE 227 oben f0 z2 #5",   "IN_TASTE 224 oben f0 z0 #6"};
    const V druck = {"IN_TASTE 70 unten f0 z2 #1", "IN_TASTE 70 oben f0 z2 #2"};
    auto befehl = [](const char* b) { return V{"IN_TASTEN_LOS #1", "IN_TASTENSTAND #2 f0 []", b}; };
    const Fall faelle[] = {
        {"Mac host: lock", 1, true, false, T::MacSperren, sperren_mac, true, nullptr},
        {"Windows host: no Mac lock", 2, false, true, T::MacSperren, {}, false, nullptr},
        {"Mac host: screenshot", 1, true, false, T::Drucktaste, druck, true, nullptr},
        {"host without the screenshot key", 1, false, false, T::Drucktaste, {}, false, nullptr},
        {"Windows host: lock", 2, false, false, T::WindowsSperren, befehl("IN_TASTENMODUS #3 m1"), true,
         "Tastatur: Windows sperren an den Host"},
        {"Windows host: Ctrl+Alt+Del", 2, false, true, T::StrgAltEntf, befehl("IN_TASTENMODUS #3 m2"), true,
         "Tastatur: Strg+Alt+Entf an den Host"},
        {"Windows host without Ctrl+Alt+Del", 2, false, false, T::StrgAltEntf, {}, true,
         "Tastatur: Strg+Alt+Entf nicht moeglich (Host ohne den Befehl)"},
        {"Mac host: Windows lock", 1, true, false, T::WindowsSperren, {}, true,
         "Tastatur: Windows sperren nicht moeglich (Host ohne den Befehl)"},
    };
    const auto fest = Monoton::now();
    for (const Fall& f : faelle) {
        Stillkanal s;
        App app;
        app.ui.seite = Seite::Sitzung;
        app.ui.menue_offen = true;
        app.sitzung = std::make_shared<Sitzungsstand>();
        app.sitzung->faehigkeiten_bekannt = true;
        app.sitzung->faehigkeiten.drucktaste = f.drucktaste;
        app.sitzung->faehigkeiten.strg_alt_entf = f.strg_alt_entf;
        app.sitzung->hostsystem = f.system;
        app.eingabe = std::shared_ptr<Eingabekanal>(&s.k, [](Eingabekanal*) {});
        // As the loop step copies the host's flags; Caps Lock already told.
        s.k.tastenleitung = 1;
        s.k.hid_codes = 1;
        s.k.hostsystem = f.system;
        s.k.hostsystem_windows = f.system == 2 ? 1 : 0;
        s.k.strg_alt_entf = f.strg_alt_entf ? 1 : 0;
        s.k.feststell_gelesen = 0;
        s.k.feststell_gemeldet = 0;
        s.k.uhr = [fest] { return fest; };
        protokoll_abholen();

        OberflaechenAktionen o;
        o.menue = menueaktion(f.tag);
        aktion_ausfuehren(app, std::move(o));
        EXPECT_EQ(s.gesendet(), f.erwartet) << f.was;
        EXPECT_EQ(app.ui.menue_offen, !f.menue_zu) << f.was;
        EXPECT_TRUE(s.k.gehaltene_tasten.empty()) << f.was << ": nothing stays held";
        const auto zeilen = zeilen_mit("Tastatur: ");
        if (f.zeile) {
            EXPECT_EQ(zeilen.size(), 1u) << f.was;
            if (!zeilen.empty()) {
                EXPECT_NE(zeilen[0].find(f.zeile), std::string::npos) << f.was << ": " << zeilen[0];
            }
        } else {
            EXPECT_TRUE(zeilen.empty()) << f.was;
        }

        // Away from the session page the same click does nothing.
        app.ui.seite = Seite::Start;
        app.ui.menue_offen = true;
        OberflaechenAktionen o2;
        o2.menue = menueaktion(f.tag);
        aktion_ausfuehren(app, std::move(o2));
        EXPECT_TRUE(s.gesendet().empty()) << f.was;
        EXPECT_TRUE(app.ui.menue_offen) << f.was;
    }
}

}  // namespace
}  // namespace vx::test
