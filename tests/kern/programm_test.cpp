// The executable itself, started as a child process with its own home.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/kern/hilfe.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::datei_lesen;

// The start lines of one run: the process number and the device ID.
struct Startzeilen {
    std::string prozess, geraete_id;
};
std::optional<Startzeilen> startzeilen_lesen(const std::string& protokoll, const fs::path& daten) {
    // The discovery, clipboard and decoder-check threads log on their own
    // time (for example when another test holds UDP 9003), so their lines are
    // left out of the order check.
    std::istringstream ein(protokoll);
    std::vector<std::string> zeilen;
    for (std::string z; std::getline(ein, z);) {
        if (!z.starts_with("Erkennung: ") && !z.starts_with("Zwischenablage: ") && !z.starts_with("Hardware-Decoder"))
            zeilen.push_back(z);
    }
    if (zeilen.size() != 3) return std::nullopt;
    const std::string &z1 = zeilen[0], &z2 = zeilen[1], &z3 = zeilen[2];
    const std::string anfang = "Vexandrial 0.1 startet (Prozess ", ende = "), Datenordner " + daten.string();
    if (!z1.starts_with(anfang) || !z1.ends_with(ende)) return std::nullopt;
    const std::string prozess = z1.substr(anfang.size(), z1.size() - anfang.size() - ende.size());
    if (prozess.empty() || prozess.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const size_t id = z2.rfind(", Geraete-ID ");
    if (!z2.starts_with("Geraet: ") || id == std::string::npos || z2.size() - id != 13 + 11) return std::nullopt;
    // Without an X display the window's event loop cannot start.
    if (!z3.starts_with("Ereignisschleife: ")) return std::nullopt;
    return Startzeilen{prozess, z2.substr(id + 13)};
}

class Programm : public ::testing::Test {
protected:
    test::Kindergebnis laufen(const std::vector<std::string>& argumente,
                              std::map<std::string, std::string> umgebung = {}) {
        umgebung.try_emplace("HOME", heim_.pfad().string());
        auto r = test::kind_laufen(::vx::test::programm(), argumente, umgebung);
        r.fehler = ohne_ablagezeile(r.fehler);
        return r;
    }
    // Without an X display the clipboard watcher says on standard error that it
    // did not start; whether that comes before the program ends is a race, so
    // the line is taken out before standard error is compared.
    static std::string ohne_ablagezeile(std::string fehler) {
        const std::string zeile = "Zwischenablage: Ueberwachung nicht gestartet: keine X-Ablage\n";
        if (const size_t pos = fehler.find(zeile); pos != std::string::npos) fehler.erase(pos, zeile.size());
        return fehler;
    }
    fs::path daten() const { return heim_.pfad() / ".local/share/Vexandrial"; }
    test::TempOrdner heim_;
};

TEST_F(Programm, OptionenEinerAnderenPlattformEndenMitZwei) {
    struct Fall {
        std::vector<std::string> argumente;
        std::string meldung;
    } faelle[] = {
        {{"--autostart"},
         "--autostart gibt es nur unter Windows (auf diesem Computer: \"Beim Anmelden starten\" in der Menueleiste).\n"},
        {{"--host", "--verknuepfung", "x"},
         "Die reine Host-Rolle (--host, --nur-host, --messen, --encodermessung) gibt es nur unter Windows; auf diesem "
         "Computer gibt die App selbst frei (Menueleiste).\n"},
    };
    for (const auto& f : faelle) {
        const auto r = laufen(f.argumente);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.fehler, f.meldung);
        EXPECT_EQ(r.aus, "");
    }
    EXPECT_FALSE(fs::exists(daten()));  // refusals touch nothing
}

