/*
 * Runs the whole start of the program through programm_starten, with made-up command lines and
 * callbacks, and judges it by exit status, error text and the callbacks that ran. laufen builds
 * the argument array, lends the start two temporary files as its output streams and returns their
 * text in a Lauf. A callback left empty in Startdienste plays a service this build lacks. Files in
 * the data folder, such as einzel.sock and einzel.lock, show how far a start got. Two later tests
 * leave laufen out and call startziel_aufloesen and tastenkuerzel_bauen directly.
 */
#include "src/startweg.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "src/verbindung/discovery.h"
#include "src/kern/erststart.h"
#include "src/kern/geraetename.h"
#include "src/verbindung/hosts.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "tests/kern/hilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Standard output and error of one road, as texts.
class Ausgaben {
public:
    // tmpfile opens for reading and writing, so one handle serves the start as output and the test
    // as input; the file vanishes when it is closed.
    Ausgaben() : aus_(std::tmpfile()), fehler_(std::tmpfile()) {}
    ~Ausgaben() {
        std::fclose(aus_);
        std::fclose(fehler_);
    }
    std::FILE* aus() { return aus_; }
    std::FILE* fehler() { return fehler_; }
    std::string aus_text() { return test::datei_inhalt(aus_); }
    std::string fehler_text() { return test::datei_inhalt(fehler_); }

private:
    // Both streams belong to this object and are closed in its destructor, so an Ausgaben must not
    // be copied.
    std::FILE* aus_;
    std::FILE* fehler_;
};

// Holds the texts by value, because the streams they came from are closed when laufen returns.
struct Lauf {
    int status;
    std::string aus, fehler;
};

Lauf laufen(std::vector<std::string> argumente, const Startdienste& d) {
    std::vector<const char*> argv{"vexandrial"};
    // The pointers reach into argumente, which stays unchanged until the call is over. No null
    // entry closes the array, so argc alone bounds it.
    for (const auto& a : argumente) argv.push_back(a.c_str());
    Ausgaben o;
    const int status = programm_starten(static_cast<int>(argv.size()), argv.data(), d, o.aus(), o.fehler());
    // The texts are read before o is destroyed, since the return value is built first.
    return {status, o.aus_text(), o.fehler_text()};
}

class Startweg : public ::testing::Test {
protected:
    // Empties the pending log lines, so that a check for an empty log does not see those of an
    // earlier test.
    void SetUp() override { protokoll_abholen(); }
    // A new one for each test, as gtest builds a new fixture object each time; several starts
    // within one test share it.
    test::TestHeim heim_;
};

// The capture tool sees the full command line before the other steps. Any status but -1 ends the
// start there, before a data folder exists.
TEST_F(Startweg, AufnahmewerkzeugZuerstUndOhneDatenordner) {
    Startdienste d;
    std::vector<std::string> gesehen;
    d.werkzeug = [&](int argc, char** argv) {
        // Copied into strings, because the argv pointers are valid only during laufen.
        gesehen.assign(argv, argv + argc);
        return 3;
    };
    // ADD_FAILURE records the failure and goes on, so the lambda still has to return a status.
    d.fenster = [](Startstand&) -> int { ADD_FAILURE() << "window"; return 0; };
    // The explicit length 3 keeps the zero byte inside the string. c_str ends there for its
    // reader, so the tool receives "a".
    const auto l = laufen({"--autostart", "--list", std::string("a\0b", 3)}, d);
    EXPECT_EQ(l.status, 3);
    EXPECT_EQ(gesehen, (std::vector<std::string>{"vexandrial", "--autostart", "--list", "a"}));
    EXPECT_FALSE(fs::exists(heim_.daten()));

    // -1: no capture-tool command line; the road goes on (here: refusal).
    d.werkzeug = [](int, char**) { return -1; };
    EXPECT_EQ(laufen({"--autostart", "--list"}, d).status, 2);

    // With no tool at all the option gets its own message and status 1, unlike the refusal with 2
    // above.
    d.werkzeug = nullptr;
    const auto ohne = laufen({"--formattest"}, d);
    EXPECT_EQ(ohne.status, 1);
    EXPECT_EQ(ohne.fehler, "Das Aufnahmewerkzeug (--list, --formattest, --capture) ist in diesem Build nicht verfuegbar.\n");
}

