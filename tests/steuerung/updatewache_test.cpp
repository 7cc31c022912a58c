// The updater guard with a stand-in updater that fires the delegate hooks,
// a clock the test moves and a main queue the test drains; the idle
// callback is the application's real check on a real session state, with
// the host service's answers played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/leerlauf.h"
#include "src/steuerung/updatepflege.h"
#include "src/steuerung/updatetakt.h"
#include "src/steuerung/updatewache.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// Nothing here runs by itself. Work handed over waits in a queue sorted by due time until a test
// calls vorstellen, so a test decides exactly when the guard's timers fire. Every call counts as
// coming from the main thread.
class Testumgebung : public Updateumgebung {
public:
    std::chrono::duration<double> betriebszeit() override { return jetzt; }
    bool auf_hauptthread() override { return true; }
    // Even work without a delay is only queued, not run inline. That is why the tests follow a
    // call to the guard with vorstellen(0s) before they look at its effect.
    void auf_hauptschlange(std::function<void()> arbeit) override { spaeter(0ms, std::move(arbeit)); }
    void spaeter(std::chrono::milliseconds v, std::function<void()> arbeit) override {
        // A multimap puts equal keys behind those already there, so work due at the same moment
        // runs in the order it was posted.
        warteschlange.emplace(jetzt + v, std::move(arbeit));
    }
    void systemlog(const std::string& zeile) override { log.push_back(zeile); }

    // Moves the clock and runs everything due, in order of its time.
    void vorstellen(std::chrono::duration<double> d) {
        const auto ende = jetzt + d;
        // The front is looked up afresh each round, so work posted by a callback still runs in
        // this call if it falls due by the end. With a step of 10 s, a callback due at 3 s that
        // posts another 5 s later sees that one run at 8 s.
        while (!warteschlange.empty() && warteschlange.begin()->first <= ende) {
            // The entry leaves the queue before it is called. The callback may then add to the
            // queue freely, and the node keeps the function alive while it runs.
            auto knoten = warteschlange.extract(warteschlange.begin());
            // A callback sees its own due time as the present, not the end of the step; max keeps
            // the clock from running backwards.
            jetzt = std::max(jetzt, knoten.key());
            knoten.mapped()();
        }
        jetzt = ende;
    }

    std::chrono::duration<double> jetzt = 1000s;
    std::multimap<std::chrono::duration<double>, std::function<void()>> warteschlange;
    std::vector<std::string> log;
};

// Keeps the updater's settings as plain flags. Tests read them to see what the guard set, and
// write them to play a user who changes a setting inside the updater.
class Teststeuerung : public Updatersteuerung {
public:
    void automatisch_pruefen_setzen(bool an) override { pruefen_an = an; }
    void automatisch_laden_setzen(bool an) override { laden_an = an; }
    bool automatisch_pruefen() const override { return pruefen_an; }
    bool automatisch_laden() const override { return laden_an; }
    Ergebnis<Nichts, long> starten() override {
        if (startfehler) return *startfehler;
        return Nichts{};
    }
    void pruefen() override { ++pruefungen; }

    bool pruefen_an = false, laden_an = false;
    std::optional<long> startfehler;
    int pruefungen = 0;
};

class Testbackend : public Updaterbackend {
public:
    // Loading succeeds in every case; a set startfehler is passed on and only shows when starten
    // is called. The raw pointer is taken before ownership moves to the caller, so it is valid
    // only while the caller keeps the object.
    Ergebnis<std::unique_ptr<Updatersteuerung>, long> laden(Updatewache&) override {
        auto s = std::make_unique<Teststeuerung>();
        s->startfehler = startfehler;
        steuerung = s.get();
        return std::unique_ptr<Updatersteuerung>(std::move(s));
    }
    // Null until laden has run, which the loop tests use to tell whether the updater was asked
    // for.
    Teststeuerung* steuerung = nullptr;
    std::optional<long> startfehler;
};

