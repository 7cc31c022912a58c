// The data-parallel pool's workers all carry the pool's name once it is set
// up, whichever thread set it up and ran the first loop: none is left with
// the name of a thread that has ended.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "plattform/parallel.h"

namespace vx {
namespace {

// The pool's library is not instrumented for ThreadSanitizer: its hand-over
// between threads reads as races there, and these tests drive it directly.
#if defined(__SANITIZE_THREAD__)
#define OHNE_TSAN() GTEST_SKIP() << "der Vorrat ist fuer ThreadSanitizer nicht instrumentiert"
#else
#define OHNE_TSAN() (void)0
#endif

std::map<std::string, int> fadennamen() {
    std::map<std::string, int> namen;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(t.path() / "comm"), name);
        ++namen[name];
    }
    return namen;
}

// The thread that sets the pool up stays alive while the names are read:
// the pool lives as long as a thread that used it.
TEST(Parallel, JederArbeiterTraegtDenNamenDesVorrats) {
    OHNE_TSAN();
    const int n = tbb::this_task_arena::max_concurrency();
    if (n <= 1) GTEST_SKIP() << "ein Prozessor: der Vorrat hat keine Arbeiter";
    std::atomic<bool> gerechnet{false}, ende{false};
    std::thread sitzung([&] {
        pthread_setname_np(pthread_self(), "vx-sitzungstest");
        plattform::parallel_faeden_benennen();
        std::atomic<int> summe{0};
        tbb::parallel_for(0, 64, [&](int i) { summe += i; });
        gerechnet = true;
        while (!ende) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!gerechnet) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto namen = fadennamen();
    ende = true;
    sitzung.join();
    std::string alle;
    for (const auto& [name, zahl] : namen) alle += name + " x" + std::to_string(zahl) + ", ";
    EXPECT_EQ(namen.at("vx-sitzungstest"), 1) << alle;  // only the thread itself
    ASSERT_TRUE(namen.count(plattform::PARALLEL_FADENNAME)) << alle;
    EXPECT_EQ(namen.at(plattform::PARALLEL_FADENNAME), n - 1) << alle;
}

// A thread the pool launches from inside a loop inherits the name of the
// thread running the loop: during the loop that is the pool's name, after
// it the thread's own again.
TEST(Parallel, WasEineSchleifeStartetTraegtDenNamenDesVorrats) {
    OHNE_TSAN();
    std::string drinnen, gestartet, danach;
    std::thread sitzung([&] {
        pthread_setname_np(pthread_self(), "vx-sitzungstest");
        char name[16] = {};
        {
            const plattform::Poolname vorrat;
            pthread_getname_np(pthread_self(), name, sizeof name);
            drinnen = name;
            std::thread([&] {
                char n[16] = {};
                pthread_getname_np(pthread_self(), n, sizeof n);
                gestartet = n;
            }).join();
        }
        pthread_getname_np(pthread_self(), name, sizeof name);
        danach = name;
    });
    sitzung.join();
    EXPECT_EQ(drinnen, plattform::PARALLEL_FADENNAME);
    EXPECT_EQ(gestartet, plattform::PARALLEL_FADENNAME);
    EXPECT_EQ(danach, "vx-sitzungstest");
}

}  // namespace
}  // namespace vx
