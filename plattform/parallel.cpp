#include "plattform/parallel.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

namespace vx::plattform {

namespace {

// Sees every thread that enters the default arena; workers that joined
// before it existed get their name when they next come for work.
class Benenner : public tbb::task_scheduler_observer {
public:
    Benenner() { observe(true); }
    void on_scheduler_entry(bool arbeiter) override {
        if (arbeiter) pthread_setname_np(pthread_self(), PARALLEL_FADENNAME);
    }
};

// A worker the pool starts for a loop that is over before it arrives never
// enters, and keeps the name of the thread that started it: a session's
// thread, whose name it then carries after the session has ended. So every
// worker is called in once, each held until all have come (or a while has
// passed), and the pool, which does not grow beyond that, is named whole.
void alle_arbeiter_holen() {
    const int n = tbb::this_task_arena::max_concurrency();
    if (n <= 1) return;
    std::atomic<int> angekommen{0};
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    tbb::parallel_for(
        0, n, 1,
        [&](int) {
            angekommen.fetch_add(1, std::memory_order_relaxed);
            while (angekommen.load(std::memory_order_relaxed) < n && std::chrono::steady_clock::now() < frist)
                std::this_thread::yield();
        },
        tbb::simple_partitioner());
}

}  // namespace

void parallel_faeden_benennen() {
    // Lives as long as the pool it watches: never destroyed. Volatile so
    // that the pointer is kept and the leak checker sees it reachable.
    static Benenner* volatile benenner = [] {
        auto* b = new Benenner;
        alle_arbeiter_holen();
        return b;
    }();
    (void)benenner;
}

Fadenname::Fadenname(const char* name) {
    gemerkt_ = pthread_getname_np(pthread_self(), alt_, sizeof alt_) == 0;
    if (gemerkt_) pthread_setname_np(pthread_self(), name);
}

Fadenname::~Fadenname() {
    if (gemerkt_) pthread_setname_np(pthread_self(), alt_);
}

Poolname::Poolname() : name_(PARALLEL_FADENNAME) { parallel_faeden_benennen(); }

}  // namespace vx::plattform
