// Serial work queues, timers and semaphores for the host engine.
//
// A `Schlange` runs its work one item at a time, in the order submitted, on
// one thread of its own. The main queue has no thread: its owner (the window
// loop, or a run loop in the capture tool) drains it on the main thread.
// Timers and delayed work are kept by the queue they run on and fire on
// the steady clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vx::dispatch {

using Arbeit = std::function<void()>;
using Uhr = std::chrono::steady_clock;
using Dauer = std::chrono::nanoseconds;

struct Kern;

class Schlange {
public:
    // A serial queue on a thread of its own. The thread is named after the
    // label without the common "local.vexandrial." part, cut to 15 bytes.
    explicit Schlange(std::string label);
    // Runs the items already submitted, then ends the thread. Pending delayed
    // work and timers of this queue are dropped.
    ~Schlange();
    Schlange(const Schlange&) = delete;
    Schlange& operator=(const Schlange&) = delete;

    const std::string& label() const;

    // Queues work and returns at once.
    void asynchron(Arbeit arbeit);
    // Runs work on the queue and returns when it has run. Called from the
    // queue itself (inside one of its items) it runs at once, instead of
    // waiting for itself for ever.
    void synchron(const Arbeit& arbeit);
    // Queues work once `verzoegerung` has passed.
    void nach(Dauer verzoegerung, Arbeit arbeit);
    // True while the calling thread runs an item of this queue (for the main
    // queue also on the main thread).
    bool auf_dieser_schlange() const;

    // The thread name a label gives (for tests and logs).
    static std::string thread_name(const std::string& label);

private:
    friend class Zeitgeber;
    friend Schlange& hauptschlange();
    friend Kern& hauptkern();
    struct OhneThread {};
    Schlange(std::string label, OhneThread);

    std::shared_ptr<Kern> kern_;
    std::thread thread_;
};

// The main queue: drained by its owner, never by a thread of its own.
Schlange& hauptschlange();

// Runs the main queue's items that were ready when the call began (due
// timers and delayed work included) and returns how many ran. Items
// submitted meanwhile wait for the next call, so a busy producer cannot
// starve the caller's loop.
size_t hauptschlange_abarbeiten();
// Waits at most `hoechstens` for main-queue work to become ready, then
// drains what is ready. For a run loop that has nothing else to wait on.
size_t hauptschlange_warten_und_abarbeiten(Dauer hoechstens);
// When the next timer or delayed item of the main queue is due, if any.
std::optional<Uhr::time_point> hauptschlange_naechste_frist();
// Called (from any thread, without locks held) whenever the main queue gets
// new ready work or an earlier deadline, so the owner's loop wakes up.
void hauptschlange_wecker_setzen(std::function<void()> wecker);

// True on the process's main thread.
bool ist_hauptthread();

// Runs work on a detached thread of its own (the "global queue" for rare
// jobs such as quitting, whose caller may stop waiting).
void im_hintergrund(Arbeit arbeit);

// A repeating or one-shot timer on a queue. The handler runs on the queue.
// After `abbrechen` returns no further firing begins; a firing that already
// runs on another thread may still finish. Destroying the timer cancels it.
class Zeitgeber {
public:
    Zeitgeber(Schlange& schlange, Arbeit handler);
    ~Zeitgeber();
    Zeitgeber(const Zeitgeber&) = delete;
    Zeitgeber& operator=(const Zeitgeber&) = delete;

    // First firing after `erste`, then every `intervall` (zero: once only).
    // `spielraum` is how late a firing may come; firings are never early.
    // Starting again replaces the previous schedule.
    void starten(Dauer erste, Dauer intervall, Dauer spielraum);
    void abbrechen();
    bool laeuft() const;

    struct Zustand;

private:
    std::shared_ptr<Kern> kern_;
    std::shared_ptr<Zustand> zustand_;
};

// A counting semaphore.
class Semaphor {
public:
    explicit Semaphor(long anfang = 0) : wert_(anfang) {}
    void signalisieren();
    void warten();
    // False when the time ran out before a signal came.
    bool warten(Dauer hoechstens);

private:
    std::mutex m_;
    std::condition_variable cv_;
    long wert_;
};

}  // namespace vx::dispatch
