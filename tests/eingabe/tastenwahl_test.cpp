// Recording a new emergency-exit shortcut key by key, and the keyboard
// options of the Shortcuts tab reaching the tap and the input channel.
#include <gtest/gtest.h>

#include "plattform/fensterschale.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/tastenwahl.h"
#include "tests/kern/hilfe.h"

namespace vx::test {
namespace {

using fensterschale::MOD_ALT;
using fensterschale::MOD_CTRL;
using fensterschale::MOD_SHIFT;
using fensterschale::MOD_SUPER;

// Always a key press, never a release. The modifiers are those held at that moment, given
// separately from the usage.
fensterschale::Taste taste(uint16_t hid, uint32_t mods) {
    fensterschale::Taste t;
    t.hid = hid;
    t.gedrueckt = true;
    t.modifikatoren = mods;
    return t;
}

// Fetching the log also empties it, so each call sees only lines written since the last one. Lines
// that do not match are lost with it, so a test has to collect everything it wants in one call.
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
        // Throws away what was logged before the test, so that the line counts below start from
        // zero.
        protokoll_abholen();
    }
    TestHeim heim_;
    App app_;
};

TEST_F(Tastenwahl, NotausgangAufnehmen) {
    // The shortcut holds the key's usage in its low 16 bits and the modifiers above them. As the
    // cases show, Shift adds 0x10000, Ctrl 0x20000 and Alt 0x40000, so Ctrl+Alt+F5 is 0x60000 +
    // 0x3E = 0x6003E.
    struct Fall {
        const char* was;
        std::vector<std::pair<uint16_t, uint32_t>> tasten;  // (usage, modifiers) pressed in turn
        bool laeuft_noch;
        uint32_t kuerzel;  // the tap's shortcut afterwards
    };
    // Ctrl+Alt+Esc, which is also the default. It stands for an unchanged shortcut in the cases.
    const uint32_t vorher = 0x60029;
    // A shortcut needs Ctrl or Alt, and Super spoils it even when Ctrl is held. A refused or
    // waiting key keeps the recording going, so a later one can still be taken; only a taken
    // shortcut or Esc alone ends it.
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
        // Each case starts from the same state, because a shortcut taken in the previous one would
        // otherwise still be set.
        app_.tastentap.kuerzel = vorher;
        app_.einstellungen.notausgang.reset();
        app_.notausgang_aufnahme = true;
        for (const auto& [hid, mods] : f.tasten) notausgang_aufnehmen(app_, taste(hid, mods));
        EXPECT_EQ(app_.notausgang_aufnahme, f.laeuft_noch) << f.was;
        EXPECT_EQ(app_.tastentap.kuerzel, f.kuerzel) << f.was;
        const auto zeilen = zeilen_mit("Tastatur: Notausgang");
        // An unchanged shortcut means that nothing was taken, so nothing may have been logged or
        // stored either.
        if (f.kuerzel == vorher) {
            EXPECT_TRUE(zeilen.empty()) << f.was;
            EXPECT_FALSE(app_.einstellungen.notausgang) << f.was;
            continue;
        }
        ASSERT_EQ(zeilen.size(), 1u) << f.was;
        ASSERT_TRUE(app_.einstellungen.notausgang) << f.was;
        // The stored setting has another form than the tap's number, and converting it must give
        // the same shortcut.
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
    // The F5 shortcut taken above is already saved. Going back to the default must clear it from
    // the saved settings too, or the next start would bring it back.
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
    // The type that automatic choice falls back to. It differs from the 2 chosen below, so the two
    // cannot be confused.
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
    // The unknown type is not kept: it is stored as 255, the value for automatic, and the channel
    // gets 1 from this computer's keyboard.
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

}  // namespace
}  // namespace vx::test
