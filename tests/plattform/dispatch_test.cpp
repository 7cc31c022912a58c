// Serial queues, timers, delayed work, semaphores and the main queue.
#include "plattform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <vector>

namespace vx::dispatch {
namespace {

using namespace std::chrono_literals;

// Long enough that a loaded, sanitised build still makes it; only ever a
// bound on waiting, never on how fast something happened.
constexpr auto GEDULD = 10s;

// Names follow the Linux limit of 15 bytes plus terminator. A leading "local.vexandrial." is
// dropped only if something follows it, so the bare prefix stays and is cut to "local.vexandria".
// The cut never splits a UTF-8 character: eight two-byte umlauts are 16 bytes, so seven of them,
// 14 bytes, remain.
TEST(Dispatch, ThreadNameAusLabel) {
    struct Fall {
        const char* label;
        const char* name;
    } faelle[] = {
        {"local.vexandrial.capture", "capture"},
        {"local.vexandrial.dateien-empfang", "dateien-empfang"},  // exactly 15
        {"local.vexandrial.encoderpruefungen", "encoderpruefung"},
        {"vexandrial.messung.vt", "vexandrial.mess"},
        {"local.vexandrial.", "local.vexandria"},
        {"kurz", "kurz"},
        {"local.vexandrial.\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
    };
    for (const auto& f : faelle) EXPECT_EQ(Schlange::thread_name(f.label), f.name) << f.label;

    Schlange s("local.vexandrial.einstellungen");
    char name[32] = {};
    // Read from inside the queue's work, because the name belongs to the thread that runs the
    // items, not to the test's thread.
    s.synchron([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "einstellungen");
    EXPECT_EQ(s.label(), "local.vexandrial.einstellungen");
}

TEST(Dispatch, SerielleReihenfolgeOhneUeberlappung) {
    Schlange s("local.vexandrial.test");
    std::vector<int> reihe;
    // Counts the items inside their body at this moment; an item that finds it above zero on entry
    // has met another one. The plain vector and bool beside it need no lock as long as the queue
    // runs one item at a time.
    std::atomic<int> gleichzeitig{0};
    bool ueberlappt = false;
    // Submitted from several threads: each thread's items keep their order
    // and no two items ever run at once.
    std::vector<std::thread> erzeuger;
    for (int t = 0; t < 4; ++t)
        erzeuger.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                s.asynchron([&, t, i] {
                    if (gleichzeitig.fetch_add(1) != 0) ueberlappt = true;
                    // The value holds both thread and position: 2007 is item 7 of thread 2.
                    // Positions stay below 500, so dividing by 1000 and taking the remainder
                    // separate them again.
                    reihe.push_back(t * 1000 + i);
                    gleichzeitig.fetch_sub(1);
                });
        });
    // The producers must be joined first; otherwise the empty synchronous item below could be
    // queued ahead of some of the 2000 and the checks would read the vector while it still grows.
    for (auto& e : erzeuger) e.join();
    s.synchron([] {});  // everything before it has run
    ASSERT_EQ(reihe.size(), 2000u);
    EXPECT_FALSE(ueberlappt);
    // Starts at -1 so that position 0 passes the strict comparison. Only the order within a thread
    // is checked, since the four threads may interleave in any way.
    int letzte[4] = {-1, -1, -1, -1};
    for (int w : reihe) {
        EXPECT_GT(w % 1000, letzte[w / 1000]);
        letzte[w / 1000] = w % 1000;
    }
}

TEST(Dispatch, SynchronVonAndererSchlangeUndAufSichSelbst) {
    Schlange a("local.vexandrial.a");
    Schlange b("local.vexandrial.b");
    std::vector<std::string> spur;
    // The notes come from work on two queues, so the list needs its own lock.
    std::mutex m;
    auto notieren = [&](std::string t) {
        std::lock_guard l(m);
        spur.push_back(std::move(t));
    };
    // Queued on b before a's block starts, so the synchronous b2 has to line up behind it. That
    // fixes b1 before b2 in the expected trace.
    b.asynchron([&] { notieren("b1"); });
    a.synchron([&] {
        EXPECT_TRUE(a.auf_dieser_schlange());
        EXPECT_FALSE(b.auf_dieser_schlange());
        b.synchron([&] {
            EXPECT_TRUE(b.auf_dieser_schlange());
            notieren("b2");
        });
        notieren("a nach b");
        a.synchron([&] { notieren("a in a"); });  // must not wait for itself
    });
    EXPECT_EQ(spur, (std::vector<std::string>{"b1", "b2", "a nach b", "a in a"}));
    EXPECT_FALSE(a.auf_dieser_schlange());
}

TEST(Dispatch, ZeitgeberFeuertUndAbbrechenHaeltIhnAn) {
    Schlange s("local.vexandrial.takt");
    std::atomic<int> zahl{0};
    Semaphor drei;
    Zeitgeber z(s, [&] {
        // Equality rather than "at least" signals just once, although the timer goes on firing
        // until it is cancelled.
        if (++zahl == 3) drei.signalisieren();
    });
    z.starten(2ms, 2ms, 1ms);
    EXPECT_TRUE(z.laeuft());
    ASSERT_TRUE(drei.warten(GEDULD));
    // Cancelling on the timer's own queue means no handler runs at the same time, so the count
    // read next is final. It may already be above 3.
    s.synchron([&] { z.abbrechen(); });
    int bei_abbruch = zahl.load();
    EXPECT_FALSE(z.laeuft());
    std::this_thread::sleep_for(30ms);
    // Flushes whatever a late tick might have queued during the sleep, before the count is
    // compared.
    s.synchron([] {});
    EXPECT_EQ(zahl.load(), bei_abbruch);

    // Started again it fires again; a one-shot timer fires exactly once.
    Semaphor einmal;
    Zeitgeber einzel(s, [&] { einmal.signalisieren(); });
    // An interval of zero makes the timer one-shot: the first wait gets its signal, the second has
    // to time out, and the timer then reports itself as stopped.
    einzel.starten(1ms, 0ms, 0ms);
    ASSERT_TRUE(einmal.warten(GEDULD));
    EXPECT_FALSE(einmal.warten(30ms));
    EXPECT_FALSE(einzel.laeuft());
}

TEST(Dispatch, ZeitgeberBrichtSichSelbstAbUndNeustartErsetzt) {
    Schlange s("local.vexandrial.sperre");
    std::atomic<int> zahl{0};
    // Declared ahead of the timer because the handler reaches the timer through this pointer. The
    // schedule starts only after the assignment, so the handler finds it set.
    std::unique_ptr<Zeitgeber> z;
    z = std::make_unique<Zeitgeber>(s, [&] {
        if (++zahl == 2) z->abbrechen();
    });
    z->starten(1ms, 1ms, 0ms);
    // A later restart far in the future replaces the running schedule.
    Zeitgeber fern(s, [&] { zahl += 100; });
    fern.starten(1ms, 1ms, 0ms);
    fern.starten(1h, 1h, 0ms);
    for (auto ende = Uhr::now() + GEDULD; zahl.load() < 2 && Uhr::now() < ende;) std::this_thread::sleep_for(1ms);
    // Leaves time for some twenty further 1 ms ticks, which would raise the count if cancelling
    // from within the handler had not worked.
    std::this_thread::sleep_for(20ms);
    s.synchron([] {});
    EXPECT_EQ(zahl.load(), 2);
    s.synchron([&] { z.reset(); });  // destroying cancels
}

// Items are submitted in the order 2, 1, 0 with delays of 40, 10 and 0 ms, so the expected 0, 1, 2
// shows that the due time decides and not the submission.
TEST(Dispatch, NachWartetMindestensUndHaeltReihenfolge) {
    Schlange s("local.vexandrial.nach");
    std::vector<int> reihe;
    Semaphor fertig;
    auto start = Uhr::now();
    Uhr::time_point lief;
    s.nach(40ms, [&] {
        reihe.push_back(2);
        lief = Uhr::now();
        fertig.signalisieren();
    });
    s.nach(10ms, [&] { reihe.push_back(1); });
    s.nach(0ms, [&] { reihe.push_back(0); });
    // Item 2 is due last and signals after its writes, so once this wait returns the vector and
    // the time can be read without a lock.
    ASSERT_TRUE(fertig.warten(GEDULD));
    EXPECT_GE(lief - start, 40ms);
    EXPECT_EQ(reihe, (std::vector<int>{0, 1, 2}));
}

TEST(Dispatch, SemaphorMitFrist) {
    Semaphor s;
    auto vorher = Uhr::now();
    EXPECT_FALSE(s.warten(20ms));
    EXPECT_GE(Uhr::now() - vorher, 20ms);
    // Signals are counted, not merged: two of them satisfy two waits with no time allowed, and the
    // third wait fails.
    s.signalisieren();
    s.signalisieren();
    EXPECT_TRUE(s.warten(0ms));
    EXPECT_TRUE(s.warten(0ms));
    EXPECT_FALSE(s.warten(0ms));
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        s.signalisieren();
    });
    EXPECT_TRUE(s.warten(GEDULD));
    t.join();
    // The argument is the starting count, so two waits succeed without any signal.
    Semaphor voll(2);
    voll.warten();
    EXPECT_TRUE(voll.warten(0ms));
}

