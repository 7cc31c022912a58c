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

// Holds the calling thread under another name while it lives and gives
// it its own back at the end; threads it starts meanwhile inherit the name.
class Fadenname {
public:
    explicit Fadenname(const char* name);
    ~Fadenname();
    Fadenname(const Fadenname&) = delete;
    Fadenname& operator=(const Fadenname&) = delete;
    // False when the old name could not be read; the name was then kept.
    bool gemerkt() const { return gemerkt_; }

private:
    char alt_[16] = {};
    bool gemerkt_ = false;
};

// Holds the calling thread under the pool's name while it runs a parallel
// loop, and sets the pool up. A worker the pool launches from inside the
// loop takes the name of the thread that launches it, and may never enter
// the loop (under load the pool starts fresh workers while others are on
// their way to sleep), so it must inherit the pool's name.
class Poolname {
public:
    Poolname();

private:
    Fadenname name_;
};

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
    const Poolname name;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, band),
                      [&](const tbb::blocked_range<uint32_t>& r) { f(r.begin(), r.end()); });
}

// Rows of a memory-bound pass, f(y) for each: one core alone does not reach
// the memory's speed, so large passes go out in bands of 32 rows. Passes
// that write less than 2 MiB stay on the calling thread: waking the pool
// costs about as much, and its workers then spin on cores a codec's own
// threads need next.
template <typename F>
void zeilen_verteilen(uint32_t zeilen, size_t bytes_je_zeile, F&& zeile) {
    constexpr uint32_t BAND = 32;
    constexpr size_t KLEIN = size_t(2) << 20;
    auto band = [&](uint32_t von, uint32_t bis) {
        for (uint32_t y = von; y < bis; ++y) zeile(y);
    };
    if (size_t(zeilen) * bytes_je_zeile < KLEIN) {
        band(0, zeilen);
        return;
    }
    in_baendern(zeilen, BAND, band);
}

}  // namespace vx::plattform