// Pins the precedence: a refusal beats a self-test, and a self-test beats a console mode, wherever
// they stand on the command line.
TEST_F(Startweg, VerweigerungVorSelbsttestUndKonsolenmodus) {
    Startdienste d;
    int selbsttests = 0;
    // The comma operator counts the call first and then yields 7 as the status.
    d.menueleiste_selbsttest = [&] { return ++selbsttests, 7; };
    d.noisetest = [&](const std::string&) {
        ADD_FAILURE();
        return 0;
    };
    auto l = laufen({"--noisetest", "--menueleiste-selbsttest", "--tray-selbsttest"}, d);
    EXPECT_EQ(l.status, 2);
    EXPECT_EQ(l.fehler, "Den Infobereich-Selbsttest (--tray-selbsttest) gibt es nur unter Windows.\n");
    EXPECT_EQ(selbsttests, 0);

    // The menu bar test wins although --ruhe-selbsttest stands before it and has no callback here.
    l = laufen({"--noisetest", "--ruhe-selbsttest", "--menueleiste-selbsttest"}, d);
    EXPECT_EQ(l.status, 7);
    EXPECT_EQ(selbsttests, 1);

    l = laufen({"--ruhe-selbsttest"}, d);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "Der Ruhe-Selbsttest (--ruhe-selbsttest) ist in diesem Build nicht verfuegbar.\n");
    EXPECT_FALSE(fs::exists(heim_.daten()));
}

// The modes are tried in a fixed order, not that of the command line: --noisetest runs although
// --decodertest and --headless precede it.
TEST_F(Startweg, KonsolenmodiErsterTrefferGewinnt) {
    Startdienste d;
    std::vector<std::string> gerufen;
    d.noisetest = [&](const std::string& adresse) {
        gerufen.push_back("noise " + adresse);
        return 0;
    };
    d.decodertest = [&](Argumente) { gerufen.push_back("decoder"); return 0; };
    d.konsolensitzung = [&](Startstand&) { gerufen.push_back("kopflos"); return 5; };
    d.anzeigetest = [&](const std::string& ordner) {
        gerufen.push_back("anzeige " + ordner);
        // The bool becomes the exit status: true gives 0, false gives 1.
        return ordner == "gut";
    };
    EXPECT_EQ(laufen({"--decodertest", "--headless", "--noisetest", "127.0.0.1:9001"}, d).status, 0);
    // With no value behind the switch the callback still runs and gets an empty address.
    EXPECT_EQ(laufen({"--noisetest"}, d).status, 0);
    EXPECT_EQ(laufen({"--anzeigetest", "gut"}, d).status, 0);
    EXPECT_EQ(laufen({"--anzeigetest", "schlecht"}, d).status, 1);
    EXPECT_EQ(gerufen, (std::vector<std::string>{"noise 127.0.0.1:9001", "noise ", "anzeige gut", "anzeige schlecht"}));

    d.noisetest = nullptr;
    // A missing Noise test ends the start with an error. It does not fall through to
    // --decodertest, so gerufen keeps its four entries.
    const auto l = laufen({"--noisetest", "--decodertest"}, d);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "Der Noise-Test (--noisetest) ist in diesem Build nicht verfuegbar.\n");
    EXPECT_EQ(gerufen.size(), 4u);
    EXPECT_FALSE(fs::exists(heim_.daten()));
}

