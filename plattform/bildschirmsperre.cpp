/*
 * Reads, watches and triggers the session's screen lock through two D-Bus services, asking the
 * screen saver first and logind when that gives no result. One-off reads and lock requests open a
 * connection per service tried and close it again, while the watch keeps its connections on a
 * thread and dispatches signals in a poll loop. Reports go to the one observer held in
 * process-wide state under a mutex, copied out and called with the mutex released. The test switch
 * in the same state replaces the answer of a read and calls the observer on the caller's thread.
 */
#include "plattform/bildschirmsperre.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "plattform/busverbindung.h"

namespace vx::plattform {

namespace {

constexpr const char* QUELLE_SCHONER = "org.freedesktop.ScreenSaver.ActiveChanged";
constexpr const char* QUELLE_LOGIND = "logind LockedHint";

// The screen saver's answer to GetActive; none when it does not answer.
std::optional<bool> schoner_aktiv(sd_bus* bus) {
    Busfehler e;
    sd_bus_message* roh = nullptr;
    if (sd_bus_call_method(bus, SCHONER, SCHONER_PFAD, SCHONER, "GetActive", e.zeiger(), &roh, "") < 0) return std::nullopt;
    Nachricht antwort(roh);
    // sd-bus stores a D-Bus boolean as an int, so a bool here would be overrun.
    int aktiv = 0;
    if (sd_bus_message_read(roh, "b", &aktiv) < 0) return std::nullopt;
    return aktiv != 0;
}

// The object of this process' session at logind.
Ergebnis<std::string> logind_sitzung(sd_bus* bus) {
    Busfehler e;
    sd_bus_message* roh = nullptr;
    const int r = sd_bus_call_method(bus, LOGIND, LOGIND_PFAD, LOGIND_SCHNITT, "GetSessionByPID", e.zeiger(), &roh, "u",
                                     uint32_t(::getpid()));
    if (r < 0) return Fehler{"logind GetSessionByPID: " + e.text(r)};
    Nachricht antwort(roh);
    const char* pfad = nullptr;
    if (sd_bus_message_read(roh, "o", &pfad) < 0 || pfad == nullptr) return Fehler{"logind GetSessionByPID: keine Sitzung"};
    // The path points into the message, so it is copied before `antwort` releases it.
    return std::string(pfad);
}

std::optional<bool> logind_gesperrt(sd_bus* bus, const std::string& sitzung) {
    Busfehler e;
    int wert = 0;
    if (sd_bus_get_property_trivial(bus, LOGIND, sitzung.c_str(), LOGIND_SITZUNG, "LockedHint", e.zeiger(), 'b', &wert) < 0)
        return std::nullopt;
    return wert != 0;
}

std::optional<bool> logind_lesen(const Busorte& orte) {
    auto bus = bus_oeffnen(true, orte.system);
    if (!bus) return std::nullopt;
    auto sitzung = logind_sitzung(bus->get());
    if (!sitzung) return std::nullopt;
    return logind_gesperrt(bus->get(), *sitzung);
}

std::optional<bool> schoner_lesen(const Busorte& orte) {
    auto bus = bus_oeffnen(false, orte.sitzung);
    if (!bus) return std::nullopt;
    return schoner_aktiv(bus->get());
}

// Watches both services on a thread of its own until destroyed.
class Sperrwache {
public:
    using Meldung = std::function<void(bool, const char*)>;

    Sperrwache(Busorte orte, std::function<Meldung()> beobachter)
        : orte_(std::move(orte)), beobachter_(std::move(beobachter)) {
        stopp_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::promise<void> bereit;
        auto lauscht = bereit.get_future();
        faden_ = std::thread([this, &bereit] { laufen(bereit); });
        lauscht.wait();
    }
    ~Sperrwache() {
        const uint64_t eins = 1;
        // Makes the eventfd readable, which wakes a poll without time limit; the descriptor is
        // closed only after the join because the thread still polls it.
        if (stopp_ >= 0) (void)!::write(stopp_, &eins, sizeof eins);
        if (faden_.joinable()) faden_.join();
        if (stopp_ >= 0) ::close(stopp_);
    }
    Sperrwache(const Sperrwache&) = delete;
    Sperrwache& operator=(const Sperrwache&) = delete;

private:
    void melden(bool gesperrt, const char* quelle) {
        if (Meldung m = beobachter_()) m(gesperrt, quelle);
    }