TEST(Dispatch, HauptschlangeLaeuftNurBeimAbarbeiten) {
    ASSERT_TRUE(ist_hauptthread());
    // Empties the queue first, so that the exact counts returned further down include only this
    // test's items.
    hauptschlange_abarbeiten();
    std::atomic<int> weckrufe{0};
    hauptschlange_wecker_setzen([&] { ++weckrufe; });

    std::atomic<int> gelaufen{0};
    std::thread::id auf;
    std::thread fremd([&] {
        EXPECT_FALSE(ist_hauptthread());
        hauptschlange().asynchron([&] {
            auf = std::this_thread::get_id();
            ++gelaufen;
            // Submitted while draining: waits for the next call.
            hauptschlange().asynchron([&] { ++gelaufen; });
        });
    });
    fremd.join();
    EXPECT_EQ(gelaufen.load(), 0);
    EXPECT_GE(weckrufe.load(), 1);
    // Work that is waiting shows up as a next deadline, which tells the owner's loop when to
    // drain; with the queue empty there is none.
    EXPECT_EQ(hauptschlange_naechste_frist().has_value(), true);
    // The return value is the number of items run. The nested item is left for the second call, so
    // work that resubmits itself cannot hold the main thread in one drain.
    EXPECT_EQ(hauptschlange_abarbeiten(), 1u);
    EXPECT_EQ(auf, std::this_thread::get_id());
    EXPECT_EQ(gelaufen.load(), 1);
    EXPECT_EQ(hauptschlange_abarbeiten(), 1u);
    EXPECT_EQ(gelaufen.load(), 2);
    EXPECT_FALSE(hauptschlange_naechste_frist().has_value());

    // A synchronous call from another thread completes when the owner drains.
    std::atomic<bool> zurueck{false};
    // This thread blocks until the main thread drains, so the main thread has to keep draining in
    // the loop below; joining straight away would deadlock.
    std::thread wartend([&] {
        hauptschlange().synchron([&] { EXPECT_TRUE(hauptschlange().auf_dieser_schlange()); });
        zurueck = true;
    });
    while (!zurueck) hauptschlange_warten_und_abarbeiten(5ms);
    wartend.join();
    // On the main thread a synchronous call runs at once.
    bool sofort = false;
    hauptschlange().synchron([&] { sofort = true; });
    EXPECT_TRUE(sofort);
    // The waker refers to a local counter, so it is removed before that counter goes out of scope.
    hauptschlange_wecker_setzen(nullptr);
}