TEST_F(Programm, NoisetestVorDecodertest) {
    // The Noise test runs (and fails: "--decodertest" is no address).
    const auto r = laufen({"--noisetest", "--decodertest"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fehler, "");
    EXPECT_NE(r.aus.find("Gegentest fehlgeschlagen: Verbindung: "), std::string::npos) << r.aus;
}

TEST_F(Programm, ErsterStartLegtDatenordnerUndSchluesselAn) {
    auto r = laufen({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.fehler.starts_with("Ereignisschleife: ")) << r.fehler;
    EXPECT_EQ(test::modus(daten()), 0700u);
    const std::string schluessel = datei_lesen(daten() / "host.key");
    ASSERT_EQ(schluessel.size(), 64u);
    EXPECT_EQ(test::modus(daten() / "host.key"), 0600u);
    EXPECT_FALSE(fs::exists(daten() / "einzel.sock"));

    const std::string protokoll1 = datei_lesen(daten() / "protokoll.txt");
    const auto erster = startzeilen_lesen(protokoll1, daten());
    ASSERT_TRUE(erster) << protokoll1;

    // The next start reads the same key and ID, and its log starts afresh.
    r = laufen({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(datei_lesen(daten() / "host.key"), schluessel);
    const std::string protokoll2 = datei_lesen(daten() / "protokoll.txt");
    const auto zweiter = startzeilen_lesen(protokoll2, daten());
    ASSERT_TRUE(zweiter) << protokoll2;
    EXPECT_EQ(zweiter->geraete_id, erster->geraete_id);
    EXPECT_NE(zweiter->prozess, erster->prozess);
}

TEST_F(Programm, OhneSchriftEndetDerStartMitDerMeldung) {
    // fontconfig with a configuration that names no font folder finds none.
    const fs::path konfig = heim_.pfad() / "leer.conf";
    test::schreiben(konfig, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    const auto r = laufen({}, {{"FONTCONFIG_FILE", konfig.string()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.fehler, "Es wurde keine verwendbare Schriftart gefunden. Ohne sie bliebe die Oberflaeche leer.\n");
    EXPECT_EQ(r.aus, "");
    EXPECT_TRUE(fs::exists(daten() / "host.key"));  // the start ran up to the window
    EXPECT_FALSE(fs::exists(daten() / "einzel.sock"));
}

TEST_F(Programm, XdgDataHomeGilt) {
    const auto r = laufen({}, {{"XDG_DATA_HOME", (heim_.pfad() / "xdg").string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(heim_.pfad() / "xdg/Vexandrial/host.key"));
    EXPECT_FALSE(fs::exists(daten()));
}

TEST_F(Programm, BeschaedigterSchluesselWirdGemeldetUndBleibt) {
    fs::create_directories(daten());
    const std::string kaputt(33, 'k');
    test::schreiben(daten() / "host.key", kaputt);
    const auto r = laufen({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(datei_lesen(daten() / "host.key"), kaputt);
    const std::string protokoll = datei_lesen(daten() / "protokoll.txt");
    EXPECT_NE(protokoll.find("Geraeteschluessel: " + (daten() / "host.key").string() +
                             " ist beschaedigt (33 Byte statt 32 oder 64) und wird nicht ueberschrieben. Datei pruefen "
                             "oder loeschen - dann entsteht ein neuer Schluessel.\n"),
              std::string::npos)
        << protokoll;
}

TEST_F(Programm, ArgumenteOhneUtf8) {
    const auto r = laufen({"\xff\xfe", "--id", "\x80\x81", "\xc3--autostart", "--verbinden", "h\xed\xa0\x80"});
    EXPECT_EQ(r.status, 1);  // no refusal: no argument equals an option
    EXPECT_TRUE(r.fehler.starts_with("Ereignisschleife: ")) << r.fehler;
}

TEST_F(Programm, OhneHeim) {
    auto r = test::kind_laufen(::vx::test::programm(), {}, {});
    r.fehler = ohne_ablagezeile(r.fehler);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.fehler.starts_with("Ereignisschleife: ")) << r.fehler;
}

// The X server goes away under the running window program: it ends once,
// with status 1 and one line that says why, and no second thread runs the
// exit again (that freed the same blocks twice). A few rounds, since which
// of the program's connections notices first is down to chance.
TEST(XServerWeg, ProgrammEndetEinmal) {
    using namespace std::chrono_literals;
    for (int runde = 1; runde <= 3; ++runde) {
        SCOPED_TRACE("round " + std::to_string(runde));
        test::TempOrdner heim;
        auto x = std::make_unique<test::Xvfb>(640, 480);
        const std::string anzeige = x->anzeige();
        const fs::path protokoll = heim.pfad() / ".local/share/Vexandrial/protokoll.txt";
        bool fenster_lief = false;
        std::thread weg([&] {
            // Once the window's frame clock runs, every connection is open.
            fenster_lief = test::warten_bis(
                [&] { return test::datei_lesen(protokoll).find("Bildtakt: ") != std::string::npos; }, 120s);
            x.reset();
        });
        const auto r = test::kind_laufen(::vx::test::programm(), {},
                                         {{"HOME", heim.pfad().string()}, {"DISPLAY", anzeige}}, {}, 180s);
        weg.join();
        EXPECT_TRUE(fenster_lief) << test::datei_lesen(protokoll);
        EXPECT_FALSE(r.abgebrochen);
        EXPECT_EQ(r.status, 1) << r.fehler;
        const std::string zeile = "Verbindung zum X-Server verloren - das Programm endet\n";
        const size_t erste = r.fehler.find(zeile);
        EXPECT_NE(erste, std::string::npos) << r.fehler;
        EXPECT_EQ(r.fehler.rfind(zeile), erste) << r.fehler;
        // Xlib's own handler (which ends the process from every broken
        // connection's thread) did not run.
        EXPECT_EQ(r.fehler.find("X connection to"), std::string::npos) << r.fehler;
        EXPECT_EQ(r.fehler.find("Sanitizer"), std::string::npos) << r.fehler;
        EXPECT_EQ(r.fehler.find("runtime error"), std::string::npos) << r.fehler;
    }
}

}  // namespace
}  // namespace vx