TEST_F(Startweg, FensterwegInDerReihenfolgeDerSchritte) {
    ASSERT_TRUE(ablageort_holen().ok());
    Einstellungen e;
    e.geraetename = "Testgeraet";
    e.notausgang = Notausgang{MOD_STRG, 0x2a};
    // One of the conditions for the hidden start that s.versteckt reports below.
    e.fenster_gezeigt = true;
    e.bedingungen = bedingungen_fassung();
    e.nutzung = 2;
    e.hosts["h"].datenrate = DatenrateModus::Fest;
    // Above the limit on purpose: 5000 Mbit would be 5000000 kbit, and the table must hold 500000.
    e.hosts["h"].mbit = 5000;
    ASSERT_TRUE(einstellungen_speichern(e).ok());

    std::vector<std::string> schritte;
    Startdienste d;
    d.hosts_vorbereiten = [&] { schritte.push_back("hosts"); };
    d.erkennung_starten = [&](std::shared_ptr<Geraeteliste> liste) {
        // A null list is recorded under another name, so the comparison of the steps would catch
        // it.
        schritte.push_back(liste ? "erkennung" : "erkennung ohne liste");
    };
    d.tastaturtyp_lesen = [&] { return schritte.push_back("tastatur"), uint8_t{1}; };
    // nullopt means the threads run; a text would be the reason they do not.
    d.faeden_starten = [&](Startstand&) -> std::optional<std::string> {
        schritte.push_back("faeden");
        return std::nullopt;
    };
    d.schriften_pruefen = [&] { return schritte.push_back("schriften"), true; };
    // The state is checked inside the callback because the listener exists only while the window
    // runs.
    d.fenster = [&](Startstand& s) {
        schritte.push_back("fenster");
        EXPECT_TRUE(s.einzel_server);  // this process is the first instance
        EXPECT_TRUE(fs::exists(heim_.daten() / "einzel.sock"));
        EXPECT_FALSE(s.einzel_fehler);
        EXPECT_EQ(s.einstellungen, e);
        EXPECT_EQ(geraetename_lesen(), "Testgeraet");
        // Modifiers sit in the upper 16 bits and the key code in the lower: 0x0002 and 0x002a.
        EXPECT_EQ(s.tastenkuerzel, 0x0002002au);
        EXPECT_EQ(s.tastaturtyp, 1);
        EXPECT_EQ(s.host_tabellen.wuensche.at("h").kbit, 500000u);
        EXPECT_TRUE(s.versteckt);  // tray and window shown before, first start done, no target
        EXPECT_EQ(s.eingabe_adresse, "");
        return 0;
    };
    const auto l = laufen({}, d);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(schritte, (std::vector<std::string>{"hosts", "erkennung", "tastatur", "faeden", "schriften", "fenster"}));
    // Teardown: the listener is gone, the lock file stays.
    EXPECT_FALSE(fs::exists(heim_.daten() / "einzel.sock"));
    EXPECT_TRUE(fs::exists(heim_.daten() / "einzel.lock"));

    // The start lines go to the file only; the key exists from now on.
    EXPECT_TRUE(protokoll_abholen().empty());
    EXPECT_TRUE(hostschluessel_laden().has_value());
    // The device name outlives the fixture, so it is reset for the tests that follow.
    geraetename_setzen(std::nullopt);
}

// Checks only that both callbacks are set; neither is called.
TEST_F(Startweg, DieserBuildFragtTastaturUndSchriften) {
    const Startdienste d = startdienste_dieses_builds();
    EXPECT_TRUE(d.tastaturtyp_lesen);
    EXPECT_TRUE(d.schriften_pruefen);
}

TEST_F(Startweg, ZielZeigtDasFensterUndNenntDenEingabekanal) {
    Startdienste d;
    d.fenster = [](Startstand& s) {
        EXPECT_EQ(s.ziel.adresse, "127.0.0.5:9100");
        // The input channel is the target's port plus one: 9100 gives 9101.
        EXPECT_EQ(s.eingabe_adresse, "127.0.0.5:9101");
        EXPECT_FALSE(s.versteckt);
        return 0;
    };
    EXPECT_EQ(laufen({"--hintergrund", "127.0.0.5:9100"}, d).status, 0);
}

// A missing font ends the start with status 0, a thread failure with 1. Either way the listener's
// socket file must be gone afterwards.
TEST_F(Startweg, OhneSchriftOderFadenEndetDerStart) {
    Startdienste d;
    d.schriften_pruefen = [] { return false; };
    d.fenster = [](Startstand&) { ADD_FAILURE(); return 0; };
    auto l = laufen({}, d);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.fehler, "Es wurde keine verwendbare Schriftart gefunden. Ohne sie bliebe die Oberflaeche leer.\n");
    EXPECT_FALSE(fs::exists(heim_.daten() / "einzel.sock"));

    // The font check still fails here, yet the thread error is the one reported, so the threads
    // come first.
    d.faeden_starten = [](Startstand&) -> std::optional<std::string> { return "Resource temporarily unavailable"; };
    l = laufen({}, d);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "Faden: Resource temporarily unavailable\n");
    EXPECT_FALSE(fs::exists(heim_.daten() / "einzel.sock"));

    // An exception must end like a returned text. Its wording depends on the platform, so only the
    // prefix is compared.
    d.faeden_starten = [](Startstand&) -> std::optional<std::string> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    l = laufen({}, d);
    EXPECT_EQ(l.status, 1);
    EXPECT_TRUE(l.fehler.starts_with("Faden: ")) << l.fehler;
}

