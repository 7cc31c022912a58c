// Process load: the arithmetic with a fixed clock, and a real busy loop.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "plattform/prozess.h"
#include "src/kern/last.h"

namespace vx {
namespace {

using namespace std::chrono;
using Uhr = steady_clock;

TEST(Rechnerlast, Tabelle) {
    const Uhr::time_point t0{seconds(100)};
    struct Fall {
        uint64_t zeit_vorher;
        std::optional<uint64_t> zeit_jetzt;
        Uhr::duration vergangen;
        long prozessoren;
        std::optional<float> erwartet;
    };
    const Fall faelle[] = {
        {5'000'000, 5'000'000, seconds(3), 8, 0.0f},               // no work between
        {0, 10'000'000, seconds(1), 8, 12.5f},                     // one of eight busy
        {0, 30'000'000, seconds(3), 1, 100.0f},
        {0, 20'000'000, seconds(1), 4, 50.0f},                     // two threads of four
        {0, 10'000'000, seconds(1), 0, 100.0f},                    // unknown count counts as 1
        {0, 10'000'000, seconds(1), -1, 100.0f},
        {9'000'000, 1'000'000, seconds(1), 2, 0.0f},               // time going back counts as 0
        {0, 10'000'000, seconds(0), 8, std::nullopt},              // no time passed
        {0, 10'000'000, -seconds(1), 8, std::nullopt},             // clock before the record
    };
    for (const auto& f : faelle) {
        Lastmessung m{f.zeit_vorher, t0};
        const auto last = rechnerlast_berechnen(m, f.zeit_jetzt, t0 + f.vergangen, f.prozessoren);
        ASSERT_EQ(last.has_value(), f.erwartet.has_value());
        if (last) {
            EXPECT_NEAR(*last, *f.erwartet, 1e-4);
        }
        // The reference point always moves to the present.
        EXPECT_EQ(m.prozesszeit, *f.zeit_jetzt);
        EXPECT_EQ(m.zeitpunkt, t0 + f.vergangen);
    }
}

TEST(Rechnerlast, FehlgeschlageneAbfrageLaesstDenBezugspunkt) {
    const Uhr::time_point t0{seconds(100)};
    Lastmessung m{1'000'000, t0};
    EXPECT_FALSE(rechnerlast_berechnen(m, std::nullopt, t0 + seconds(1), 1));
    EXPECT_EQ(m.prozesszeit, 1'000'000u);
    EXPECT_EQ(m.zeitpunkt, t0);
    // The next successful measurement covers both seconds.
    const auto last = rechnerlast_berechnen(m, 11'000'000, t0 + seconds(2), 1);
    ASSERT_TRUE(last);
    EXPECT_NEAR(*last, 50.0f, 1e-4);
}

double thread_cpu_sekunden() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A busy loop of known processor time: the measured share must match the
// processor time over the wall time and the processor count. Measured this
// way the figure holds even on a machine that other jobs keep busy.
TEST(Rechnerlast, EchteSchleife) {
    const long prozessoren = sysconf(_SC_NPROCESSORS_ONLN);
    Lastmessung m = lastmessung_beginnen();
    const auto anfang = Uhr::now();
    const double cpu_anfang = thread_cpu_sekunden();
    volatile uint64_t summe = 0;
    while (thread_cpu_sekunden() - cpu_anfang < 0.5) {
        for (int i = 0; i < 10000; ++i) summe = summe + uint64_t(i);
    }
    const double cpu = thread_cpu_sekunden() - cpu_anfang;
    const double wand = duration<double>(Uhr::now() - anfang).count();
    const auto last = rechnerlast_messen(m);
    ASSERT_TRUE(last);
    const double erwartet = cpu / (wand * double(prozessoren)) * 100.0;
    std::printf("Last: gemessen %.3f %%, erwartet %.3f %% (%.3f s Rechenzeit in %.3f s, %ld Prozessoren)\n",
                double(*last), erwartet, cpu, wand, prozessoren);
    EXPECT_NEAR(*last, erwartet, erwartet * 0.05);

    // Right after, with no time passed to speak of and no work: near 0.
    const auto ruhe_anfang = Uhr::now();
    while (Uhr::now() - ruhe_anfang < milliseconds(200)) usleep(20000);
    const auto ruhig = rechnerlast_messen(m);
    ASSERT_TRUE(ruhig);
    EXPECT_LT(*ruhig, 1.0f);
}

TEST(Prozessstart, ZeitLiegtVorJetztUndBleibt) {
    const uint64_t start = prozessstart_zeit();
    ASSERT_NE(start, 0u);
    const uint64_t jetzt_us =
        uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    EXPECT_LE(start, jetzt_us);
    EXPECT_GT(start, jetzt_us - uint64_t(3600) * 1000000);  // the test program started within the hour
    EXPECT_EQ(prozessstart_zeit_kopie(), start);
    EXPECT_EQ(prozess_startzeit_us(getpid()), start);
    EXPECT_FALSE(prozess_startzeit_us(0));
}

TEST(Prozessstart, StatZeilen) {
    // A command name with blanks and a closing parenthesis.
    const std::string zeile =
        "4711 (a) b) c) S 1 4711 4711 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 1000 10 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    EXPECT_EQ(stat_startticks_lesen(zeile), 123456u);
    EXPECT_FALSE(stat_startticks_lesen("4711 (kurz) S 1 2 3\n"));
    EXPECT_FALSE(stat_startticks_lesen("ohne Klammer"));
    EXPECT_EQ(boot_sekunden_lesen("cpu 1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000u);
    EXPECT_FALSE(boot_sekunden_lesen("cpu 1 2 3\n"));
    EXPECT_FALSE(boot_sekunden_lesen("btime x\n"));
}

// The run time of named threads: a thread that computes adds what it ran,
// one that waits adds nothing, other names are not counted.
TEST(Fadenlaufzeit, ZaehltNurDieGenanntenUndNurWasSieRechnen) {
    std::mutex m;
    std::condition_variable cv;
    int schritt = 0;  // 1: computed its share, 2: may end
    std::thread faden([&] {
        pthread_setname_np(pthread_self(), "vx-test-rechnet");
        timespec t{};
        do {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        } while (t.tv_sec == 0 && t.tv_nsec < 30'000'000);
        std::unique_lock l(m);
        schritt = 1;
        cv.notify_all();
        cv.wait(l, [&] { return schritt == 2; });
    });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return schritt == 1; });
    }
    const uint64_t gerechnet = faeden_laufzeit_ns({"vx-test-rechnet"});
    EXPECT_GE(gerechnet, 30'000'000u);
    // Waiting on the condition it adds next to nothing (its last steps
    // into the wait may still count).
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(faeden_laufzeit_ns({"vx-test-rechnet"}) - gerechnet, 5'000'000u);
    EXPECT_EQ(faeden_laufzeit_ns({"vx-kein-faden"}), 0u);
    {
        std::lock_guard l(m);
        schritt = 2;
    }
    cv.notify_all();
    faden.join();
    EXPECT_EQ(schedstat_laufzeit_lesen("123456789 5000 7\n"), 123456789u);
    EXPECT_FALSE(schedstat_laufzeit_lesen(""));
    EXPECT_FALSE(schedstat_laufzeit_lesen("x 1 2\n"));
}

TEST(Fadenlaufzeit, SchedstatBeideZeiten) {
    struct Fall {
        const char* zeile;
        std::optional<std::pair<uint64_t, uint64_t>> erwartet;
    };
    for (const Fall& f : {Fall{"123456789 5000 7\n", std::pair<uint64_t, uint64_t>{123456789, 5000}},
                          Fall{"1 2", std::pair<uint64_t, uint64_t>{1, 2}}, Fall{"123\n", std::nullopt},
                          Fall{"1  2 3\n", std::nullopt}, Fall{"1 x 3\n", std::nullopt}, Fall{"", std::nullopt}}) {
        SCOPED_TRACE(f.zeile);
        const auto z = schedstat_lesen(f.zeile);
        ASSERT_EQ(z.has_value(), f.erwartet.has_value());
        if (z) {
            EXPECT_EQ(std::make_pair(z->rechnen_ns, z->warten_ns), *f.erwartet);
        }
    }
}

TEST(Fadenlaufzeit, ZustandLaeuftAusDerStatzeile) {
    struct Fall {
        const char* zeile;
        std::optional<bool> erwartet;
    };
    for (const Fall& f : {Fall{"12 (vx-enc) R 1 2 3", true}, Fall{"12 (vx-enc) S 1 2 3", false},
                          Fall{"12 (a) b) R 1", true}, Fall{"12 (x) D 0", false}, Fall{"12 (x)", std::nullopt},
                          Fall{"12 (x)  R", std::nullopt}, Fall{"kein Name", std::nullopt}}) {
        SCOPED_TRACE(f.zeile);
        EXPECT_EQ(stat_laeuft_lesen(f.zeile), f.erwartet);
    }
}

// A thread that is ready to run but shares its one processor with another
// busy thread waits for it, and that time is counted; a thread asleep on a
// condition gathers no such waiting.
TEST(Fadenlaufzeit, WartenAufDenProzessorWirdGezaehlt) {
    cpu_set_t erlaubt;
    ASSERT_EQ(sched_getaffinity(0, sizeof erlaubt, &erlaubt), 0);
    int kern = 0;
    while (kern < CPU_SETSIZE && !CPU_ISSET(kern, &erlaubt)) ++kern;
    ASSERT_LT(kern, CPU_SETSIZE);
    std::atomic<bool> ende{false};
    auto drehen = [&](const char* name) {
        pthread_setname_np(pthread_self(), name);
        cpu_set_t einer;
        CPU_ZERO(&einer);
        CPU_SET(kern, &einer);
        pthread_setaffinity_np(pthread_self(), sizeof einer, &einer);
        while (!ende.load()) {
        }
    };
    const Fadenzeiten vorher = faeden_zeiten_ns({"vx-test-wartet"});
    std::thread a(drehen, "vx-test-wartet"), b(drehen, "vx-test-andere");
    // On a busy machine the processor is shared with more than the other
    // thread, so the pair runs until the first has computed its share.
    Fadenzeiten mitten = vorher;
    const auto frist = Uhr::now() + 60s;
    do {
        std::this_thread::sleep_for(50ms);
        mitten = faeden_zeiten_ns({"vx-test-wartet"});
    } while (mitten.rechnen_ns - vorher.rechnen_ns < 200'000'000u && Uhr::now() < frist);
    ende.store(true);
    a.join();
    b.join();
    // Two busy threads on one processor: each waits about half the time.
    EXPECT_GE(mitten.warten_ns - vorher.warten_ns, 100'000'000u);
    EXPECT_GE(mitten.rechnen_ns - vorher.rechnen_ns, 50'000'000u);

    std::mutex m;
    std::condition_variable cv;
    bool los = false, bereit = false;
    std::thread schlaeft([&] {
        pthread_setname_np(pthread_self(), "vx-test-schlaeft");
        std::unique_lock l(m);
        bereit = true;
        cv.notify_all();
        cv.wait(l, [&] { return los; });
    });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return bereit; });
    }
    std::this_thread::sleep_for(50ms);
    const Fadenzeiten davor = faeden_zeiten_ns({"vx-test-schlaeft"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(faeden_zeiten_ns({"vx-test-schlaeft"}).warten_ns, davor.warten_ns);
    {
        std::lock_guard l(m);
        los = true;
    }
    cv.notify_all();
    schlaeft.join();
}

}  // namespace
}  // namespace vx
