#include "plattform/parallel.h"

#include <pthread.h>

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

}  // namespace

void parallel_faeden_benennen() {
    // Lives as long as the pool it watches: never destroyed. Volatile so
    // that the pointer is kept and the leak checker sees it reachable.
    static Benenner* volatile benenner = new Benenner;
    (void)benenner;
}

}  // namespace vx::plattform