TEST_F(Startweg, FehlendesFensterUndKopflos) {
    Startdienste d;
    auto l = laufen({}, d);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.fehler, "Das Fenster ist in diesem Build nicht verfuegbar.\n");
    EXPECT_FALSE(fs::exists(heim_.daten() / "einzel.sock"));

    // Headless: no single instance, the console session takes over.
    fs::remove(heim_.daten() / "einzel.lock");
    bool gelaufen = false;
    d.konsolensitzung = [&](Startstand& s) {
        gelaufen = true;
        EXPECT_TRUE(s.kopflos);
        EXPECT_EQ(s.passwort, "");
        EXPECT_FALSE(s.einzel_server);
        return 4;
    };
    d.fenster = [](Startstand&) { ADD_FAILURE(); return 0; };
    l = laufen({"--headless", "--passwort", "", "127.0.0.1"}, d);
    EXPECT_EQ(l.status, 4);
    EXPECT_TRUE(gelaufen);
    // The first run's lock file was removed above, so its absence now shows that the headless
    // start made none.
    EXPECT_FALSE(fs::exists(heim_.daten() / "einzel.lock"));
}

TEST_F(Startweg, GeraeteIdAusHostsOderErkennung) {
    ASSERT_TRUE(ablageort_holen().ok());
    std::array<uint8_t, 32> schluessel{};
    schluessel.fill(9);
    Hostsdatei hosts;
    hosts.eintraege.push_back(hosteintrag_bauen(schluessel, "127.0.0.9:9001", "Nachbar"));
    ASSERT_TRUE(hosts_schreiben(heim_.daten() / "hosts.txt", hosts).ok());
    const uint32_t bekannt = hosts.eintraege[0].geraete_id;

    Ausgaben o;
    Startstand s;
    s.kopflos = true;
    s.geraete = std::make_shared<Geraeteliste>();
    s.ziel.geraete_id = bekannt;
    // With no waiting time and an empty device list, the answer can come only from hosts.txt.
    ASSERT_TRUE(startziel_aufloesen(s, std::chrono::milliseconds(0), o.aus()));
    EXPECT_EQ(s.ziel.adresse, "127.0.0.9:9001");
    EXPECT_EQ(s.ziel.hostname, "Nachbar");

    // Heard on the network.
    GefundenesGeraet g;
    g.name = "Fern";
    g.adresse.ip = {127, 0, 0, 7};
    g.adresse.port = 9001;
    g.geraete_id = 123456789;
    g.zuletzt = g.seit = std::chrono::steady_clock::now();
    s.geraete->geraete[g.adresse.text()] = g;
    // The target is replaced whole, so the address found before cannot pass for a new result.
    s.ziel = Startziel{"", 123456789, std::nullopt};
    ASSERT_TRUE(startziel_aufloesen(s, std::chrono::seconds(5), o.aus()));
    EXPECT_EQ(s.ziel.adresse, "127.0.0.7:9001");
    EXPECT_EQ(s.ziel.hostname, "Fern");

    // Nowhere: headless ends, the windowed start looks later.
    s.ziel = Startziel{"", 111222333, std::nullopt};
    EXPECT_FALSE(startziel_aufloesen(s, std::chrono::milliseconds(300), o.aus()));
    s.kopflos = false;
    // The same unknown ID is no failure with a window: the call succeeds and notes in
    // id_suche_seit that the search is still open.
    EXPECT_TRUE(startziel_aufloesen(s, std::chrono::milliseconds(300), o.aus()));
    EXPECT_TRUE(s.id_suche_seit.has_value());
    // Compares the whole output, so the lookup in hosts.txt and the windowed one must have printed
    // nothing.
    EXPECT_EQ(o.aus_text(),
              "ID 123 456 789 gefunden: 127.0.0.7:9001\n"
              "Fehler: MsgIdNotFound: No device with ID 111 222 333 found on the network. "
              "(ID 111 222 333 weder im Netz noch in hosts.txt)\n");
}

TEST(Startweg2, Tastenkuerzel) {
    // Without a setting the result equals the one for MOD_STRG | MOD_WAHL with key 0x29.
    EXPECT_EQ(tastenkuerzel_bauen(std::nullopt), 0x00060029u);
    EXPECT_EQ(tastenkuerzel_bauen(Notausgang{MOD_STRG | MOD_WAHL, 0x29}), 0x00060029u);
    EXPECT_EQ(tastenkuerzel_bauen(Notausgang{MOD_STRG | MOD_UMSCHALT, 0xe8}), 0x000300e8u);
}

}  // namespace
}  // namespace vx
