// The password and device-name panels on the sharing computer's screen,
// opened from the panel symbol's menu (read and clicked over a private
// session bus) and typed into with real keys: what was refused keeps the
// panel open with its reason, what was accepted is stored and the panel
// closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "draht/draht.h"
#include "plattform/ablage_x11.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/testzuschauer.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t PORT = 47395;
constexpr const char* ALT = "altes-passwort-1";

class Tafeln : public Fenster {
protected:
    // The program serving, with its symbol taken by a stand-in tray.
    void starten_mit_symbol() {
        tray_.emplace(bus_.adresse(), true);
        umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = bus_.adresse();
        freigabe_vorbereiten(ALT, "sprache=en\n");
        app_ = starten({"--serve", std::to_string(PORT)});
        ASSERT_FALSE(fenster_finden().empty()) << protokoll();
        ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", 60s)) << protokoll();
        ASSERT_TRUE(tray_->warten_auf_eintrag(20s)) << protokoll();
        symbol_ = tray_->eintraege().front();
    }

    // Clicks the menu item and waits for the panel's showing number `runde`.
    void oeffnen(const std::string& punkt, const std::string& tafel, size_t runde) {
        ASSERT_TRUE(test::traymenue_klicken(bus_.adresse(), symbol_, punkt))
            << ::testing::PrintToString(test::traymenue_zeilen(bus_.adresse(), symbol_));
        ASSERT_TRUE(warten_auf("Tafel: " + tafel + " gezeigt (Runde " + std::to_string(runde) + ")", 30s))
            << protokoll();
    }

    void tippen(const std::string& text) { xdotool({"type", "--delay", "20", text}); }
    void taste(const std::string& name) { xdotool({"key", name}); }

    bool menue_zeigt(const std::string& zeile) {
        return test::warten_bis(
            [&] {
                const auto z = test::traymenue_zeilen(bus_.adresse(), symbol_);
                return std::find(z.begin(), z.end(), zeile) != z.end();
            },
            30s);
    }

    // A viewer's password proof: the host's result code.
    static uint8_t anmelden(const std::string& passwort, int quelle) {
        test::Testzuschauer z(test::zuschauer_namens("Probe", quelle));
        if (!z.verbinden(PORT)) return 0xFF;
        auto k = z.kennung_lesen(30s);
        if (!k || *k != draht::KENNUNG_ZUGANG) return 0xFF;
        if (!z.warten_auf(draht::ZUGANG_NOETIG, 30s) || !z.beweis_senden(passwort)) return 0xFF;
        auto antwort = z.warten_auf(draht::ZUGANG_ERGEBNIS, test::ZUGANG_ANTWORTFRIST);
        if (!antwort) return 0xFF;
        auto e = test::zugangsergebnis_lesen(*antwort);
        return e ? e->ergebnis : 0xFF;
    }

    void beenden() {
        ASSERT_TRUE(test::traymenue_klicken(bus_.adresse(), symbol_, std::string("Quit Vexandrial")));
        EXPECT_EQ(app_->beenden(60s), 0) << protokoll();
    }

    test::Privatbus bus_;
    std::optional<test::Traywaechter> tray_;
    std::string symbol_;
    std::unique_ptr<test::Hintergrundkind> app_;
};

TEST_F(Tafeln, PasswortAusDemSymbolmenue) {
    ASSERT_NO_FATAL_FAILURE(starten_mit_symbol());
    const std::string punkt = "Change password \u2026";
    ASSERT_TRUE(menue_zeigt(std::string("Password: ") + ALT));

    // Refused entries keep the panel open with their reason; Escape cancels.
    struct Fall {
        const char* name;
        const char* eins;
        const char* zwei;
        const char* antwort;
    } faelle[] = {
        {"seven letters and a hyphen", "abcdefg-", "abcdefg-", "Fehler: At least 8 characters, please."},
        {"the two differ", "neues-passwort-9", "neues-passwort-8", "Fehler: The passwords do not match."},
    };
    size_t runde = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        ASSERT_NO_FATAL_FAILURE(oeffnen(punkt, "Passwort", ++runde));
        tippen(f.eins);
        taste("Tab");
        tippen(f.zwei);
        taste("Return");
        ASSERT_TRUE(warten_auf(std::string("Tafel: Passwort - ") + f.antwort, 30s)) << protokoll();
        EXPECT_EQ(vorkommen("Tafel: Passwort geschlossen"), runde - 1) << protokoll();
        taste("Escape");
        ASSERT_TRUE(warten_auf_anzahl("Tafel: Passwort geschlossen", runde, 30s)) << protokoll();
    }
    EXPECT_TRUE(menue_zeigt(std::string("Password: ") + ALT));

    // The same new password twice: saved, and the panel closes by itself.
    const std::string neu = "neues-passwort-9";
    ASSERT_NO_FATAL_FAILURE(oeffnen(punkt, "Passwort", ++runde));
    tippen(neu);
    taste("Tab");
    tippen(neu);
    taste("Return");
    ASSERT_TRUE(warten_auf("Tafel: Passwort - Hinweis: Password saved.", 60s)) << protokoll();
    ASSERT_TRUE(warten_auf_anzahl("Tafel: Passwort geschlossen", runde, 30s)) << protokoll();
    EXPECT_TRUE(menue_zeigt("Password: " + neu));
    EXPECT_EQ(protokoll().find("Passwort aendern gescheitert"), std::string::npos) << protokoll();

    // The host now takes the new password only.
    EXPECT_EQ(anmelden(ALT, 2), draht::ZUGANG_FALSCH);
    EXPECT_EQ(anmelden(neu, 3), draht::ZUGANG_ANGENOMMEN);
    ASSERT_NO_FATAL_FAILURE(beenden());
}

}  // namespace
}  // namespace vx
