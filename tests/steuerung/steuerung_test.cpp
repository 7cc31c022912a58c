// The controller's rules without a window: icon, engine arguments, target
// comparison, text fields, posting and relay, first start, disconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "src/kern/datenordner.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/endsignale.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/ereignisse.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/leerlauf.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/verbinden.h"
#include "src/steuerung/zeichnen.h"
#include "src/steuerung/zeiger.h"
#include "tests/kern/hilfe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

std::array<uint8_t, 4> pixel(const fensterschale::Symbolbild& b, int x, int y) {
    const uint8_t* p = b.data() + (y * 32 + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(Fenstersymbol, KachelnHintergrundUndRand) {
    const auto b = fenstersymbol_berechnen();
    struct Fall {
        int x, y;
        std::array<uint8_t, 4> rgba;
    } faelle[] = {
        {0, 0, {0, 0, 0, 0}},             // outside the rounded square
        {9, 9, {0, 229, 255, 255}},       // top left tile
        {22, 9, {255, 47, 185, 255}},     // top right
        {22, 22, {215, 228, 236, 255}},   // bottom right
        {9, 22, {255, 179, 0, 255}},      // bottom left
        {16, 16, {5, 7, 13, 255}},        // between the tiles
        {16, 0, {5, 7, 13, 255}},         // top edge inside the square
    };
    for (const auto& f : faelle) EXPECT_EQ(pixel(b, f.x, f.y), f.rgba) << f.x << "," << f.y;
    // A rounded corner is partly covered: alpha strictly between 0 and 255.
    const auto ecke = pixel(b, 1, 1);
    EXPECT_GT(ecke[3], 0);
    EXPECT_LT(ecke[3], 255);
    // The icon is symmetric left to right in coverage.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(b, x, y)[3], pixel(b, 31 - x, y)[3]) << x << "," << y;
}

TEST(HostEngineArgumente, Tabelle) {
    using V = std::vector<std::string>;
    struct Fall {
        V ein, aus;
    } faelle[] = {
        {{"--serve", "9100", "--fps", "60"}, {"vexandrial", "--serve", "9100", "--fps", "60"}},
        {{"--serve", "--fps"}, {"vexandrial", "--serve"}},
        {{"--capture", "3", "f.h264"}, {"vexandrial"}},
        {{"--capture", "3", "f.h264", "--serve"}, {"vexandrial", "--capture", "3", "f.h264", "--serve"}},
        {{"--serve", "65536"}, {"vexandrial", "--serve"}},
        {{"--serve", "65535"}, {"vexandrial", "--serve", "65535"}},
        {{"--serve", "+"}, {"vexandrial", "--serve"}},
        {{"--serve", "+9001"}, {"vexandrial", "--serve", "+9001"}},
        {{"--mbit", "", "--fest", "x", "--display", "--out"}, {"vexandrial", "--mbit", "", "--fest"}},
        {{"127.0.0.1", "--headless"}, {"vexandrial"}},
    };
    for (const auto& f : faelle) EXPECT_EQ(host_engine_argumente(f.ein), f.aus);
}

TEST(Zielvergleich, Tabelle) {
    using Z = Zielvergleich;
    const AktuellesZiel laufend{"Host.Example:9001", 123456789u};
    struct Fall {
        std::optional<AktuellesZiel> aktuell;
        std::string text;
        std::optional<uint32_t> id;
        Z erwartet;
    } faelle[] = {
        {laufend, "  ", std::nullopt, Z::Nichts},
        {std::nullopt, "a", std::nullopt, Z::Verbinden},
        {laufend, "host.example", std::nullopt, Z::SchonVerbunden},
        {laufend, "HOST.EXAMPLE:9001", std::nullopt, Z::SchonVerbunden},
        {laufend, "other:9001", 123456789u, Z::SchonVerbunden},
        {laufend, "other:9001", 5u, Z::Neuverbinden},
        {laufend, "host.example:9002", std::nullopt, Z::Neuverbinden},
    };
    for (const auto& f : faelle) EXPECT_EQ(ziel_vergleichen(f.aktuell, f.text, f.id), f.erwartet) << f.text;
}

TEST(Adressfeld, EinfuegenBis64UndTippenPrueftVorher) {
    std::string adresse;
    adresse_einfuegen(adresse, std::string(100, 'a'));
    EXPECT_EQ(adresse, std::string(64, 'a'));

    // Typing checks before each append, so a multi-byte character may end beyond 64.
    adresse = std::string(63, 'b');
    adresse_tippen(adresse, "\xC3\xA4x");
    EXPECT_EQ(adresse, std::string(63, 'b') + "\xC3\xA4");
    // Pasting stops at the first character that does not fit.
    adresse = std::string(63, 'b');
    adresse_einfuegen(adresse, "\xC3\xA4x");
    EXPECT_EQ(adresse, std::string(63, 'b'));

    adresse.clear();
    adresse_einfuegen(adresse, "1\t2\n3\x7f" "4\xC2\x85" "5");
    EXPECT_EQ(adresse, "12345");
    adresse_rueckschritt(adresse);
    EXPECT_EQ(adresse, "1234");
    adresse = "a\xC3\xA4";
    adresse_rueckschritt(adresse);
    EXPECT_EQ(adresse, "a");
}

TEST(Passwortfeld, GrenzeMarkeUndSteuerzeichen) {
    std::string text;
    size_t marke = 0;
    passwortfeld_einfuegen(text, marke, std::string(300, 'p'));
    EXPECT_EQ(text.size(), 128u);
    EXPECT_EQ(marke, 128u);

    text = std::string(127, 'p');
    marke = 127;
    passwortfeld_einfuegen(text, marke, "\xE2\x82\xAC" "x");  // a 3-byte character would cross 128
    EXPECT_EQ(text.size(), 127u);

    text = "ad";
    marke = 1;
    passwortfeld_einfuegen(text, marke, "b\tc\r\n");
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(marke, 3u);
    EXPECT_EQ(zeichen_versatz("a\xC3\xA4" "b", 2), 3u);
    EXPECT_EQ(zeichen_versatz("ab", 9), 2u);
}

TEST(Posten, ReihenfolgeUndNachDemEnde) {
    Ereigniskanal kanal{fensterschale::Wecker(nullptr)};
    const Schleifenposter poster = kanal.poster();
    EXPECT_TRUE(hinweis_melden(poster, "eins"));
    EXPECT_TRUE(ui_wecken(poster));
    EXPECT_TRUE(hinweis_melden(poster, "drei"));
    auto werte = kanal.alle_nehmen();
    ASSERT_EQ(werte.size(), 3u);
    EXPECT_EQ(std::get<ereignis::Hinweis>(werte[0]).text, "eins");
    EXPECT_TRUE(std::holds_alternative<ereignis::Wecken>(werte[1]));
    EXPECT_EQ(std::get<ereignis::Hinweis>(werte[2]).text, "drei");

    kanal.schliessen();
    EXPECT_FALSE(ui_wecken(poster));
    EXPECT_TRUE(kanal.alle_nehmen().empty());
}

TEST(Posten, WeiterleitungBringtZweitenStartUndEndetMitDemServer) {
    Ereigniskanal kanal{fensterschale::Wecker(nullptr)};
    std::optional<ZweitstartSender> sender;
    {
        auto [s, e] = zweitstart_kanal();
        sender.emplace(std::move(s));
        weiterleitung_starten(std::move(e), kanal.poster());
    }
    const uint8_t antwort = [&] {
        std::thread quittierer([&] {
            for (int i = 0; i < 200; ++i) {
                for (auto& w : kanal.alle_nehmen()) {
                    auto& z = std::get<ZweiterStart>(w);
                    EXPECT_EQ(z.text, "127.0.0.1:9100");
                    z.quittung.quittieren();
                    return;
                }
                std::this_thread::sleep_for(10ms);
            }
        });
        const std::string anfrage = "VXE1127.0.0.1:9100";
        const uint8_t a = einzel_anfrage_beantworten(
            ByteSpan(reinterpret_cast<const uint8_t*>(anfrage.data()), anfrage.size()), *sender);
        quittierer.join();
        return a;
    }();
    EXPECT_EQ(antwort, 1);
    sender.reset();  // the listener is gone: the relay ends without posting
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(kanal.alle_nehmen().empty());
}

// SIGTERM and SIGINT: the first while running asks for one quit, more of
// them change nothing; once the goodbye runs each ends the process at once
// (as a quit answered at once), also when no signal came before it.
TEST(Endsignale, EinesBeendetWeitereNichtsImAbschiedSofort) {
    using A = Endsignalwache::Antwort;
    struct Fall {
        const char* was;
        std::vector<bool> abschied_vor;  // per signal: the goodbye began before it
        std::vector<A> antworten;
    } faelle[] = {
        {"two while running", {false, false}, {A::Beenden, A::Nichts}},
        {"one, then one during the goodbye", {false, true, true}, {A::Beenden, A::SofortEnde, A::SofortEnde}},
        {"first during the goodbye", {true}, {A::SofortEnde}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        Endsignalwache w;
        for (size_t i = 0; i < f.antworten.size(); ++i) {
            if (f.abschied_vor[i]) w.abschied_beginnt();
            EXPECT_EQ(w.empfangen(), f.antworten[i]) << i;
        }
    }
    EXPECT_EQ(SOFORTENDE_STATUS, 0);
}

TEST(Posten, MenuewahlOhnePosterWirdVorgemerkt) {
    weltposter_setzen(std::nullopt);
    menue_wahl_melden(MenueWahl{MenueBefehl{MenueBefehl::Art::Freigabe, {}}});
    auto vorgemerkt = vorgemerkte_wahlen_nehmen();
    ASSERT_EQ(vorgemerkt.size(), 1u);
    EXPECT_EQ(std::get<MenueBefehl>(vorgemerkt[0].wahl).art, MenueBefehl::Art::Freigabe);

    Ereigniskanal kanal{fensterschale::Wecker(nullptr)};
    weltposter_setzen(kanal.poster());
    menue_wahl_melden(MenueWahl{std::string("Buero")});
    weltposter_setzen(std::nullopt);
    auto werte = kanal.alle_nehmen();
    ASSERT_EQ(werte.size(), 1u);
    EXPECT_EQ(std::get<ereignis::Geraetename>(werte[0]).name, "Buero");
    EXPECT_TRUE(vorgemerkte_wahlen_nehmen().empty());
}

class Steuerung : public ::testing::Test {
protected:
    void SetUp() override {
        protokoll_abholen();
        app_.sitzung = std::make_shared<Sitzungsstand>();
        app_.eingabe = std::make_shared<Eingabekanal>();
        app_.geraete = std::make_shared<Geraeteliste>();
        app_.ui.sprache = &sprache_waehlen("en");
    }
    bool protokolliert(const std::string& zeile) {
        for (const auto& z : protokoll_abholen())
            if (z == zeile) return true;
        return false;
    }
    std::optional<std::string> ziel() {
        std::lock_guard lock(app_.sitzung->sperre);
        return app_.sitzung->verbindungsziel;
    }
    test::TestHeim heim_;
    App app_;
};

// Choosing a language from the list: texts, the stored setting, and the
// CJK face whose Han forms the language uses.
TEST_F(Steuerung, SpracheWaehlenSchaltetTexteUndSchriften) {
    app_.ui.oberflaeche = schriften_laden();
    ASSERT_EQ(app_.ui.oberflaeche.schriften.size(), 3u);
    const auto han_aus = [&] { return app_.ui.oberflaeche.schrift_sprachen.at(*schrift_fuer(app_.ui.oberflaeche, U'直')); };
    EXPECT_EQ(han_aus(), "zh");
    const auto waehlen = [&](const char* code) {
        OberflaechenAktionen a;
        a.startseite = StartAktion{StartAktion::Art::SpracheWaehlen, code, {}, {}};
        aktion_ausfuehren(app_, a);
    };
    waehlen("ja");
    EXPECT_EQ(app_.ui.sprache->code, "ja");
    EXPECT_EQ(app_.einstellungen.sprache, "ja");
    EXPECT_EQ(han_aus(), "ja");
    waehlen("zh_TW");
    EXPECT_EQ(app_.ui.sprache->code, "zh");
    EXPECT_EQ(han_aus(), "zh");
}

TEST_F(Steuerung, EigeneIdMitTrennzeichenWirdAbgelehnt) {
    auto paar = hostschluessel_holen();
    ASSERT_TRUE(paar);
    const uint32_t id = geraete_id_von(paar.wert().oeffentlich);
    std::string text = geraete_id_formatieren(id);  // "123 456 789"
    text[3] = '-';
    verbinden_mit_eingabe(app_, text);
    EXPECT_EQ(app_.ui.seite, Seite::Start);
    EXPECT_FALSE(ziel());
    std::lock_guard lock(app_.sitzung->sperre);
    ASSERT_TRUE(app_.sitzung->hinweis);
    EXPECT_EQ(app_.sitzung->hinweis->kennung, TextKennung::MsgSelf);
}

TEST_F(Steuerung, VerbindenUndTrennen) {
    verbinden_mit_eingabe(app_, "127.0.0.1");
    EXPECT_EQ(app_.ui.seite, Seite::Sitzung);
    EXPECT_EQ(app_.ui.adresse, "127.0.0.1:9001");
    EXPECT_EQ(ziel(), "127.0.0.1:9001");
    {
        std::lock_guard lock(app_.eingabe->sperre);
        EXPECT_EQ(app_.eingabe->ziel, "127.0.0.1:9002");
    }
    app_.ui.passwort = "geheim";
    app_.ui.schreibmarke = 3;
    app_.ui.passwort_zeigen = true;
    trennen(app_, true);
    EXPECT_EQ(app_.ui.seite, Seite::Start);
    EXPECT_FALSE(ziel());
    EXPECT_TRUE(app_.ui.passwort.empty());
    EXPECT_FALSE(app_.ui.passwort_zeigen);
    // Without a session, disconnecting again leaves the same state.
    trennen(app_, false);
    EXPECT_EQ(app_.ui.seite, Seite::Start);
}

// While the updater holds the host's update pause (a relaunch may come at
// any moment) no session starts, neither typed nor chosen; once the pause
// is released the next connect goes ahead.
TEST_F(Steuerung, UpdatepauseHaeltDasVerbindenAuf) {
    int pause_anfragen = 0;
    app_.leerlauf = std::make_shared<Leerlaufpruefung>(
        app_.sitzung, Updatehost{[&](int reservieren) { return reservieren == 1 ? ++pause_anfragen, 1 : 1; },
                                 [] { return false; }});
    ASSERT_EQ((*app_.leerlauf)(Leerlaufphase::Reservieren), 1);
    ASSERT_EQ(pause_anfragen, 1);
    verbinden_mit_eingabe(app_, "127.0.0.1");
    verbindung_starten(app_, Verbindungsziel{"127.0.0.2", std::nullopt, std::nullopt});
    EXPECT_EQ(app_.ui.seite, Seite::Start);
    EXPECT_FALSE(ziel());

    (*app_.leerlauf)(Leerlaufphase::Freigeben);
    verbinden_mit_eingabe(app_, "127.0.0.1");
    EXPECT_EQ(app_.ui.seite, Seite::Sitzung);
    EXPECT_EQ(ziel(), "127.0.0.1:9001");
}

TEST_F(Steuerung, LeereOderSteuerzeichenEingabeVerbindetNicht) {
    verbinden_mit_eingabe(app_, "   ");
    EXPECT_EQ(app_.ui.seite, Seite::Start);
    EXPECT_FALSE(ziel());
}

TEST_F(Steuerung, ErsterStartHaeltDasZielZurueck) {
    app_.ui.erststart_stand = Erststartstand{};
    verbinden_mit_eingabe(app_, "10.0.0.1");
    EXPECT_EQ(app_.ui.seite, Seite::Erststart);
    EXPECT_FALSE(ziel());
    EXPECT_TRUE(protokolliert("Verbinden: erst der erste Start (Bedingungen und Nutzung)"));

    app_.erststart_ziel = Startziel{"127.0.0.7", std::nullopt, std::nullopt};
    bedingungen_annehmen(app_, ErststartAktion::Annehmen);
    ASSERT_TRUE(app_.ui.erststart_stand);  // the usage comes next
    EXPECT_EQ(app_.ui.erststart_stand->seite, ErststartSeite::Wahl);
    bedingungen_annehmen(app_, ErststartAktion::NurClient);
    EXPECT_FALSE(app_.ui.erststart_stand);
    EXPECT_EQ(app_.einstellungen.nutzung, NUTZUNG_NUR_CLIENT);
    EXPECT_FALSE(app_.einstellungen.freigabe);
    EXPECT_EQ(ziel(), "127.0.0.7:9001");
    EXPECT_EQ(app_.ui.seite, Seite::Sitzung);
}

TEST_F(Steuerung, BekannteNutzungEndetMitDenBedingungen) {
    app_.ui.erststart_stand = Erststartstand{};
    app_.ui.erststart_stand->nutzung_bekannt = true;
    app_.erststart_ziel = Startziel{"", 123456789u, std::nullopt};
    bedingungen_annehmen(app_, ErststartAktion::Annehmen);
    EXPECT_FALSE(app_.ui.erststart_stand);
    // A bare device ID waits for discovery on the session page.
    ASSERT_TRUE(app_.id_suche);
    EXPECT_EQ(app_.id_suche->id, 123456789u);
    EXPECT_EQ(app_.ui.seite, Seite::Sitzung);
    EXPECT_EQ(app_.ui.ziel_id, 123456789u);  // the status panel names the ID
}

TEST_F(Steuerung, BedingungenBlaetternBleibtImBereich) {
    using N = fensterschale::Tastenname;
    app_.ui.erststart_stand = Erststartstand{};
    app_.ui.erststart_stand->sichtbar = 10;
    app_.ui.erststart_stand->gesamt = 25;
    auto taste = [&](N n) {
        fensterschale::Taste t;
        t.name = n;
        t.gedrueckt = true;
        erststart_taste(app_, t);
        return app_.ui.erststart_stand->versatz;
    };
    EXPECT_EQ(taste(N::BildRunter), 9);
    EXPECT_EQ(taste(N::Leertaste), 15);  // clamped to 25 - 10
    EXPECT_EQ(taste(N::Runter), 15);
    EXPECT_EQ(taste(N::Hoch), 14);
    EXPECT_EQ(taste(N::Pos1), 0);
    EXPECT_EQ(taste(N::BildHoch), 0);
    EXPECT_EQ(taste(N::Ende), 15);
}

TEST_F(Steuerung, AblehnenBeendet) {
    app_.ui.erststart_stand = Erststartstand{};
    bedingungen_annehmen(app_, ErststartAktion::Ablehnen);
    EXPECT_TRUE(app_.beenden);
}

TEST_F(Steuerung, PasswortAbschickenNurOhneWartezeit) {
    {
        std::lock_guard lock(app_.sitzung->sperre);
        Zugangsfrage f;
        f.frist = std::chrono::steady_clock::now() + 60s;
        app_.sitzung->zugangsfrage = f;
    }
    app_.ui.seite = Seite::Sitzung;
    app_.ui.passwort = "richtig-geheim";
    passwort_abschicken(app_);
    {
        std::lock_guard lock(app_.sitzung->sperre);
        EXPECT_EQ(app_.sitzung->zugangsantwort.art(), Zugangsantwort::Art::Leer);
        app_.sitzung->zugangsfrage->frist.reset();
    }
    passwort_abschicken(app_);
    std::lock_guard lock(app_.sitzung->sperre);
    EXPECT_EQ(app_.sitzung->zugangsantwort.art(), Zugangsantwort::Art::Passwort);
    EXPECT_EQ(app_.sitzung->zugangsantwort.text(), "richtig-geheim");
    EXPECT_EQ(app_.ui.passwort, "richtig-geheim");  // the field is not cleared
}

// The sharing switch: nothing while an operation of the access-before-
// sign-in page runs; before the host engine is set up a switch only marks
// the wish (the set-up starts the service), and is saved and logged.
TEST_F(Steuerung, FreigabeSchalterVorDerEinrichtung) {
    app_.freigabe = freigabe_einrichten(std::vector<std::string>{}, false);
    app_.einstellungen.freigabe = false;
    app_.ui.vor_anmeldung.beschaeftigt = true;
    freigabe_umschalten(app_);
    EXPECT_FALSE(app_.einstellungen.freigabe);
    EXPECT_FALSE(app_.freigabe->gewuenscht);
    EXPECT_TRUE(protokoll_abholen().empty());

    app_.ui.vor_anmeldung.beschaeftigt = false;
    freigabe_umschalten(app_);
    EXPECT_TRUE(app_.einstellungen.freigabe);
    EXPECT_TRUE(app_.freigabe->gewuenscht);
    EXPECT_TRUE(app_.freigabe->an);
    EXPECT_EQ(vx_dienst_gestartet(), 0);
    EXPECT_TRUE(protokolliert("Freigabe: an"));
    EXPECT_NE(test::datei_lesen(*ablagepfad_bilden("einstellungen.txt")).find("freigabe=an\n"), std::string::npos);
}

TEST_F(Steuerung, FensterSchliessenOhneSymbolBeendet) {
    fenster_ablegen(app_);
    EXPECT_TRUE(app_.beenden);
    EXPECT_TRUE(protokolliert("Menueleiste: Fenster geschlossen - ohne Symbol bzw. mit tray=aus endet Vexandrial"));
}

// The symbol check after the first hand-over to the menu bar, with no tray
// here to show the symbol: nothing before 3 s, then one line, then nothing
// more; without a hand-over nothing at all.
TEST_F(Steuerung, SymbolpruefungSagtNachDreiSekundenEinmalBescheid) {
    const std::string zeile = "Menueleiste: Symbol (noch) nicht angemeldet (vom System nicht angezeigt (Menueleiste "
                              "voll oder ausgeblendet) oder noch nicht angelegt) - Schliessen beendet, bis es steht";
    const Augenblick t0 = std::chrono::steady_clock::now();
    struct Schritt {
        std::chrono::milliseconds nach;
        bool gemeldet;
    } schritte[] = {{0ms, false}, {2999ms, false}, {3000ms, true}, {3500ms, false}, {60000ms, false}};
    app_.menue_stand = true;
    app_.symbol_pruefung_seit = t0;
    for (const Schritt& s : schritte) {
        SCOPED_TRACE(s.nach.count());
        menueleiste_symbol_pruefen(app_, t0 + s.nach);
        const auto zeilen = protokoll_abholen();
        EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), zeile), s.gemeldet ? 1 : 0);
    }
    app_.menue_stand = false;
    app_.symbol_pruefung_seit = t0;
    menueleiste_symbol_pruefen(app_, t0 + 10s);
    EXPECT_TRUE(protokoll_abholen().empty());
}