    static int schoner_signal(sd_bus_message* m, void* selbst, sd_bus_error*) {
        int aktiv = 0;
        if (sd_bus_message_read(m, "b", &aktiv) < 0) return 0;
        auto* w = static_cast<Sperrwache*>(selbst);
        // From here on logind_signal() stays quiet, also when the screen saver had not answered at
        // the start, so one lock is not reported by both.
        w->schoner_da_ = true;
        w->melden(aktiv != 0, QUELLE_SCHONER);
        return 0;
    }

    // logind says a property changed, perhaps without its value: read
    // LockedHint again, and only while no screen saver speaks for the lock.
    static int logind_signal(sd_bus_message*, void* selbst, sd_bus_error*) {
        auto* w = static_cast<Sperrwache*>(selbst);
        if (w->schoner_da_ || !w->system_) return 0;
        if (auto g = logind_gesperrt(w->system_.get(), w->sitzung_)) w->melden(*g, QUELLE_LOGIND);
        return 0;
    }

    void einrichten() {
        if (auto b = bus_oeffnen(false, orte_.sitzung)) {
            sitzungsbus_ = std::move(*b);
            // Subscribed before GetActive is asked: a change between the two steps is then queued
            // as a signal instead of lost.
            sd_bus_match_signal(sitzungsbus_.get(), nullptr, nullptr, SCHONER_PFAD, SCHONER, "ActiveChanged",
                                schoner_signal, this);
            schoner_da_ = schoner_aktiv(sitzungsbus_.get()).has_value();
        }
        if (schoner_da_) return;
        auto b = bus_oeffnen(true, orte_.system);
        if (!b) return;
        auto sitzung = logind_sitzung(b->get());
        if (!sitzung) return;
        system_ = std::move(*b);
        sitzung_ = *sitzung;
        sd_bus_match_signal(system_.get(), nullptr, nullptr, sitzung_.c_str(), "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", logind_signal, this);
    }

    // One call handles one step and runs the callbacks. It must go on until nothing is left,
    // because messages sd-bus has already read in no longer make the descriptor readable and poll
    // would sleep on them.
    static void abarbeiten(sd_bus* b) {
        while (b && sd_bus_process(b, nullptr) > 0) {
        }
    }