// The callbacks from dienst capture this object by pointer, so it has to stay alive and in place
// for as long as they may be called.
struct Host {
    bool zuschauer = false;
    bool pause = false;
    int freigaben = 0;
    Updatehost dienst() {
        return {[this](int r) {
                    // Zero gives the pause back and is counted even if none was held, so freigaben
                    // shows surplus releases. Any other value asks for the pause, which is refused
                    // with 0 while a viewer is there and leaves the pause as it was.
                    if (r == 0) {
                        pause = false;
                        ++freigaben;
                        return 1;
                    }
                    if (zuschauer) return 0;
                    pause = true;
                    return 1;
                },
                [this] { return zuschauer; }};
    }
};

class Updatewachetest : public testing::Test {
protected:
    // The idle callback goes in before the start, and the queue is drained after the start and
    // again after busy is cleared, so each test begins with a started, idle guard and no work due.
    void SetUp() override {
        updates_leerlauf_einrichten(wache, true, true, false, sitzung, host.dienst());
        wache.starten(true, true);
        umgebung.vorstellen(0s);
        wache.beschaeftigt(false);
        umgebung.vorstellen(0s);
    }
    // The updater downloaded an update that waits for the quit.
    void update_wartet() {
        // True means the guard took charge of the install. Draining the queue lets its first
        // attempt happen here, so in an idle state the count has already gone up on return.
        EXPECT_TRUE(wache.bei_beenden_installieren([this] { ++installationen; }));
        umgebung.vorstellen(0s);
    }

    Testumgebung umgebung;
    Testbackend backend;
    // The guard is built on the two members above and must be declared after them; it is then also
    // destroyed before them.
    Updatewache wache{backend, umgebung};
    std::shared_ptr<Sitzungsstand> sitzung = std::make_shared<Sitzungsstand>();
    Host host;
    int installationen = 0;
};

TEST_F(Updatewachetest, DasWortFolgtDenEinstellungenDesUpdaters) {
    // Checking counts 1 and downloading 2 in this word: both on gives 3, checking alone 1, neither
    // 0.
    EXPECT_EQ(wache.einstellungen_lesen(), 3);
    wache.einstellungen(true, false);
    EXPECT_FALSE(backend.steuerung->laden_an);
    wache.einstellungen_geaendert();
    EXPECT_EQ(wache.einstellungen_lesen(), 1);
    backend.steuerung->pruefen_an = false;
    wache.einstellungen_geaendert();
    EXPECT_EQ(wache.einstellungen_lesen(), 0);
    // A check asked for by hand reaches the updater although automatic checks are off by now.
    wache.pruefen();
    EXPECT_EQ(backend.steuerung->pruefungen, 1);
}

TEST_F(Updatewachetest, MitZuschauerErstNachDessenGehenInstalliert) {
    host.zuschauer = true;
    update_wartet();
    EXPECT_EQ(installationen, 0);
    // The viewer leaves; the next attempt comes when the application clears busy.
    host.zuschauer = false;
    umgebung.vorstellen(5s);
    EXPECT_EQ(installationen, 0);
    wache.beschaeftigt(true);
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    // Only 5 s have passed since the refused attempt, so a refusal must not start the 60 s spacing
    // between installs.
    EXPECT_EQ(installationen, 1);
}

TEST_F(Updatewachetest, BeschaeftigtOderSitzungVerhindertDieInstallation) {
    wache.beschaeftigt(true);
    update_wartet();
    EXPECT_EQ(installationen, 0);
    {
        std::lock_guard lock(sitzung->sperre);
        sitzung->verbindungsziel = "192.168.1.5:9001";
    }
    // Busy is cleared, but the session still has a target, so the attempt this triggers has to be
    // refused by the session check alone.
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(installationen, 0);
    {
        // A session state the window loop holds counts as busy, too.
        std::lock_guard lock(sitzung->sperre);
        sitzung->verbindungsziel.reset();
    }
    // Two signals fix the order: gesperrt reports that the other thread holds the lock, and fertig
    // keeps it held until the attempt below has been made.
    std::promise<void> gesperrt, fertig;
    std::thread fenster([&] {
        std::lock_guard lock(sitzung->sperre);
        gesperrt.set_value();
        fertig.get_future().wait();
    });
    gesperrt.get_future().wait();
    // The idle check must give up on a held lock instead of waiting for it. The thread lets go
    // only after fertig is set further down, so a waiting check would hang the test here.
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(installationen, 0);
    fertig.set_value();
    // Joining makes sure the lock is free before the last attempt; otherwise that one could be
    // refused as well.
    fenster.join();
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(installationen, 1);
}

