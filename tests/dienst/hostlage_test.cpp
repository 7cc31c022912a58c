/*
 * Drives the host status through a fake clock and hand-made facts, so a grace of two seconds is
 * tested without waiting for it. Each test but the last builds its own probe, sets facts, changes
 * the lock or display state, moves time and collects the pairs that would have reached the viewer.
 * Facts and inbox are shared with the status's callbacks under one mutex, while timer steps run on
 * the probe's queue. Facts must be in place before the call that evaluates them. The last test
 * works on the process-wide status instead.
 */
#include "host/service/hostlage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "plattform/bildschirmsperre.h"
#include "plattform/dispatch.h"

using namespace vx::host;

namespace {

// Microseconds per millisecond, as the clock counts in microseconds: 250 * MS is 250,000.
constexpr int64_t MS = 1000;

// A host status with facts, clock and the viewer's inbox of the test.
struct Lageprobe {
    std::mutex m;
    Lagefakten fakten;
    std::vector<Lagepaar> gesendet;
    // Starts at 1,000,000 ms, so a picture time 5,000 ms in the past is still positive.
    std::atomic<int64_t> jetzt{1'000'000 * MS};
    vx::dispatch::Schlange schlange{"test.sperre"};
    // Declared last, hence destroyed first: its callbacks use the mutex, facts, inbox, clock and
    // queue above.
    Hostlage lage{[this](Lagepaar p) {
                      std::lock_guard l(m);
                      // Pairs sent without a viewer are dropped, so a test must set `zuschauer`
                      // before it can expect one.
                      if (fakten.zuschauer) gesendet.push_back(p);
                  },
                  [this] {
                      std::lock_guard l(m);
                      return fakten;
                  },
                  schlange, [this] { return jetzt.load(); }};

    // The change runs with `m` held and must not call setzen or abholen, which lock it again.
    void setzen(auto aenderung) {
        std::lock_guard l(m);
        aenderung(fakten);
    }
    std::vector<Lagepaar> abholen() {
        schlange.synchron([] {});  // queued timer starts and steps are done
        std::lock_guard l(m);
        // Empties the inbox, so each call returns only what came since the previous one.
        return std::exchange(gesendet, {});
    }
    // Time moves; a picture arrives now when `bild`; one timer step.
    void schritt(int64_t dt, bool bild) {
        jetzt += dt;
        // The clock has already moved, so the picture has age zero in this step. setzen releases
        // `m` before the step, which reads the facts through a callback that locks it.
        if (bild) setzen([&](Lagefakten& f) { f.letztes_bild_us = jetzt.load(); });
        schlange.synchron([&] { lage.takt_schritt(jetzt.load()); });
    }
};

}  // namespace

TEST(Hostlage, Regel) {
    struct Fall {
        bool steht, probe, gesperrt, kein_bildschirm, kein_bild;
        Lagepaar erwartet;
    };
    const std::vector<Fall> faelle = {
        {false, false, false, false, false, {0, 0}}, {false, false, false, false, true, {1, 0}},
        {false, false, false, true, true, {1, 1}},   {false, false, false, true, false, {0, 0}},
        {false, false, true, false, false, {0, 0}},  {false, false, true, false, true, {1, 2}},
        {true, false, true, false, false, {1, 6}},   {true, true, false, false, true, {1, 0}},
        {true, true, true, false, true, {1, 2}},
    };
    for (size_t i = 0; i < faelle.size(); ++i) {
        const Fall& f = faelle[i];
        Lageprobe p;
        p.setzen([&](Lagefakten& x) { x.encoder = {f.steht, f.probe}; });
        p.lage.kein_bildschirm_setzen(f.kein_bildschirm);
        if (f.gesperrt) p.lage.sperre_geaendert(true, "Test");
        EXPECT_EQ(p.lage.bestimmen(f.kein_bild), f.erwartet) << "Fall " << i;
    }
}

TEST(Hostlage, SperreMitLaufendenBildernSendetNichtsErstNachZweiSekundenOhneBild) {
    Lageprobe p;
    p.setzen([&](Lagefakten& f) {
        f.zuschauer = true;
        f.strom_laeuft = true;
        f.letztes_bild_us = p.jetzt.load();
    });
    p.lage.sperre_geaendert(true, "Test");
    EXPECT_TRUE(p.abholen().empty());
    EXPECT_TRUE(p.lage.takt_laeuft());
    for (int i = 0; i < 20; ++i) p.schritt(100 * MS, true);  // pictures keep coming
    EXPECT_TRUE(p.abholen().empty());
    for (int i = 0; i < 7; ++i) p.schritt(250 * MS, false);  // 1.75 s without a picture
    EXPECT_TRUE(p.abholen().empty());
    // The eighth step makes 8 * 250 = 2,000 ms without a picture, so the limit itself already
    // counts.
    p.schritt(250 * MS, false);
    EXPECT_EQ(p.abholen(), (std::vector<Lagepaar>{{1, 2}}));
    EXPECT_TRUE(p.lage.gemeldet());
    p.schritt(250 * MS, true);  // pictures again: the capture's status
    EXPECT_EQ(p.abholen(), (std::vector<Lagepaar>{{0, 0}}));
    EXPECT_FALSE(p.lage.gemeldet());
}