    // Tells `bereit` once it listens, so that no change after the start is missed.
    void laufen(std::promise<void>& bereit) {
        ::pthread_setname_np(::pthread_self(), "vx-sperrwache");
        einrichten();
        bereit.set_value();
        for (;;) {
            abarbeiten(sitzungsbus_.get());
            abarbeiten(system_.get());
            // Slot 0 is the stop event, slots 1 and 2 the buses; poll skips a negative descriptor,
            // so a missing bus keeps its place and i + 1 still fits.
            pollfd p[3] = {{stopp_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
            sd_bus* busse[2] = {sitzungsbus_.get(), system_.get()};
            int frist = -1;
            for (int i = 0; i < 2; ++i) {
                if (!busse[i]) continue;
                p[i + 1].fd = sd_bus_get_fd(busse[i]);
                p[i + 1].events = short(sd_bus_get_events(busse[i]));
                uint64_t bis = 0;
                // A bus with its own deadline (a pending reply) is looked at again soon.
                if (sd_bus_get_timeout(busse[i], &bis) >= 0 && bis != UINT64_MAX) frist = 100;
            }
            if (::poll(p, 3, frist) < 0 && errno != EINTR) return;
            if (p[0].revents & POLLIN) return;
            // A bus that went away is not asked again.
            for (int i = 0; i < 2; ++i)
                if (p[i + 1].revents & (POLLHUP | POLLERR)) (i == 0 ? sitzungsbus_ : system_).reset();
        }
    }

    Busorte orte_;
    std::function<Meldung()> beobachter_;
    int stopp_ = -1;
    Bus sitzungsbus_, system_;
    std::string sitzung_;
    bool schoner_da_ = false;  // touched only on the thread
    std::thread faden_;
};

// `m` guards the other fields. `test` with an empty `test_lage` means "no session", which differs
// from `test` off; `wache` exists while an observer is set.
struct Zustand {
    std::mutex m;
    bool test = false;
    std::optional<Sitzungslage> test_lage;
    std::function<void(bool, const char*)> beobachter;
    std::unique_ptr<Sperrwache> wache;
};

// Never destroyed, so the watch thread can still take the mutex while the process runs its static
// destructors.
Zustand& zustand() {
    static Zustand* z = new Zustand;
    return *z;
}

bool gesperrt(const std::optional<Sitzungslage>& l) { return l && l->gesperrt; }

// Hands out a copy, so the caller runs it without holding the mutex, and an observer that calls
// sitzungslage_lesen() does not block itself.
std::function<void(bool, const char*)> beobachter_holen() {
    Zustand& z = zustand();
    std::lock_guard lock(z.m);
    return z.beobachter;
}

}  // namespace

std::optional<Sitzungslage> sitzungslage_lesen(const Busorte& orte) {
    {
        // Test mode answers before any bus is opened; the block ends the lock first, as a bus call
        // may wait up to 3 s.
        Zustand& z = zustand();
        std::lock_guard lock(z.m);
        if (z.test) return z.test_lage;
    }
    if (auto aktiv = schoner_lesen(orte)) return Sitzungslage{*aktiv, true};
    if (auto g = logind_lesen(orte)) return Sitzungslage{*g, true};
    return Sitzungslage{};
}

void sperre_beobachten(std::function<void(bool, const char*)> meldung, const Busorte& orte) {
    Zustand& z = zustand();
    std::unique_ptr<Sperrwache> alt;
    {
        std::lock_guard lock(z.m);
        // Taken before the move, which leaves `meldung` in an unspecified state.
        const bool an = static_cast<bool>(meldung);
        z.beobachter = std::move(meldung);
        // Built while `z.m` is held: the constructor waits for the thread, and that works because
        // the thread first fetches the observer after it has reported ready.
        if (an && !z.wache) z.wache = std::make_unique<Sperrwache>(orte, beobachter_holen);
        if (!an) alt = std::move(z.wache);
    }
    // Joined outside the lock: the thread may be reporting right now.
    alt.reset();
}

Status bildschirm_sperren(const Busorte& orte) {
    std::string schoner_fehler, logind_fehler;
    // Any failure here, a refusal too, leads on to logind; its text is kept for the joint error.
    if (auto bus = bus_oeffnen(false, orte.sitzung); !bus) {
        schoner_fehler = bus.fehler().text;
    } else {
        Busfehler e;
        const int r = sd_bus_call_method(bus->get(), SCHONER, SCHONER_PFAD, SCHONER, "Lock", e.zeiger(), nullptr, "");
        if (r >= 0) return erfolg();
        schoner_fehler = "Lock: " + e.text(r);
    }
    if (auto bus = bus_oeffnen(true, orte.system); !bus) {
        logind_fehler = bus.fehler().text;
    } else if (auto sitzung = logind_sitzung(bus->get()); !sitzung) {
        logind_fehler = sitzung.fehler().text;
    } else {
        Busfehler e;
        char* id = nullptr;
        // LockSession takes the session's Id, not its object path, so the Id is read first.
        int r = sd_bus_get_property_string(bus->get(), LOGIND, sitzung->c_str(), LOGIND_SITZUNG, "Id", e.zeiger(), &id);
        if (r < 0) {
            logind_fehler = "Sitzungs-Id: " + e.text(r);
        } else {
            const std::string kennung = id;
            std::free(id);
            Busfehler e2;
            r = sd_bus_call_method(bus->get(), LOGIND, LOGIND_PFAD, LOGIND_SCHNITT, "LockSession", e2.zeiger(), nullptr, "s",
                                   kennung.c_str());
            if (r >= 0) return erfolg();
            logind_fehler = "LockSession: " + e2.text(r);
        }
    }
    return Fehler{"Bildschirmschoner: " + schoner_fehler + "; logind: " + logind_fehler};
}

void sitzungslage_test_setzen(std::optional<Sitzungslage> lage) {
    Zustand& z = zustand();
    std::function<void(bool, const char*)> melden;
    bool jetzt;
    {
        std::lock_guard lock(z.m);
        // With the switch off the state before counts as unlocked. Off, then locked: false to
        // true, reported; then none: true to false, reported; then unlocked: no change, silent.
        bool vorher = z.test ? gesperrt(z.test_lage) : false;
        z.test = true;
        z.test_lage = lage;
        jetzt = gesperrt(lage);
        if (jetzt != vorher) melden = z.beobachter;
    }
    if (melden) melden(jetzt, "Test");
}

void sitzungslage_test_aus() {
    Zustand& z = zustand();
    std::function<void(bool, const char*)> melden;
    {
        std::lock_guard lock(z.m);
        // Leaving a locked test state reports an unlock, so the observer is not left with a lock
        // that only the test had set; otherwise nothing is sent.
        if (z.test && gesperrt(z.test_lage)) melden = z.beobachter;
        z.test = false;
        z.test_lage.reset();
    }
    if (melden) melden(false, "Test");
}

}  // namespace vx::plattform