// The first install happens at clock 1000 s. Attempts at 1030 s and 1059 s are too early, and the
// one at 1060 s goes through, so exactly 60 s is already enough.
TEST_F(Updatewachetest, AutomatischeInstallationenMindestens60SekundenAuseinander) {
    update_wartet();
    EXPECT_EQ(installationen, 1);
    // The install did not go through; later attempts wait for the spacing.
    for (auto schritt : {30s, 29s}) {
        umgebung.vorstellen(schritt);
        wache.beschaeftigt(false);
        umgebung.vorstellen(0s);
        EXPECT_EQ(installationen, 1);
    }
    umgebung.vorstellen(1s);
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(installationen, 2);
}

TEST_F(Updatewachetest, ErlaubterNeustartReserviertUndGibtNach10SekundenFrei) {
    update_wartet();
    // False tells the updater to go on with the relaunch now. The guard has taken the host's pause
    // by then and must not call the function it was given.
    EXPECT_FALSE(wache.neustart_aufschieben([] { FAIL() << "nothing was postponed"; }));
    EXPECT_TRUE(host.pause);
    umgebung.vorstellen(9.9s);
    EXPECT_TRUE(host.pause);
    // The clock stands at 10.1 s after the reservation, just past the 10 s limit, and the pause
    // has to come back exactly once.
    umgebung.vorstellen(0.2s);
    EXPECT_FALSE(host.pause);
    EXPECT_EQ(host.freigaben, 1);
}

TEST_F(Updatewachetest, EineZweiteReservierungMachtDenErstenTimerWirkungslos) {
    update_wartet();
    EXPECT_FALSE(wache.neustart_aufschieben({}));
    umgebung.vorstellen(6s);
    EXPECT_TRUE(wache.neu_starten_erlaubt());
    // Now 12 s after the first reservation and 6 s after the second. The first timer was due at 10
    // s and must have done nothing; the second is due at 16 s, so the pause ends within the next
    // step, at 17 s.
    umgebung.vorstellen(6s);
    EXPECT_TRUE(host.pause) << "the first reservation's timer released the second";
    EXPECT_EQ(host.freigaben, 0);
    umgebung.vorstellen(5s);
    EXPECT_FALSE(host.pause);
    EXPECT_EQ(host.freigaben, 1);
}

TEST_F(Updatewachetest, AufgeschobenerNeustartGehtBeimNaechstenVersuchWeiter) {
    update_wartet();
    host.zuschauer = true;
    int fortgesetzt = 0;
    // True means the guard keeps the function for later. The refused request must not leave a
    // pause behind.
    EXPECT_TRUE(wache.neustart_aufschieben([&] { ++fortgesetzt; }));
    EXPECT_FALSE(host.pause);
    // Not idle: it stays postponed.
    EXPECT_FALSE(wache.neu_starten_erlaubt());
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(fortgesetzt, 0);
    host.zuschauer = false;
    // The install in update_wartet ran at this same clock time, so the 60 s spacing does not hold
    // back a postponed relaunch. Resuming takes the pause as well, and that runs out after 10 s
    // like any other.
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(fortgesetzt, 1);
    EXPECT_TRUE(host.pause);
    // Resumed once only.
    wache.beschaeftigt(false);
    umgebung.vorstellen(0s);
    EXPECT_EQ(fortgesetzt, 1);
    umgebung.vorstellen(10.1s);
    EXPECT_FALSE(host.pause);
}

