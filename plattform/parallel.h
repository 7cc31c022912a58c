// The data-parallel pool (oneTBB) keeps its worker threads for the life of
// the process, like the serial queues. Its workers carry one name, so that
// they can be told apart from threads a session starts and must end.
#pragma once

#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vx::plattform {

inline constexpr const char* PARALLEL_FADENNAME = "vx-parallel";

// Names the pool's workers from now on; the first call starts and names
// every worker the pool will have. Call before a parallel loop (cheap after
// the first call), never from inside one.
void parallel_faeden_benennen();

// Runs f(von, bis) over [0, n) in bands of about `band` units across the
// pool; fewer than four bands' worth stay on the calling thread. Under
// ThreadSanitizer every band runs on the calling thread: the pool's library
// is not instrumented, so its hand-over between threads would read as races.
template <typename F>
void in_baendern(uint32_t n, uint32_t band, F&& f) {
#if defined(__SANITIZE_THREAD__)
    const bool allein = true;
#else
    const bool allein = n < 4 * band;
#endif
    if (allein) {
        if (n > 0) f(uint32_t(0), n);
        return;
    }
    parallel_faeden_benennen();
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, band),
                      [&](const tbb::blocked_range<uint32_t>& r) { f(r.begin(), r.end()); });
}

}  // namespace vx::plattform
