/*
 * Runs work serially for each queue around a shared core, the `Kern`, which holds a ready list and
 * a time-ordered map of deadlines under one mutex. Submitted work goes straight to the ready list,
 * while delayed work and timers wait in the map until a drain finds them due. A queue with a
 * thread is drained by `laufen`, the main queue by whoever calls the `hauptschlange_` functions.
 * Items run with the mutex released, so they may submit, start or cancel freely. Timers carry a
 * generation number that makes outdated firings fall away.
 */
#include "plattform/dispatch.h"

#include <deque>
#include <map>
#include <utility>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vx::dispatch {

namespace {

// One unit of work: plain work, or the firing of a timer of a given
// generation (a cancelled or restarted timer has moved on to another).
struct Posten {
    Arbeit arbeit;
    std::shared_ptr<Zeitgeber::Zustand> zeitgeber;
    uint64_t generation = 0;
};

using Termine = std::multimap<Uhr::time_point, Posten>;

}  // namespace

struct Zeitgeber::Zustand {
    explicit Zustand(Arbeit h) : handler(std::move(h)) {}
    const Arbeit handler;
    // Guarded by the queue's lock.
    bool aktiv = false;
    uint64_t generation = 0;
    Dauer intervall{};
    Dauer spielraum{};
    // Valid only while `aktiv` is true. Once the entry has left the map the iterator is dead, so
    // code that erases through it must check `aktiv` first.
    Termine::iterator termin;
};

// The queue object, its thread and its timers share ownership, so the core outlives a queue that
// is dropped from inside its own work or before its timers.
struct Kern {
    Kern(std::string l, bool haupt) : label(std::move(l)), ist_haupt(haupt) {}

    const std::string label;
    const bool ist_haupt;

    std::mutex m;
    std::condition_variable cv;
    std::deque<Posten> bereit;
    Termine termine;
    bool zu = false;       // no thread will wait for new work any more
    bool beendet = false;  // the thread has left; nothing runs any more
    std::function<void()> wecker;

    // Moves what is due into the ready list; re-arms repeating timers on
    // their own grid, so a late firing does not shift the later ones.
    void faellige_einreihen(Uhr::time_point jetzt) {
        // The caller holds the lock. Entries with equal deadlines leave in the order they were
        // added, because a multimap keeps that order.
        while (!termine.empty() && termine.begin()->first <= jetzt) {
            auto it = termine.begin();
            Uhr::time_point faellig = it->first;
            Posten p = std::move(it->second);
            termine.erase(it);
            if (auto& z = p.zeitgeber) {
                if (z->intervall > Dauer::zero()) {
                    // Whole intervals missed are skipped and give one firing, not several. Due at
                    // 100 ms with a 10 ms interval and reached at 135 ms, `verpasst` is 3 and the
                    // next deadline is 100 + 4 * 10 = 140 ms.
                    auto verpasst = (jetzt - faellig) / z->intervall;
                    z->termin = termine.emplace(faellig + (verpasst + 1) * z->intervall,
                                                Posten{{}, z, z->generation});
                } else {
                    // A one-shot timer has no entry in the map any more, so a later start or
                    // cancel must not erase through `termin`. Its generation stays the same, which
                    // lets the firing queued below still run.
                    z->aktiv = false;
                }
            }
            bereit.push_back(std::move(p));
        }
    }

    // Runs one item without the lock held; the lock is held again after.
    void ausfuehren(std::unique_lock<std::mutex>& l, Posten p);

    // Returns false only once the worker has left. While a closing queue still empties its ready
    // list, new work is accepted and run.
    bool einreihen(Posten p) {
        std::function<void()> weck;
        {
            std::lock_guard l(m);
            if (beendet) return false;
            bereit.push_back(std::move(p));
            // Copied under the lock but called after it is released, since the callback may itself
            // ask this queue for its next deadline.
            if (ist_haupt) weck = wecker;
        }
        cv.notify_all();
        if (weck) weck();
        return true;
    }

    // Needs the lock held and releases it for a moment to wake the waiter, so callers must finish
    // their changes to shared state before the call. A wake-up is needed only when the new
    // deadline comes before all others, because a waiter already sleeps no longer than the
    // earliest one.
    void termin_setzen(Uhr::time_point wann, Posten p, std::unique_lock<std::mutex>& l,
                       Zeitgeber::Zustand* z) {
        bool frueher = termine.empty() || wann < termine.begin()->first;
        auto it = termine.emplace(wann, std::move(p));
        if (z) z->termin = it;
        std::function<void()> weck = (frueher && ist_haupt) ? wecker : nullptr;
        l.unlock();
        if (frueher) cv.notify_all();
        if (weck) weck();
        l.lock();
    }