TEST_F(Updatewachetest, VomNutzerGewaehlteInstallationStartetAuchOhneAutomatik) {
    wache.einstellungen(true, false);
    wache.einstellungen_geaendert();
    umgebung.vorstellen(0s);
    // The guard still takes charge of the waiting update with automatic installs off; it just
    // makes no attempt of its own.
    update_wartet();
    EXPECT_EQ(installationen, 0);
    // The automatic request may not relaunch ...
    EXPECT_TRUE(wache.neustart_aufschieben({}));
    EXPECT_FALSE(wache.neu_starten_erlaubt());
    EXPECT_FALSE(host.pause);
    // ... the user's install choice may.
    wache.wahl_getroffen(1);
    EXPECT_TRUE(wache.neu_starten_erlaubt());
    EXPECT_TRUE(host.pause);
}

TEST_F(Updatewachetest, EndeDesZyklusVergisstAllesUndGibtFrei) {
    // Both endings run on the same guard, so the second round also shows that a new cycle can
    // begin after the first was forgotten.
    for (bool abbruch : {false, true}) {
        update_wartet();
        int fortgesetzt = 0;
        host.zuschauer = true;
        EXPECT_TRUE(wache.neustart_aufschieben([&] { ++fortgesetzt; }));
        // The refused relaunch took no pause, so one is set by hand to make the release visible.
        host.pause = true;
        if (abbruch)
            wache.abgebrochen("SUSparkleErrorDomain", 4005);
        else
            wache.zyklus_beendet();
        EXPECT_FALSE(host.pause);
        host.zuschauer = false;
        const int vorher = installationen;
        // 61 s gets past the install spacing. If nothing is installed after that, the update was
        // really forgotten and not merely held back.
        umgebung.vorstellen(61s);
        wache.beschaeftigt(false);
        umgebung.vorstellen(0s);
        EXPECT_EQ(fortgesetzt, 0);
        EXPECT_EQ(installationen, vorher);
        // Not delegated any more: a relaunch the updater asks for goes ahead.
        EXPECT_TRUE(wache.neu_starten_erlaubt());
    }
    // The aborted cycle is the last round, so its error is the newest log line.
    EXPECT_EQ(umgebung.log.back(), "Vexandrial update: SUSparkleErrorDomain (4005)");
}

TEST(Updatewache, OhneUpdaterBleibtDasWortAus) {
    Testumgebung umgebung;
    KeinUpdater kein;
    Updatewache wache(kein, umgebung);
    wache.starten(true, true);
    wache.einstellungen(true, true);
    wache.pruefen();
    EXPECT_EQ(wache.einstellungen_lesen(), UPDATES_AUS);
    // Comparing the whole log also shows that changing settings and asking for a check add no line
    // when no updater was loaded.
    EXPECT_EQ(umgebung.log, std::vector<std::string>{"Vexandrial update: updater unavailable (0)"});
    // The hooks do nothing without an updater.
    EXPECT_FALSE(wache.bei_beenden_installieren([] { FAIL(); }));
    // Drains the queue so that an install wrongly kept by the guard would run and fail the test.
    umgebung.vorstellen(1s);

    Testbackend backend;
    // Here loading works and starting fails, a different path from the one above with its own log
    // line and the error's number in it.
    backend.startfehler = 7;
    Updatewache gescheitert(backend, umgebung);
    gescheitert.starten(true, false);
    EXPECT_EQ(gescheitert.einstellungen_lesen(), UPDATES_AUS);
    EXPECT_EQ(umgebung.log.back(), "Vexandrial update: start failed (7)");
}

// Without an idle callback the guard must take the application as not idle: the install never
// runs, and a relaunch is postponed.
TEST(Updatewache, OhneLeerlaufRueckrufGehtNichtsWeiter) {
    Testumgebung umgebung;
    Testbackend backend;
    Updatewache wache(backend, umgebung);
    wache.starten(true, true);
    wache.beschaeftigt(false);
    int installationen = 0;
    wache.bei_beenden_installieren([&] { ++installationen; });
    umgebung.vorstellen(1s);
    EXPECT_EQ(installationen, 0);
    EXPECT_TRUE(wache.neustart_aufschieben({}));
}