// Toggling start at login, from the home page's row or as a menu command:
// the line names the state the home page showed last, and that state is
// asked again with the next frame instead of after the half second.
TEST_F(Steuerung, AutostartNenntDenLetztenStandUndFragtNeu) {
    struct Fall {
        const char* weg;
        AutostartStand zuletzt;
        const char* zeile;
    } faelle[] = {
        {"home page", AutostartStand::An, "Beim Anmelden starten: umschalten (war An)"},
        {"home page", AutostartStand::NichtInProgramme, "Beim Anmelden starten: umschalten (war NichtInProgramme)"},
        {"menu", AutostartStand::Aus, "Beim Anmelden starten: umschalten (war Aus)"},
        {"menu", AutostartStand::FreigabeNoetig, "Beim Anmelden starten: umschalten (war FreigabeNoetig)"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.weg + std::string(" ") + f.zeile);
        app_.ui.anmeldung = f.zuletzt;
        app_.ui.anmeldung_gefragt = std::chrono::steady_clock::now();
        if (std::string(f.weg) == "menu") {
            benutzerereignis_behandeln(app_, ereignis::Menue{MenueBefehl{MenueBefehl::Art::Autostart, {}}});
        } else {
            OberflaechenAktionen a;
            a.startseite = StartAktion{StartAktion::Art::AutostartUmschalten, {}, {}, {}};
            aktion_ausfuehren(app_, a);
        }
        EXPECT_TRUE(protokolliert(f.zeile));
        EXPECT_FALSE(app_.ui.anmeldung_gefragt);
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Asking for a codec marks a codec change for the menu, unless the host
// runs that codec already: as its codec report says, or without a report
// as the candidate that matches the running stream.
TEST_F(Steuerung, CodecWahlMarktDenWechsel) {
    struct Fall {
        const char* was;
        bool gemeldet;
        uint8_t wahl;
        bool wechsel;
    };
    const Fall faelle[] = {
        {"reported H.264, H.264 asked", true, 4, false},
        {"reported H.264, HEVC asked", true, 2, true},
        {"no report, the stream matches H.264", false, 4, false},
        {"no report, HEVC asked", false, 2, true},
    };
    app_.ui.seite = Seite::Sitzung;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        {
            std::lock_guard lock(app_.sitzung->sperre);
            Sitzungsstand& s = *app_.sitzung;
            s.codecwechsel_seit.reset();
            Strombeschreibung b;
            b.breite = 1280;
            b.hoehe = 720;
            b.bildrate = 60;
            b.codec = draht::Codecklasse::H264;
            b.gefaltet = 0;
            s.strombeschreibung = b;
            s.kandidaten = {{"HEVC 4:2:0 8 Bit", true, true, false, false, false, false, 2},
                            {"H.264 High", true, true, false, false, false, false, 4}};
            s.codec_bekannt = f.gemeldet;
            s.kandidat_nr = 4;
        }
        OberflaechenAktionen a;
        a.menue = menueaktion(MenueTag::CodecWaehlen, f.wahl);
        aktion_ausfuehren(app_, std::move(a));
        std::lock_guard lock(app_.sitzung->sperre);
        EXPECT_EQ(app_.sitzung->codecwechsel_seit.has_value(), f.wechsel);
    }
}

// The codec wish and the return to the automatic choice go out through the
// input channel, which the supervisor thread uses at the same time: while
// another thread holds the channel's lock, the menu's action waits for it.
TEST_F(Steuerung, CodecWahlWartetAufDieKanalsperre) {
    app_.ui.seite = Seite::Sitzung;
    const std::pair<const char*, MenueTag> faelle[] = {{"codec by hand", MenueTag::CodecWaehlen},
                                                       {"automatic codec", MenueTag::CodecAutomatisch}};
    for (const auto& [was, tag] : faelle) {
        SCOPED_TRACE(was);
        std::atomic<bool> fertig{false};
        std::thread menue;
        {
            std::lock_guard kanal(app_.eingabe->sperre);
            menue = std::thread([&, tag = tag] {
                OberflaechenAktionen a;
                a.menue = menueaktion(tag, 4);
                aktion_ausfuehren(app_, std::move(a));
                fertig = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(fertig) << "sent while another thread held the channel";
        }
        menue.join();
        EXPECT_TRUE(fertig);
    }
}

// The host list under the wheel, on the home page and on the session
// menu's Computers tab: pixel deltas are summed into rows, a line delta
// moves at least one row, the offset stays inside the list, and a pointer
// outside the list moves nothing.
// The Updates page's two switches hang together: no automatic checking
// without it, no automatic install without checking; each change is saved.
TEST_F(Steuerung, UpdatesSchalterHaengenZusammen) {
    using U = UpdatesAktion;
    struct Fall {
        bool pruefen, auto_installieren;
        U aktion;
        bool pruefen_danach, auto_danach;
    } faelle[] = {
        {true, true, U::PruefenUmschalten, false, false},  {false, false, U::PruefenUmschalten, true, false},
        {false, false, U::InstallierenUmschalten, true, true}, {true, false, U::InstallierenUmschalten, true, true},
        {true, true, U::InstallierenUmschalten, true, false},
    };
    const auto pfad = ablagepfad_bilden("einstellungen.txt");
    ASSERT_TRUE(pfad);
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::to_string(f.pruefen) + std::to_string(f.auto_installieren) + " " + std::to_string(int(f.aktion)));
        app_.einstellungen.updates_pruefen = f.pruefen;
        app_.einstellungen.updates_auto = f.auto_installieren;
        std::filesystem::remove(*pfad);
        OberflaechenAktionen a;
        a.updates = f.aktion;
        aktion_ausfuehren(app_, std::move(a));
        EXPECT_EQ(app_.einstellungen.updates_pruefen, f.pruefen_danach);
        EXPECT_EQ(app_.einstellungen.updates_auto, f.auto_danach);
        const std::string datei = test::datei_lesen(*pfad);
        EXPECT_NE(datei.find(std::string("updates_pruefen=") + (f.pruefen_danach ? "1" : "0")), std::string::npos) << datei;
        EXPECT_NE(datei.find(std::string("updates_auto=") + (f.auto_danach ? "1" : "0")), std::string::npos) << datei;
    }
}

// Choosing the display that is already stored neither saves nor logs;
// another one is saved and named for the next start.
TEST_F(Steuerung, GleicheAnzeigewahlBleibtStill) {
    const auto pfad = ablagepfad_bilden("einstellungen.txt");
    ASSERT_TRUE(pfad);
    app_.ui.seite = Seite::Sitzung;
    app_.einstellungen.anzeige = AnzeigeWahl::Cpu;
    std::filesystem::remove(*pfad);
    protokoll_abholen();
    const auto waehlen = [&](AnzeigeWahl w) {
        OberflaechenAktionen a;
        a.menue = menueaktion(MenueTag::AnzeigeWaehlen, int64_t(w));
        aktion_ausfuehren(app_, std::move(a));
    };
    waehlen(AnzeigeWahl::Cpu);
    EXPECT_TRUE(protokoll_abholen().empty());
    EXPECT_FALSE(std::filesystem::exists(*pfad));
    waehlen(AnzeigeWahl::Gpu);
    EXPECT_EQ(app_.einstellungen.anzeige, AnzeigeWahl::Gpu);
    EXPECT_TRUE(protokolliert("Anzeige: gpu gespeichert, gilt ab dem naechsten Start"));
    EXPECT_TRUE(std::filesystem::exists(*pfad));
}

// Raw pointer motion is summed only while the mouse is captured, and only
// when both deltas are finite numbers.
TEST_F(Steuerung, RoheBewegungNurGefangenUndEndlich) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), unendlich = std::numeric_limits<double>::infinity();
    struct Fall {
        const char* was;
        bool gefangen;
        double dx, dy;
        std::pair<double, double> summe;
    } faelle[] = {
        {"captured", true, 3, -2, {3, -2}},
        {"free", false, 3, -2, {0, 0}},
        {"NaN", true, nan, 1, {0, 0}},
        {"infinite", true, 1, -unendlich, {0, 0}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        app_.ui.maus_gefangen = f.gefangen;
        app_.bewegung_summe = {0, 0};
        ereignis_behandeln(app_, fensterschale::Ereignis{fensterschale::RoheBewegung{f.dx, f.dy}});
        EXPECT_EQ(app_.bewegung_summe, f.summe);
    }
}