TEST(Dispatch, ZeitgeberAufDerHauptschlange) {
    // A plain int is enough: the handler runs only while this same thread drains the queue.
    int zahl = 0;
    Zeitgeber z(hauptschlange(), [&] { ++zahl; });
    z.starten(5ms, 5ms, 1ms);
    auto frist = hauptschlange_naechste_frist();
    ASSERT_TRUE(frist.has_value());
    EXPECT_GT(*frist, Uhr::now() - 1ms);
    EXPECT_EQ(hauptschlange_abarbeiten(), 0u);  // not due yet: nothing runs
    for (auto ende = Uhr::now() + GEDULD; zahl < 3 && Uhr::now() < ende;) hauptschlange_warten_und_abarbeiten(50ms);
    EXPECT_GE(zahl, 3);
    // Needs no synchronous block, since this thread is the queue's own. Afterwards the timer no
    // longer contributes a deadline.
    z.abbrechen();
    int bei_abbruch = zahl;
    hauptschlange_warten_und_abarbeiten(20ms);
    EXPECT_EQ(zahl, bei_abbruch);
    EXPECT_FALSE(hauptschlange_naechste_frist().has_value());
}

// Destroying a queue waits for the items already submitted but discards delayed work not yet due:
// the total is 100, where the one-hour item would have made it 1100.
TEST(Dispatch, EndeArbeitetAbUndDarfVonInnenKommen) {
    std::atomic<int> zahl{0};
    {
        Schlange s("local.vexandrial.ende");
        for (int i = 0; i < 100; ++i)
            s.asynchron([&] {
                std::this_thread::sleep_for(50us);
                ++zahl;
            });
        s.nach(1h, [&] { zahl += 1000; });  // dropped
    }
    EXPECT_EQ(zahl.load(), 100);

    // The last owner lets go of the queue inside the queue's own work.
    Semaphor los, fertig;
    auto s = std::make_shared<Schlange>("local.vexandrial.selbst");
    // The work holds a second owner, and mutable lets it release that copy. It waits for the
    // signal until the outer owner is gone, so its reset is the last one and destroys the queue on
    // the queue's own thread. The closure must survive that, as it still signals afterwards.
    s->asynchron([&los, &fertig, s2 = s]() mutable {
        los.warten();
        s2.reset();
        fertig.signalisieren();
    });
    s.reset();
    los.signalisieren();
    ASSERT_TRUE(fertig.warten(GEDULD));
}

}  // namespace
}  // namespace vx::dispatch