TEST(Leerlauf, PhasenUndFlagwort) {
    auto sitzung = std::make_shared<Sitzungsstand>();
    Host host;
    Leerlaufpruefung p(sitzung, host.dienst());
    EXPECT_EQ(p(Leerlaufphase::Fragen), 1);
    host.zuschauer = true;
    EXPECT_EQ(p(Leerlaufphase::Fragen), 0);
    EXPECT_EQ(p(Leerlaufphase::Reservieren), 0);
    host.zuschauer = false;
    EXPECT_EQ(p(Leerlaufphase::Reservieren), 1);
    EXPECT_TRUE(p.pause_gehalten());
    EXPECT_EQ(p(Leerlaufphase::Freigeben), 1);
    EXPECT_FALSE(p.pause_gehalten());
    EXPECT_FALSE(host.pause);
    // Each case sets one sign of a session and clears the other: first connected with socket -1,
    // then not connected with socket 5. Either alone has to count as busy.
    for (int fall = 0; fall < 2; ++fall) {
        {
            std::lock_guard lock(sitzung->sperre);
            sitzung->verbunden = fall == 0;
            sitzung->videosocket = fall == 1 ? 5 : -1;
        }
        EXPECT_EQ(p(Leerlaufphase::Fragen), 0) << fall;
        EXPECT_EQ(p(Leerlaufphase::Reservieren), 0) << fall;
    }
    // A missing session state counts as not idle, so the answer errs towards no install.
    EXPECT_EQ(Leerlaufpruefung(nullptr, host.dienst())(Leerlaufphase::Fragen), 0);

    // Each argument has a bit of its own: 0x1, 0x100 and 0x1000000 in this order, which add up to
    // 0x1000101 when all are set.
    EXPECT_EQ(updates_flagwort(true, false, false), 0x1u);
    EXPECT_EQ(updates_flagwort(true, true, true), 0x1000101u);
    EXPECT_EQ(updates_flagwort(false, true, false), 0x100u);
}

// The window loop's passes on a clock of their own (every 0.1 s here, as a
// loop that wakes often would call them).
class Updatetakttest : public testing::Test {
protected:
    // The guard is not started here, unlike in the fixture above; starting it is left to
    // updates_takt.
    void SetUp() override { updates_leerlauf_einrichten(wache, true, true, false, sitzung, host.dienst()); }
    // Moves the loop's clock and the guard's clock by the same 100 ms. The queue is drained after
    // updates_takt, so work a pass posts shows its effect only to later passes.
    std::optional<Updatewahl> pass(const Updatelage& lage) {
        schleife += 100ms;
        auto wahl = updates_takt(takt, wache, lage, schleife);
        umgebung.vorstellen(100ms);
        return wahl;
    }

    Testumgebung umgebung;
    Testbackend backend;
    Updatewache wache{backend, umgebung};
    std::shared_ptr<Sitzungsstand> sitzung = std::make_shared<Sitzungsstand>();
    Host host;
    Updatetakt takt;
    std::chrono::steady_clock::time_point schleife{};
};

TEST_F(Updatetakttest, ErstNachDemErstenStartUndHoechstensAlleHalbeSekunde) {
    const Updatelage erster{true, false, true, true};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pass(erster), std::nullopt);
    EXPECT_EQ(backend.steuerung, nullptr);
    EXPECT_EQ(wache.einstellungen_lesen(), UPDATES_AUS);

    // The first start ends: the next pass due starts it with the settings.
    Updatelage lage{false, false, true, false};
    int passe = 0;
    while (!backend.steuerung) {
        EXPECT_EQ(pass(lage), std::nullopt);
        ++passe;
    }
    // Five passes of 0.1 s make the half second within which a due pass has to come.
    EXPECT_LE(passe, 5);
    EXPECT_TRUE(backend.steuerung->pruefen_an);
    EXPECT_FALSE(backend.steuerung->laden_an);
    EXPECT_EQ(wache.einstellungen_lesen(), 1);

    // A choice changed inside the updater comes back, once per due pass.
    backend.steuerung->laden_an = true;
    wache.einstellungen_geaendert();
    int gemeldet = 0;
    for (int i = 0; i < 10; ++i)
        if (const auto wahl = pass(lage)) {
            EXPECT_EQ(*wahl, (Updatewahl{true, true}));
            ++gemeldet;
        }
    // Ten passes cover one second, which holds two due passes. The choice is reported on both
    // because the settings handed in have not taken it over; once they match, nothing more comes
    // back.
    EXPECT_EQ(gemeldet, 2);
    lage.installieren = true;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pass(lage), std::nullopt);
}