TEST_F(Steuerung, RadRolltDieHostlisteImBereich) {
    struct Ort {
        const char* was;
        Seite seite;
        bool menue_offen;
        uint8_t reiter;
    };
    const Ort orte[] = {{"home page", Seite::Start, false, 0}, {"Computers tab", Seite::Sitzung, true, 5}};
    for (const Ort& ort : orte) {
        SCOPED_TRACE(ort.was);
        app_.ui.seite = ort.seite;
        app_.ui.menue_offen = ort.menue_offen;
        app_.ui.menue_reiter = ort.reiter;
        app_.ui.listen_versatz = 0;
        app_.rad_rest = 0;
        Oberflaeche& o = app_.ui.oberflaeche;
        o.listenbereich = Rechteck{100, 100, 400, 200};
        o.listen_zeilenhoehe = 34;
        o.listenzeilen_sichtbar = 4;
        o.listenzeilen_gesamt = 10;
        o.zeiger_x = 150;
        o.zeiger_y = 150;
        const auto rad = [&](float dy, bool pixel) {
            ereignis_behandeln(app_, fensterschale::Ereignis{fensterschale::Rad{0, dy, pixel}});
            return app_.ui.listen_versatz;
        };
        struct Fall {
            float dy;
            bool pixel;
            uint64_t versatz;
        } faelle[] = {
            {-1, false, 1},     // one line down
            {-0.2f, false, 2},  // a small line delta still moves a row
            {-20, true, 2},     // 20 px: not yet a row
            {-20, true, 3},     // 40 px summed: one row, 6 px kept
            {-3, false, 6},     // the end: 10 - 4
            {-5, false, 6},
            {+20, false, 0},    // back to the top
        };
        for (const auto& f : faelle) EXPECT_EQ(rad(f.dy, f.pixel), f.versatz) << f.dy;
        o.zeiger_x = 20;  // outside the list
        EXPECT_EQ(rad(-3, false), 0u);
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A session the supervisor gave up (the host went away during the password
// dialog): the window returns home and the home page still says why.
TEST_F(Steuerung, SitzungEndetVonSelbstUndDerGrundBleibt) {
    verbinden_mit_eingabe(app_, "127.0.0.1:47999");
    ASSERT_EQ(app_.ui.seite, Seite::Sitzung);
    app_.ui.passwort = "halb";
    Meldung grund;
    grund.kennung = TextKennung::ConnectionLost;
    grund.detail = "Zugang: Leitung zu 127.0.0.1:47999 unterbrochen";
    {
        std::lock_guard lock(app_.sitzung->sperre);
        app_.sitzung->verbindungsziel.reset();
        app_.sitzung->zugangsfrage = Zugangsfrage{};
        app_.sitzung->hinweis = grund;
    }
    sitzungsziel_pruefen(app_);
    EXPECT_EQ(app_.ui.seite, Seite::Start);
    EXPECT_TRUE(app_.ui.passwort.empty());
    std::lock_guard lock(app_.sitzung->sperre);
    EXPECT_FALSE(app_.sitzung->zugangsfrage);
    ASSERT_TRUE(app_.sitzung->hinweis);
    EXPECT_EQ(app_.sitzung->hinweis->detail, grund.detail);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(Zeigerposition, TabelleEingepasstUndPixelgenau) {
    struct Fall {
        int32_t x, y;
        uint32_t bb, bh, fb, fh;
        bool genau;
        float ex, ey;
    } faelle[] = {
        {0, 0, 1920, 1080, 1280, 720, false, 0, 0},           // same shape: fills the window
        {640, 360, 1920, 1080, 1280, 720, false, 0.5f, 0.5f},
        {1280, 720, 1920, 1080, 1280, 720, false, 1, 1},
        {280, 0, 1000, 1000, 1280, 720, false, 0, 0},         // square: 720 wide, 280 free on each side
        {640, 360, 1000, 1000, 1280, 720, false, 0.5f, 0.5f},
        {100, 800, 1000, 1000, 1280, 720, false, 0, 1},       // outside: the nearest edge
        {1279, -5, 1000, 1000, 1280, 720, false, 1, 0},
        {320, 120, 640, 480, 1280, 720, true, 0, 0},          // 1:1, centred
        {960, 600, 640, 480, 1280, 720, true, 1, 1},
        {320, 240, 3840, 2160, 1280, 720, true, 320.0f / 3840, 240.0f / 2160},  // larger than the window
        {5, 5, 0, 0, 0, 0, false, 1, 1},                      // sizes count as at least 1
    };
    for (const auto& f : faelle) {
        const auto [x, y] = zeigerposition_abbilden(f.x, f.y, f.bb, f.bh, f.fb, f.fh, f.genau);
        EXPECT_FLOAT_EQ(x, f.ex) << f.x << "," << f.y << " " << f.bb << "x" << f.bh;
        EXPECT_FLOAT_EQ(y, f.ey) << f.x << "," << f.y << " " << f.bb << "x" << f.bh;
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

Netzadresse netzadresse(std::initializer_list<uint8_t> ip, uint16_t port) {
    Netzadresse a;
    a.v6 = ip.size() == 16;
    std::copy(ip.begin(), ip.end(), a.ip.begin());
    a.port = port;
    return a;
}

// The symbol's tooltip: a session's host by the name it announced, found
// by its written address without regard to case; by its address when no
// discovered host has it; and this computer's ID while sharing when the
// session has neither (a device-ID search).
TEST_F(Steuerung, TooltipNenntDenEntdecktenHostOderDieEigeneId) {
    auto schluessel = hostschluessel_holen();
    ASSERT_TRUE(schluessel);
    const std::string eigene = "Vexandrial – sharing is on (ID " +
                               geraete_id_formatieren(geraete_id_von(schluessel.wert().oeffentlich)) + ")";
    const auto jetzt = std::chrono::steady_clock::now();
    const Netzadresse buero = netzadresse({192, 168, 1, 5}, 9001);
    const Netzadresse v6 = netzadresse({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab}, 9001);
    app_.geraete->geraete[buero.text()] = GefundenesGeraet{"Buero", jetzt, buero, 111111111u, jetzt, 0};
    app_.geraete->geraete[v6.text()] = GefundenesGeraet{"Keller", jetzt, v6, 222222222u, jetzt, 0};
    // A remembered name is not the discovered one.
    app_.hosts_geladen = true;
    app_.ui.bekannte_hosts.push_back(HostEintrag{"192.168.1.6:9001", "Gemerkt"});
    app_.freigabe = FreigabeStand{};

    struct Fall {
        const char* was;
        Seite seite;
        std::string adresse;
        bool freigabe;
        std::string titel;
    };
    const Fall faelle[] = {
        {"discovered host", Seite::Sitzung, "192.168.1.5:9001", true, "Vexandrial – Buero"},
        {"IPv6 written in capitals", Seite::Sitzung, "[FE80::AB]:9001", false, "Vexandrial – Keller"},
        {"not discovered", Seite::Sitzung, "192.168.1.6:9001", true, "Vexandrial – 192.168.1.6:9001"},
        {"another port", Seite::Sitzung, "192.168.1.5:9005", false, "Vexandrial – 192.168.1.5:9005"},
        {"device-ID search while sharing", Seite::Sitzung, "", true, eigene},
        {"device-ID search", Seite::Sitzung, "", false, "Vexandrial"},
        {"home page while sharing", Seite::Start, "192.168.1.5:9001", true, eigene},
        {"home page", Seite::Start, "", false, "Vexandrial"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        app_.ui.seite = f.seite;
        app_.ui.adresse = f.adresse;
        app_.einstellungen.freigabe = f.freigabe;
        app_.freigabe->an = f.freigabe;
        const MenueleistenStand s = menue_zustand_bauen(app_);
        EXPECT_EQ(s.titel, f.titel);
        EXPECT_EQ(s.sitzungsseite, f.seite == Seite::Sitzung);
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// One frame of the window's interface over the application's state.
OberflaechenAktionen rahmen(App& app) {
    std::vector<uint32_t> pixel(900 * 700);
    Leinwand l(pixel, 900, 700);
    auto dienste = seitendienste_fuer(app);
    return oberflaeche_zeichnen(app.ui, *dienste, l, 900, 700);
}

void tippen(App& app, const std::string& text) {
    for (const char z : text)
        ereignis_behandeln(app, fensterschale::Ereignis{fensterschale::Taste{
                                    fensterschale::Tastenname::Unbekannt, 0, std::string(1, z), true, false, false, 0}});
}

void zugang_fragen(App& app, uint32_t fehlversuche) {
    std::lock_guard lock(app.sitzung->sperre);
    Zugangsfrage f;
    f.hostname = "Buero";
    f.fehlversuche = fehlversuche;
    app.sitzung->zugangsfrage = f;
}

// The password dialog empties its field when a wrong password starts a new
// attempt. A connection that ends, or a new one, forgets the attempt: the
// next host's first request keeps what was typed before its first frame,
// whichever number the earlier connection reached.
TEST_F(Steuerung, NeueVerbindungVergisstDenVersuchDesPasswortdialogs) {
    app_.ui.oberflaeche = schriften_laden();
    struct Fall {
        const char* wie;  // how the first connection ends
        bool abbrechen;
    };
    for (const Fall f : {Fall{"disconnected", false}, Fall{"the dialog's Cancel", true}}) {
        SCOPED_TRACE(f.wie);
        verbinden_mit_eingabe(app_, "127.0.0.1:47011");
        zugang_fragen(app_, 2);
        tippen(app_, "falsch");
        rahmen(app_);
        EXPECT_EQ(app_.ui.passwort, "falsch") << "the first request keeps what was typed";
        zugang_fragen(app_, 3);
        rahmen(app_);
        EXPECT_EQ(app_.ui.passwort, "") << "a wrong password starts the next attempt empty";
        if (f.abbrechen) {
            passwort_abbrechen(app_);
        } else {
            trennen(app_, false);
        }
        EXPECT_EQ(app_.ui.seite, Seite::Start);

        verbinden_mit_eingabe(app_, "127.0.0.1:47012");
        zugang_fragen(app_, 0);
        tippen(app_, "richtig");
        rahmen(app_);
        EXPECT_EQ(app_.ui.passwort, "richtig");
        EXPECT_EQ(app_.ui.schreibmarke, 7u);
        // A new connection while this one asks: its request starts afresh too.
        verbinden_mit_eingabe(app_, "127.0.0.1:47013");
        zugang_fragen(app_, 1);
        tippen(app_, "anders");
        rahmen(app_);
        EXPECT_EQ(app_.ui.passwort, "anders");
        trennen(app_, false);
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A start by the login item shows only the symbol when it is rated 1 or 2,
// no first start is pending, the engine (with the symbol) is up, no window
// exists yet, the page is not a session's, no device-ID search runs, no
// start target waits for the first start, and it is not in the background
// already. Each row changes one condition of the first.
TEST(Anmeldestart, HintergrundNurOhneWasAufDasFensterWartet) {
    struct Fall {
        const char* was;
        Anmeldestartlage lage;
        bool hintergrund;
    };
    const Anmeldestartlage frei{1, false, true, false, false, false, false, false};
    const auto mit = [&](auto feld, auto wert) {
        Anmeldestartlage l = frei;
        l.*feld = wert;
        return l;
    };
    const Fall faelle[] = {
        {"login item's start event", frei, true},
        {"soon after login with the item on", mit(&Anmeldestartlage::bewertung, 2), true},
        {"an ordinary start", mit(&Anmeldestartlage::bewertung, 0), false},
        {"an unknown rating", mit(&Anmeldestartlage::bewertung, 3), false},
        {"first start pending", mit(&Anmeldestartlage::erststart, true), false},
        {"engine not up", mit(&Anmeldestartlage::engine_laeuft, false), false},
        {"window exists", mit(&Anmeldestartlage::fenster, true), false},
        {"session page", mit(&Anmeldestartlage::sitzungsseite, true), false},
        {"device-ID search", mit(&Anmeldestartlage::id_suche, true), false},
        {"start target held", mit(&Anmeldestartlage::ziel_gehalten, true), false},
        {"already in the background", mit(&Anmeldestartlage::schon_im_hintergrund, true), false},
    };
    for (const Fall& f : faelle) EXPECT_EQ(anmeldestart_im_hintergrund(f.lage), f.hintergrund) << f.was;

    const std::pair<int, const char*> texte[] = {
        {0, "gewoehnlicher Start"},
        {1, "Anmeldeobjekt (Startereignis)"},
        {2, "Anmeldeobjekt (kurz nach der Anmeldung, Beim Anmelden starten an)"},
    };
    for (const auto& [n, text] : texte) EXPECT_STREQ(anmeldestart_text(n), text);
}

}  // namespace
}  // namespace vx