    // The worker of a queue with a thread: until closed and empty.
    void laufen() {
        std::unique_lock l(m);
        for (;;) {
            faellige_einreihen(Uhr::now());
            if (!bereit.empty()) {
                Posten p = std::move(bereit.front());
                bereit.pop_front();
                ausfuehren(l, std::move(p));
                continue;
            }
            // Checked only when nothing is ready, so items already submitted still run after
            // closing, while deadlines not yet due are left behind.
            if (zu) break;
            if (termine.empty()) {
                cv.wait(l);
            } else {
                const Uhr::time_point bis = termine.begin()->first;  // the entry may go while we wait
                cv.wait_until(l, bis);
            }
        }
        // Set under the same lock as the last look at `bereit`, so no item can slip in after that
        // look and be accepted without ever running.
        beendet = true;
    }

    size_t abarbeiten() {
        std::unique_lock l(m);
        faellige_einreihen(Uhr::now());
        // The count is fixed before anything runs. The second loop condition covers an item that
        // drains the queue itself and leaves fewer behind.
        size_t anzahl = bereit.size();
        size_t gelaufen = 0;
        while (gelaufen < anzahl && !bereit.empty()) {
            Posten p = std::move(bereit.front());
            bereit.pop_front();
            ausfuehren(l, std::move(p));
            ++gelaufen;
        }
        return gelaufen;
    }
};

namespace {

// The core whose item this thread is running, or null outside of any item. `synchron` relies on it
// to notice that it would wait for itself.
thread_local const Kern* aktueller_kern = nullptr;

// Restores the earlier value instead of null, so that an item which drains another queue on the
// same thread still counts as running on its own queue afterwards.
class AktuellerKern {
public:
    explicit AktuellerKern(const Kern* k) : vorher_(aktueller_kern) { aktueller_kern = k; }
    ~AktuellerKern() { aktueller_kern = vorher_; }
    AktuellerKern(const AktuellerKern&) = delete;
    AktuellerKern& operator=(const AktuellerKern&) = delete;

private:
    const Kern* vorher_;
};

}  // namespace

void Kern::ausfuehren(std::unique_lock<std::mutex>& l, Posten p) {
    // Compared while the lock is held. A timer restarted or cancelled after its firing reached the
    // ready list has a higher generation, and the firing is dropped.
    if (p.zeitgeber && p.zeitgeber->generation != p.generation) return;
    l.unlock();
    {
        AktuellerKern markiert(this);
        if (p.zeitgeber)
            p.zeitgeber->handler();
        else if (p.arbeit)
            p.arbeit();
        // Captured state goes while still unlocked: its destructors may
        // submit to this queue again.
        p = Posten{};
    }
    l.lock();
}

std::string Schlange::thread_name(const std::string& label) {
    constexpr std::string_view gemeinsam = "local.vexandrial.";
    std::string name = label;
    if (name.size() > gemeinsam.size() && name.compare(0, gemeinsam.size(), gemeinsam) == 0)
        name.erase(0, gemeinsam.size());
    // Linux takes at most 15 bytes plus the terminating zero and rejects longer names. `name[n]`
    // is the first byte cut off: if a two-byte character fills bytes 14 and 15, byte 15 is a
    // continuation byte, so n drops to 14 and the whole character goes.
    if (name.size() > 15) {
        size_t n = 15;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // whole characters
        name.resize(n);
    }
    return name;
}

Schlange::Schlange(std::string label) : kern_(std::make_shared<Kern>(std::move(label), false)) {
    thread_ = std::thread([k = kern_, name = thread_name(kern_->label)] {
        pthread_setname_np(pthread_self(), name.c_str());
        k->laufen();
    });
}

Schlange::Schlange(std::string label, OhneThread) : kern_(std::make_shared<Kern>(std::move(label), true)) {}

