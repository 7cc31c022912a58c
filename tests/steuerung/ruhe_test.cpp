// Sleep prevention in the application: the record's switching against a
// stand-in of the power services on a private bus, and the home page's
// "Prevent sleep" switch of the real program, clicked with xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "src/kern/erststart.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/ruhezustand.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Attrappensperre;

// Counts lines, not occurrences, so a result of 1 shows that the message was logged exactly once.
size_t zeilen_mit(const std::vector<std::string>& zeilen, const std::string& text) {
    return size_t(std::count_if(zeilen.begin(), zeilen.end(),
                                [&](const std::string& z) { return z.find(text) != std::string::npos; }));
}

bool leer(const std::vector<Attrappensperre>& v) { return v.empty(); }

TEST(Ruhezustand, ZweimalAnNimmtEineSperreZweimalAusGibtSieEinmalZurueck) {
    test::Heim heim;
    heim.fuer_diesen_prozess();
    test::Privatbus bus;
    test::Ruhedienstattrappe dienst(bus.adresse(), {.logind = true});
    RuheVerhinderung r;
    r.orte = {bus.adresse(), bus.adresse()};
    const Sprache& deutsch = sprache_waehlen("de");
    // The result is dropped on purpose: fetching empties the log, so the counts at the end cover
    // only the lines of this test.
    protokoll_abholen();

    ruhezustand_umschalten(r, true, deutsch);
    ruhezustand_umschalten(r, true, deutsch);
    ASSERT_TRUE(r.sperre);
    EXPECT_EQ(dienst.genommen(), 1u);
    const auto gehalten = dienst.sperren();
    ASSERT_EQ(gehalten.size(), 1u);
    // The name the service lists is the interface language's.
    EXPECT_EQ(gehalten[0].grund, text_nachschlagen(deutsch, TextKennung::PreventSleep));
    EXPECT_EQ(gehalten[0].wer, "Vexandrial");
    EXPECT_EQ(ruhezustand_hinweis(r, true, deutsch), std::nullopt);

    ruhezustand_umschalten(r, false, deutsch);
    ruhezustand_umschalten(r, false, deutsch);
    EXPECT_FALSE(r.sperre);
    // The record is already empty here, but the service learns of the release over the bus, so the
    // test waits for it.
    EXPECT_TRUE(dienst.warten_bis(leer));
    const auto zeilen = protokoll_abholen();
    EXPECT_EQ(zeilen_mit(zeilen, "Ruhezustand: verhindert, solange Vexandrial laeuft (logind)"), 1u);
    EXPECT_EQ(zeilen_mit(zeilen, "Ruhezustand: wieder erlaubt"), 1u);
}

// A refusal shows a short cause in the interface language: the service
// and the error's own name, never the German detail, which goes to the log.
TEST(Ruhezustand, AbgelehnteSperreZeigtDenKurzenGrundBisZumAusschalten) {
    test::Heim heim;
    heim.fuer_diesen_prozess();
    test::TempOrdner leer_ordner;
    // The folder is fresh and holds no such socket, so connecting fails with ENOENT, the error
    // name the first case expects.
    const std::string nirgends = "unix:path=" + (leer_ordner.pfad() / "kein-bus").string();
    test::Privatbus bus;
    test::Ruhedienstattrappe dienst(bus.adresse(), {.logind = true, .logind_lehnt_ab = true});
    struct Fall {
        const char* name;
        std::string ort;
        const char* grund;    // in place of {c}
        const char* protokoll;  // the detail in the log line
    };
    // The first case reaches no service and its hint names both; the second reaches logind, is
    // refused, and names logind alone. The first log text stops at the path because the temporary
    // folder differs from run to run.
    const Fall faelle[] = {
        {"kein Dienst erreichbar", nirgends, "logind: ENOENT; ScreenSaver: ENOENT",
         "Ruhezustand: nicht umgestellt - kein Energiedienst erreichbar (Systembus unix:path="},
        {"logind lehnt ab", bus.adresse(), "logind: AccessDenied",
         "Ruhezustand: nicht umgestellt - logind Inhibit: org.freedesktop.DBus.Error.AccessDenied: Die Attrappe lehnt "
         "jede Sperre ab"},
    };
    const Sprache& englisch = sprache_englisch();
    const Sprache& deutsch = sprache_waehlen("de");
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // Each case starts with a fresh record, so a refusal from the case before cannot show
        // through.
        RuheVerhinderung r;
        r.orte = {f.ort, f.ort};
        protokoll_abholen();

        ruhezustand_umschalten(r, true, englisch);
        EXPECT_FALSE(r.sperre);
        EXPECT_EQ(ruhezustand_hinweis(r, true, englisch),
                  std::string("Not active: refused by the system (") + f.grund + ")");
        // The switch was made in English, yet the same record yields a German hint: the sentence
        // is chosen when the hint is asked for, and only the cause in brackets stays the same.
        EXPECT_EQ(ruhezustand_hinweis(r, true, deutsch), std::string("Nicht aktiv: vom System abgelehnt (") + f.grund + ")");
        // With the wish off there is no hint, although the record still holds the refusal.
        EXPECT_EQ(ruhezustand_hinweis(r, false, englisch), std::nullopt);
        // This fetch also empties the log, so the later check for an empty log sees only what
        // switching off wrote.
        EXPECT_EQ(zeilen_mit(protokoll_abholen(), f.protokoll), 1u);

        // Switching off clears the refusal without a line; on tries again.
        ruhezustand_umschalten(r, false, englisch);
        EXPECT_FALSE(r.fehler);
        EXPECT_EQ(ruhezustand_hinweis(r, true, englisch), std::nullopt);
        EXPECT_TRUE(protokoll_abholen().empty());
        ruhezustand_umschalten(r, true, englisch);
        EXPECT_TRUE(r.fehler);
    }
}

