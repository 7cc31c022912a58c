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
#include <vector>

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

constexpr uint16_t TAFELN_PORT = 47395;
constexpr const char* ALT = "altes-passwort-1";

class Tafeln : public Fenster {
protected:
    // The program serving, with its symbol taken by a stand-in tray.
    void starten_mit_symbol(const std::string& einstellungen = "") {
        tray_.emplace(bus_.adresse(), true);
        umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = bus_.adresse();
        freigabe_vorbereiten(ALT, "sprache=en\n" + einstellungen);
        app_ = starten({"--serve", std::to_string(TAFELN_PORT)});
        ASSERT_FALSE(fenster_finden().empty()) << protokoll();
        ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", STARTFRIST)) << protokoll();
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
        if (!z.verbinden(TAFELN_PORT)) return 0xFF;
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
        {"seven letters and a hyphen", "abcdefg-", "abcdefg-", "Fehler: At least 8\u00A0characters, please."},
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

// What the device-name panel does with a name typed or pasted into it. The
// clipboard is this test's own, on the program's screen.
TEST_F(Tafeln, GeraetenameAusDemSymbolmenue) {
    ASSERT_NO_FATAL_FAILURE(starten_mit_symbol());
    auto ablage = plattform::X11Ablage::oeffnen(x_.anzeige().c_str());
    ASSERT_TRUE(ablage);
    const std::string punkt = "Change device name \u2026";
    const std::string zu_lang = "Fehler: The name is too long (at most 40\u00A0bytes).";
    const std::string zeichen = "Fehler: The name contains characters that are not allowed.";
    struct Fall {
        const char* name;
        std::string getippt;
        std::optional<std::string> eingefuegt;
        std::string antwort;
    } faelle[] = {
        {"41 bytes typed", std::string(41, 'a'), std::nullopt, zu_lang},
        {"10,000 characters pasted", "", std::string(10000, 'x'), zu_lang},
        {"a control character pasted", "", std::string("Buero\x01Tisch"), zeichen},
        {"a line feed pasted", "", std::string("Buero\nTisch"), zeichen},
        {"invalid UTF-8 pasted", "", std::string("Buero\xff\xfe"), zeichen},
    };
    size_t runde = 0;
    std::map<std::string, size_t> gesehen;
    // Opens the panel, empties its field (it starts with the current name),
    // enters the text and presses OK.
    const auto eingeben = [&](const std::string& getippt, const std::optional<std::string>& eingefuegt) {
        ASSERT_NO_FATAL_FAILURE(oeffnen(punkt, "Geraetename", ++runde));
        xdotool({"key", "--delay", "5", "--repeat", "45", "BackSpace"});
        if (!getippt.empty()) tippen(getippt);
        if (eingefuegt) {
            ASSERT_TRUE(ablage->text_setzen(*eingefuegt));
            taste("ctrl+v");
        }
        taste("Return");
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        ASSERT_NO_FATAL_FAILURE(eingeben(f.getippt, f.eingefuegt));
        ASSERT_TRUE(warten_auf_anzahl("Tafel: Geraetename - " + f.antwort, ++gesehen[f.antwort], 30s)) << protokoll();
        EXPECT_EQ(vorkommen("Tafel: Geraetename geschlossen"), runde - 1) << protokoll();
        taste("Escape");
        ASSERT_TRUE(warten_auf_anzahl("Tafel: Geraetename geschlossen", runde, 30s)) << protokoll();
    }
    EXPECT_EQ(vorkommen("Geraetename: "), 0u) << protokoll();

    // A good name closes the panel, is stored and becomes the host's name.
    ASSERT_NO_FATAL_FAILURE(eingeben("Buero-Rechner", std::nullopt));
    ASSERT_TRUE(warten_auf("\nGeraetename: Buero-Rechner\n", 30s)) << protokoll();
    EXPECT_TRUE(warten_auf_anzahl("Tafel: Geraetename geschlossen", runde, 30s)) << protokoll();
    // The menu shows the name in its first, disabled line.
    EXPECT_TRUE(menue_zeigt("(Vexandrial \u2013 Buero-Rechner)"));
    const auto einstellungen = [&] {
        std::ifstream f(heim_.daten() / "einstellungen.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    EXPECT_NE(einstellungen().find("\ngeraetename=Buero-Rechner\n"), std::string::npos) << einstellungen();

    // The empty name gives the computer's name back.
    ASSERT_NO_FATAL_FAILURE(eingeben("", std::nullopt));
    ASSERT_TRUE(warten_auf(" (Rechnername)\n", 30s)) << protokoll();
    EXPECT_TRUE(warten_auf_anzahl("Tafel: Geraetename geschlossen", runde, 30s)) << protokoll();
    EXPECT_EQ(einstellungen().find("geraetename="), std::string::npos) << einstellungen();
    ASSERT_NO_FATAL_FAILURE(beenden());
}

// The edit keys in the panels' fields: select all, cut, copy, paste, undo
// and redo, with the clipboard read and set on the program's screen.
TEST_F(Tafeln, BearbeitungstastenInDenFeldern) {
    ASSERT_NO_FATAL_FAILURE(starten_mit_symbol("geraetename=Start\n"));
    auto ablage = plattform::X11Ablage::oeffnen(x_.anzeige().c_str());
    ASSERT_TRUE(ablage);
    const auto ablagetext = [&] { return ablage->lesen(4096).text.value_or("(none)"); };

    // Each case opens the name panel, which starts with the name the case
    // before stored; "=..." is typed, the rest are keys; then OK.
    struct Fall {
        const char* name;
        const char* feld;
        std::optional<std::string> ablage_vorher;
        std::vector<std::string> schritte;
        const char* gespeichert;
        const char* ablage_nachher;
    } faelle[] = {
        {"copy the selection, paste replaces it, paste again", "Start", "vorher",
         {"ctrl+a", "ctrl+c", "ctrl+v", "ctrl+v"}, "StartStart", "Start"},
        {"cut empties the field", "StartStart", std::nullopt, {"ctrl+a", "ctrl+x", "=Neu"}, "Neu", "StartStart"},
        {"copy without a selection takes nothing", "Neu", "vorher", {"ctrl+c", "=2"}, "Neu2", "vorher"},
        {"undo a paste and a typed run, redo the run", "Neu2", "-X",
         {"=ab", "ctrl+v", "ctrl+z", "ctrl+z", "ctrl+shift+z"}, "Neu2ab", "-X"},
        {"undo typing over a selection and a cut", "Neu2ab", std::nullopt,
         {"ctrl+a", "=Q", "ctrl+z", "ctrl+a", "ctrl+x", "ctrl+z", "=c"}, "Neu2abc", "Neu2ab"},
        {"a run of deletes is one step; a new edit drops redo", "Neu2abc", std::nullopt,
         {"BackSpace", "BackSpace", "ctrl+z", "=d", "ctrl+shift+z"}, "Neu2abcd", "Neu2ab"},
        {"select all and delete", "Neu2abcd", std::nullopt, {"ctrl+a", "BackSpace", "=Ende"}, "Ende", "Neu2ab"},
        {"the Super key edits as Control does", "Ende", std::nullopt,
         {"super+a", "super+x", "super+z", "super+shift+z", "super+z", "super+a", "super+c", "=Fertig"}, "Fertig", "Ende"},
    };
    std::string bisher = "Start";
    size_t runde = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(bisher, f.feld) << "the table's cases follow each other";
        if (f.ablage_vorher) {
            ASSERT_TRUE(ablage->text_setzen(*f.ablage_vorher));
        }
        ASSERT_NO_FATAL_FAILURE(oeffnen("Change device name \u2026", "Geraetename", ++runde));
        for (const std::string& s : f.schritte) {
            if (s.starts_with("=")) {
                tippen(s.substr(1));
            } else {
                taste(s);
            }
            if (runde == 1 && s == "ctrl+a") bildschirmfoto("tafel-markiert.png");
        }
        taste("Return");
        ASSERT_TRUE(warten_auf(std::string("\nGeraetename: ") + f.gespeichert + "\n", 30s)) << protokoll();
        ASSERT_TRUE(warten_auf_anzahl("Tafel: Geraetename geschlossen", runde, 30s)) << protokoll();
        EXPECT_EQ(ablagetext(), f.ablage_nachher);
        bisher = f.gespeichert;
    }

    // A password field lets nothing out: copy and cut neither reach the
    // clipboard nor empty the field; select all, typing over it and undo
    // work as in any field.
    ASSERT_TRUE(ablage->text_setzen("vorher"));
    const std::string neu = "geheimes-wort-7";
    ASSERT_NO_FATAL_FAILURE(oeffnen("Change password \u2026", "Passwort", 1));
    tippen("falsch");
    taste("ctrl+a");
    tippen(neu);
    for (const char* k : {"ctrl+a", "ctrl+c", "ctrl+x", "Tab"}) taste(k);
    tippen("falsch");
    taste("ctrl+z");
    tippen(neu);
    taste("Return");
    ASSERT_TRUE(warten_auf("Tafel: Passwort - Hinweis: Password saved.", 60s)) << protokoll();
    EXPECT_TRUE(menue_zeigt("Password: " + neu));
    EXPECT_EQ(ablagetext(), "vorher");
    ASSERT_NO_FATAL_FAILURE(beenden());
}

// Quitting while the password panel is open: the panel closes before the
// host's goodbye reaches a watching viewer, not when the window goes.
TEST_F(Tafeln, BeendenSchliesstDieTafelVorDemAbschied) {
    ASSERT_NO_FATAL_FAILURE(starten_mit_symbol());
    test::Testzuschauer z(test::zuschauer_namens("Beim Beenden", 4));
    ASSERT_TRUE(z.verbinden(TAFELN_PORT));
    auto k = z.kennung_lesen(30s);
    ASSERT_TRUE(k && *k == draht::KENNUNG_ZUGANG);
    ASSERT_TRUE(z.warten_auf(draht::ZUGANG_NOETIG, 30s));
    ASSERT_TRUE(z.beweis_senden(ALT));
    auto antwort = z.warten_auf(draht::ZUGANG_ERGEBNIS, test::ZUGANG_ANTWORTFRIST);
    ASSERT_TRUE(antwort) << antwort.fehler().text;
    auto gruss = z.kennung_lesen(30s);
    ASSERT_TRUE(gruss && *gruss == draht::KENNUNG_SITZUNG) << protokoll();

    ASSERT_NO_FATAL_FAILURE(oeffnen("Change password \u2026", "Passwort", 1));
    ASSERT_TRUE(test::traymenue_klicken(bus_.adresse(), symbol_, std::string("Quit Vexandrial")));
    auto ende = z.warten_auf(draht::AUS_ENDE, 30s);
    ASSERT_TRUE(ende) << ende.fehler().text << protokoll();
    ASSERT_GE(ende->nutzlast.size(), 1u);
    EXPECT_EQ(ende->nutzlast[0], draht::ENDE_HOST_BEENDET);
    // Read as the goodbye arrives: the window is still there.
    const std::string p = protokoll();
    const size_t beenden = p.find("Oberflaeche: Beenden - Verbindung zum Zuschauer wird geschlossen\n");
    const size_t zu = p.find("Tafel: Passwort geschlossen\n");
    ASSERT_NE(beenden, std::string::npos) << p;
    ASSERT_NE(zu, std::string::npos) << p;
    EXPECT_LT(beenden, zu) << p;
    EXPECT_EQ(app_->beenden(60s), 0) << protokoll();
}

}  // namespace
}  // namespace vx