Schlange::~Schlange() {
    {
        // Taking the lock keeps the worker from checking `zu`, missing the notification and then
        // going to sleep.
        std::lock_guard l(kern_->m);
        kern_->zu = true;
    }
    kern_->cv.notify_all();
    if (!thread_.joinable()) return;
    // The last owner may drop the queue from inside its own work.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

const std::string& Schlange::label() const { return kern_->label; }

void Schlange::asynchron(Arbeit arbeit) { kern_->einreihen(Posten{std::move(arbeit), nullptr, 0}); }

// The work and the locals are captured by reference, which holds because this call does not return
// before the item has run. If the queue has already ended, it returns without running the work.
void Schlange::synchron(const Arbeit& arbeit) {
    if (auf_dieser_schlange()) {
        arbeit();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool fertig = false;
    bool eingereiht = kern_->einreihen(Posten{[&] {
        arbeit();
        // Notified under the lock, so the waiting caller cannot return and destroy `cv` while it
        // is still in use here.
        std::lock_guard l(m);
        fertig = true;
        cv.notify_all();
    }, nullptr, 0});
    if (!eingereiht) return;
    std::unique_lock l(m);
    cv.wait(l, [&] { return fertig; });
}

void Schlange::nach(Dauer verzoegerung, Arbeit arbeit) {
    if (verzoegerung <= Dauer::zero()) {
        asynchron(std::move(arbeit));
        return;
    }
    std::unique_lock l(kern_->m);
    if (kern_->beendet) return;
    kern_->termin_setzen(Uhr::now() + verzoegerung, Posten{std::move(arbeit), nullptr, 0}, l, nullptr);
}

bool Schlange::auf_dieser_schlange() const {
    return aktueller_kern == kern_.get() || (kern_->ist_haupt && ist_hauptthread());
}

Schlange& hauptschlange() {
    // Never destroyed: detached threads may still submit while the process exits.
    static Schlange* haupt = new Schlange("main", Schlange::OhneThread{});
    return *haupt;
}

Kern& hauptkern() { return *hauptschlange().kern_; }

size_t hauptschlange_abarbeiten() { return hauptkern().abarbeiten(); }

// Sleeps until the earlier of the time limit and the next deadline, and looks again after every
// wake-up, so a spurious one does no harm. The inner block ends before the drain because
// `abarbeiten` takes the same non-recursive mutex.
size_t hauptschlange_warten_und_abarbeiten(Dauer hoechstens) {
    Kern& k = hauptkern();
    {
        std::unique_lock l(k.m);
        const auto ende = Uhr::now() + hoechstens;
        for (;;) {
            auto jetzt = Uhr::now();
            k.faellige_einreihen(jetzt);
            if (!k.bereit.empty() || jetzt >= ende) break;
            auto bis = ende;
            if (!k.termine.empty() && k.termine.begin()->first < bis) bis = k.termine.begin()->first;
            k.cv.wait_until(l, bis);
        }
    }
    return k.abarbeiten();
}

std::optional<Uhr::time_point> hauptschlange_naechste_frist() {
    Kern& k = hauptkern();
    std::lock_guard l(k.m);
    if (!k.bereit.empty()) return Uhr::now();
    if (k.termine.empty()) return std::nullopt;
    return k.termine.begin()->first;
}

void hauptschlange_wecker_setzen(std::function<void()> wecker) {
    Kern& k = hauptkern();
    std::lock_guard l(k.m);
    k.wecker = std::move(wecker);
}

// On Linux the main thread's id equals the process id.
bool ist_hauptthread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void im_hintergrund(Arbeit arbeit) { std::thread(std::move(arbeit)).detach(); }

Zeitgeber::Zeitgeber(Schlange& schlange, Arbeit handler)
    : kern_(schlange.kern_), zustand_(std::make_shared<Zustand>(std::move(handler))) {}

Zeitgeber::~Zeitgeber() { abbrechen(); }

void Zeitgeber::starten(Dauer erste, Dauer intervall, Dauer spielraum) {
    std::unique_lock l(kern_->m);
    Zustand& z = *zustand_;
    // An active timer has exactly one entry in the map. It goes first, and the raised generation
    // also disposes of a firing that has already moved to the ready list.
    if (z.aktiv) kern_->termine.erase(z.termin);
    ++z.generation;
    z.aktiv = true;
    z.intervall = std::max(intervall, Dauer::zero());
    z.spielraum = std::max(spielraum, Dauer::zero());
    kern_->termin_setzen(Uhr::now() + std::max(erste, Dauer::zero()), Posten{{}, zustand_, z.generation}, l, &z);
}

void Zeitgeber::abbrechen() {
    std::lock_guard l(kern_->m);
    Zustand& z = *zustand_;
    if (z.aktiv) kern_->termine.erase(z.termin);
    z.aktiv = false;
    ++z.generation;  // a firing already in the ready list is dropped too
}

bool Zeitgeber::laeuft() const {
    std::lock_guard l(kern_->m);
    return zustand_->aktiv;
}

void Semaphor::signalisieren() {
    // Notified under the lock: a waiter may destroy the semaphore as soon
    // as it has returned.
    std::lock_guard l(m_);
    ++wert_;
    cv_.notify_one();
}

void Semaphor::warten() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return wert_ > 0; });
    --wert_;
}

bool Semaphor::warten(Dauer hoechstens) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, hoechstens, [this] { return wert_ > 0; })) return false;
    --wert_;
    return true;
}

}  // namespace vx::dispatch