// Starts the real program against a private system bus. The environment is filled in SetUp, before
// a test calls starten, because a running process would not see later changes.
class RuheFenster : public Fenster {
protected:
    void SetUp() override {
        umgebung_zusatz_["DBUS_SYSTEM_BUS_ADDRESS"] = bus_.adresse();
        // No session bus: SDL's own screen-saver call must not reach the stand-in.
        umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (heim_.laufzeit() / "kein-bus").string();
    }
    // Replaces the whole settings file and must run before starten. The stream closes on return,
    // so the program finds the file complete.
    void einstellungen_schreiben(const std::string& zusatz) {
        fs::create_directories(heim_.daten());
        std::ofstream f(heim_.daten() / "einstellungen.txt");
        f << "bedingungen=" << bedingungen_fassung() << "\nnutzung=2\nfreigabe=0\n" << zusatz;
    }
    // Looks for an explicit entry: a missing file or a missing line gives false for both values,
    // so gespeichert(false) proves that the off state was written.
    bool gespeichert(bool an) {
        std::ifstream f(heim_.daten() / "einstellungen.txt");
        const std::string text((std::istreambuf_iterator<char>(f)), {});
        return text.find(std::string("ruhezustand_verhindern=") + (an ? "1" : "0")) != std::string::npos;
    }

    // The order matters: dienst_ is initialised with the address of bus_ and is destroyed before
    // it.
    test::Privatbus bus_;
    test::Ruhedienstattrappe dienst_{bus_.adresse(), {.logind = true}};
};

TEST_F(RuheFenster, SchalterNimmtEineSperreUndGibtSieBeimAusschaltenUndBeendenZurueck) {
    // The scene is searched at the window's own size, so the point found in it can be clicked in
    // the real window unchanged.
    const auto schalter = test::klickpunkt(
        "start", FENSTER_B, FENSTER_H, test::Suchrichtung::VonUnten, [](const OberflaechenAktionen& a) {
            return a.startseite && a.startseite->art == StartAktion::Art::RuhezustandUmschalten;
        });
    ASSERT_TRUE(schalter);
    einstellungen_schreiben("");
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    // That nothing happens cannot be waited for, so the program gets a second in which it could
    // wrongly take a lock. The settings written above have no entry for the switch.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(dienst_.genommen(), 0u);

    // Comparing the process id shows that the program itself holds the lock. The reason is the
    // English text, as the settings name no language.
    const auto eine_eigene = [&](const std::vector<Attrappensperre>& v) {
        return v.size() == 1 && v[0].grund == "Prevent sleep while Vexandrial is running" && v[0].was == "idle" &&
               v[0].modus == "block" && v[0].pid == uint32_t(app->pid());
    };
    klicken(w, schalter->first, schalter->second);  // on
    ASSERT_TRUE(warten_auf("Ruhezustand: verhindert, solange Vexandrial laeuft (logind)")) << protokoll();
    EXPECT_TRUE(dienst_.warten_bis(eine_eigene));
    EXPECT_TRUE(gespeichert(true));

    klicken(w, schalter->first, schalter->second);  // off
    ASSERT_TRUE(warten_auf("Ruhezustand: wieder erlaubt")) << protokoll();
    EXPECT_TRUE(dienst_.warten_bis(leer));
    EXPECT_TRUE(gespeichert(false));

    // From here the service is asked instead of the log, which already holds the matching line
    // from the first click.
    klicken(w, schalter->first, schalter->second);  // on again, then quit
    EXPECT_TRUE(dienst_.warten_bis(eine_eigene));
    // genommen counts every lock taken so far, two by now, while only one is held.
    EXPECT_EQ(dienst_.genommen(), 2u);
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    // The switch was still on at the end, so this release comes from quitting and not from a
    // click.
    EXPECT_TRUE(dienst_.warten_bis(leer));
}

// No click is made here: the lock must follow from the stored setting alone, with its reason in
// the stored language.
TEST_F(RuheFenster, GespeicherteWahlGiltAbDemStartInDerSpracheDerOberflaeche) {
    einstellungen_schreiben("ruhezustand_verhindern=1\nsprache=de\n");
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    const std::string deutsch(text_nachschlagen(sprache_waehlen("de"), TextKennung::PreventSleep));
    EXPECT_TRUE(dienst_.warten_bis([&](const std::vector<Attrappensperre>& v) {
        return v.size() == 1 && v[0].grund == deutsch && v[0].pid == uint32_t(app->pid());
    })) << protokoll();
    // Start-up must apply the stored choice once, not take a second lock.
    EXPECT_EQ(dienst_.genommen(), 1u);
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    EXPECT_TRUE(dienst_.warten_bis(leer));
}

}  // namespace
}  // namespace vx