TEST_F(Updatetakttest, BeschaeftigtHaeltDieInstallationAuf) {
    Updatelage lage{false, true, true, true};
    // Six passes cover 0.6 s, more than the half-second spacing, so at least one of them was due
    // and started the updater.
    for (int i = 0; i < 6; ++i) pass(lage);
    ASSERT_NE(backend.steuerung, nullptr);
    int installationen = 0;
    EXPECT_TRUE(wache.bei_beenden_installieren([&] { ++installationen; }));
    // Two seconds of busy passes hold several due ones, and none may let the install through.
    for (int i = 0; i < 20; ++i) pass(lage);
    EXPECT_EQ(installationen, 0);
    lage.beschaeftigt = false;
    for (int i = 0; i < 6; ++i) pass(lage);
    EXPECT_EQ(installationen, 1);
}

// A first start that comes back while the updater runs holds its automatic
// checks off, and the settings return after it.
TEST_F(Updatetakttest, ErsterStartHaeltDieAutomatikAn) {
    Updatelage lage{false, false, true, true};
    for (int i = 0; i < 6; ++i) pass(lage);
    ASSERT_NE(backend.steuerung, nullptr);
    lage.erststart = true;
    // The updater's switches now differ from the settings passed in, yet this must not be reported
    // as the user's choice, or the stored settings could be overwritten with off.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pass(lage), std::nullopt);
    EXPECT_FALSE(backend.steuerung->pruefen_an);
    EXPECT_FALSE(backend.steuerung->laden_an);
    lage.erststart = false;
    for (int i = 0; i < 6; ++i) pass(lage);
    EXPECT_TRUE(backend.steuerung->pruefen_an);
    EXPECT_TRUE(backend.steuerung->laden_an);
}

// This build: the updater is asked for once, the word stays off, and the
// loop reports nothing back.
TEST(Updatetakt, OhneUpdaterEinmalGefragt) {
    Testumgebung umgebung;
    KeinUpdater kein;
    Updatewache wache(kein, umgebung);
    Updatetakt takt;
    std::chrono::steady_clock::time_point t{};
    for (int i = 0; i < 20; ++i) {
        // At 300 ms a step, not every pass is due, and the busy flag flips each time. Over 6 s
        // this gives many chances to ask for the updater again.
        t += 300ms;
        EXPECT_EQ(updates_takt(takt, wache, {false, i % 2 == 0, true, false}, t), std::nullopt);
        umgebung.vorstellen(300ms);
    }
    // The mark stays set although loading failed; it goes with the single log line below, which
    // shows there was no second try.
    EXPECT_TRUE(takt.gestartet);
    EXPECT_EQ(wache.einstellungen_lesen(), UPDATES_AUS);
    EXPECT_EQ(umgebung.log.size(), 1u);
}

// While the first start has not learnt the use, the log says that no
// update check runs yet.
TEST(Updatepflege, ErsterStartOhneNutzungPrueftNicht) {
    for (bool offen : {true, false}) {
        App app;
        app.sitzung = std::make_shared<Sitzungsstand>();
        if (offen) app.ui.erststart_stand = Erststartstand{};
        // Fetches and drops lines logged earlier, so that the next fetch shows what
        // updates_einrichten wrote.
        protokoll_abholen();
        updates_einrichten(app);
        const std::vector<std::string> zeilen = protokoll_abholen();
        const bool gesagt = std::find(zeilen.begin(), zeilen.end(),
                                      "Update: keine Pruefung, bis der erste Start die Nutzung kennt") != zeilen.end();
        // Checked both ways: the line must be there while the first start is open and must be
        // missing otherwise.
        EXPECT_EQ(gesagt, offen) << ::testing::PrintToString(zeilen);
    }
}

}  // namespace
}  // namespace vx