TEST(Hostlage, EntsperrenNachMeldungSendetDieLageDerAufnahme) {
    Lageprobe p;
    p.setzen([&](Lagefakten& f) {
        f.zuschauer = true;
        f.strom_laeuft = true;
    });
    p.lage.sperre_geaendert(true, "Test");
    EXPECT_TRUE(p.abholen().empty());
    p.schritt(2100 * MS, false);
    EXPECT_EQ(p.abholen(), (std::vector<Lagepaar>{{1, 2}}));
    p.schlange.synchron([&] { p.lage.sperre_geaendert(false, "Test"); });
    EXPECT_EQ(p.abholen(), (std::vector<Lagepaar>{{0, 0}}));
    EXPECT_FALSE(p.lage.takt_laeuft());  // the next step stopped the timer
}

TEST(Hostlage, GesperrterHostBeimVerbindenMitLaufenderAufnahme) {
    Lageprobe p;
    p.setzen([&](Lagefakten& f) {
        f.strom_laeuft = true;
        f.letztes_bild_us = p.jetzt.load() - 5000 * MS;  // long before the new viewer
    });
    p.lage.sperre_geaendert(true, "Test");
    p.setzen([](Lagefakten& f) { f.zuschauer = true; });
    EXPECT_EQ(p.lage.beim_verbinden(false, false, "127.0.0.1"), 0);
    EXPECT_TRUE(p.abholen().empty());  // no status at connect
    // Measured from the last picture the gap would be 6,900 ms and a report due; from the connect
    // it is only 1,900.
    p.schritt(1900 * MS, false);
    EXPECT_TRUE(p.abholen().empty());  // its own grace from the connect
    p.schritt(200 * MS, false);
    EXPECT_EQ(p.abholen(), (std::vector<Lagepaar>{{1, 2}}));
}

TEST(Hostlage, BeimVerbindenOhneAufnahme) {
    struct Fall {
        bool gesperrt, kein_bildschirm, steht;
        int ergebnis;
        Lagepaar erwartet;
    };
    const std::vector<Fall> faelle = {
        {false, false, false, 1, {1, 0}},
        {false, true, false, 1, {1, 1}},
        {true, false, false, 1, {1, 2}},
        {false, false, true, 0, {1, 6}},  // a stuck encoder overrides everything
        {true, false, true, 0, {1, 6}},
    };
    for (size_t i = 0; i < faelle.size(); ++i) {
        const Fall& f = faelle[i];
        Lageprobe p;
        p.setzen([&](Lagefakten& x) { x.encoder.steht = f.steht; });
        p.lage.kein_bildschirm_setzen(f.kein_bildschirm);
        if (f.gesperrt) p.lage.sperre_geaendert(true, "Test");
        // Set only after the lock change, so nothing sent earlier can be the first pair in the
        // inbox.
        p.setzen([](Lagefakten& x) { x.zuschauer = true; });
        EXPECT_EQ(p.lage.beim_verbinden(true, false, "127.0.0.1"), f.ergebnis) << "Fall " << i;
        auto g = p.abholen();
        ASSERT_FALSE(g.empty()) << "Fall " << i;
        EXPECT_EQ(g.front(), f.erwartet) << "Fall " << i;
    }
}

TEST(Hostlage, OhneZuschauerHaeltDerTaktAn) {
    Lageprobe p;
    p.setzen([](Lagefakten& f) { f.zuschauer = true; });
    p.lage.sperre_geaendert(true, "Test");
    // Called for its wait on the queue: the timer start is queued, and takt_laeuft is read next.
    p.abholen();
    EXPECT_TRUE(p.lage.takt_laeuft());
    p.setzen([](Lagefakten& f) { f.zuschauer = false; });
    p.schritt(250 * MS, false);
    EXPECT_FALSE(p.lage.takt_laeuft());
    EXPECT_FALSE(p.lage.gemeldet());
}

TEST(Hostlage, SitzungAusserhalbDerKonsoleZaehltAlsGesperrt) {
    vx::plattform::sitzungslage_test_setzen(vx::plattform::Sitzungslage{false, false});
    sperrstand_lesen("Test");
    EXPECT_TRUE(hostlage().gesperrt());
    vx::plattform::sitzungslage_test_setzen(std::nullopt);  // no session: state stays
    sperrstand_lesen("Test");
    EXPECT_TRUE(hostlage().gesperrt());
    // The status outlives this test, so the override is removed and the state read again to leave
    // it unlocked for later tests.
    vx::plattform::sitzungslage_test_aus();
    sperrstand_lesen("Test");
    EXPECT_FALSE(hostlage().gesperrt());
}
