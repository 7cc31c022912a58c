#include "tests/werkzeug/ruhedienst.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {

namespace {

// No service directories: a name nobody serves is unknown at once, never
// started on demand.
constexpr const char* BUSKONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@PFAD@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The header keeps the connection as void* and so needs no sd-bus include; this turns it back.
sd_bus* bus_von(void* p) { return static_cast<sd_bus*>(p); }

}  // namespace

// Writes the configuration, starts the daemon on it and returns once the socket takes connections,
// so a client may connect right after construction.
Privatbus::Privatbus() {
    const std::string sockel = (ordner_.pfad() / "bus").string();
    const std::string konfig = (ordner_.pfad() / "bus.conf").string();
    {
        std::string text = BUSKONFIG;
        text.replace(text.find("@PFAD@"), 6, sockel);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the daemon reads it.
        std::ofstream(konfig) << text;
    }
    adresse_ = "unix:path=" + sockel;
    // With --nofork the daemon stays in the process that was started instead of moving to a
    // background child, so pid_ is the one to signal and wait for.
    std::vector<std::string> texte{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + konfig};
    // Quiet: as root it warns on every start that it may not raise its file limit.
    pid_ = dienst_starten("/usr/bin/dbus-daemon", std::move(texte));
    if (!warten_bis([&] { return unix_nimmt_an(sockel); }, std::chrono::seconds(20)))
        throw std::runtime_error("dbus-daemon nimmt nach 20 s nichts an");
}

Privatbus::~Privatbus() {
    // A pid of 0 or -1 must not reach kill, which would signal the whole process group or every
    // process it may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated. The daemon is reaped before the member
    // ordner_ removes the folder with its socket.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

struct Ruhedienstattrappe::Rueckrufe {
    // Takes a logind lock: keeps the read end of a new pipe in the entry and hands the write end
    // to the caller. The entry then lasts until aufraeumen sees that no write end is open any
    // more.
    static int logind_inhibit(sd_bus_message* m, void* daten, sd_bus_error* fehler) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        const char *was = nullptr, *wer = nullptr, *grund = nullptr, *modus = nullptr;
        int r = sd_bus_message_read(m, "ssss", &was, &wer, &grund, &modus);
        if (r < 0) return r;
        if (a.dienste_.logind_lehnt_ab)
            return sd_bus_error_set(fehler, SD_BUS_ERROR_ACCESS_DENIED, "Die Attrappe lehnt jede Sperre ab");
        // Called without the mutex, so the hook may itself ask for sperren() or genommen(). A
        // refused call has returned already and does not reach it.
        if (a.dienste_.vor_der_sperre) a.dienste_.vor_der_sperre();
        int rohr[2];
        if (::pipe2(rohr, O_CLOEXEC) != 0) return -errno;
        Eintrag e;
        // The strings read from the message point into it, so the entry takes copies. absender_pid
        // asks the bus and is therefore called before the mutex is taken.
        e.sicht = {Sperrdienst::Logind, a.dienste_.logind_listet_als ? a.dienste_.logind_listet_als : was, wer,
                   grund, modus, absender_pid(m)};
        e.rohr = rohr[0];
        // Listed before the caller hears of it, as it is in the service.
        {
            std::lock_guard lock(a.sperre_);
            a.eintraege_.push_back(std::move(e));
            ++a.genommen_;
        }
        r = sd_bus_reply_method_return(m, "h", rohr[1]);  // sends a copy
        ::close(rohr[1]);
        return r < 0 ? r : 1;
    }

    // Answers with an array of the held logind entries. The first failure stays in r, and the
    // later steps are skipped until the reply is released at the end.
    static int logind_liste(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        sd_bus_message* antwort = nullptr;
        int r = sd_bus_message_new_method_return(m, &antwort);
        if (r < 0) return r;
        r = sd_bus_message_open_container(antwort, 'a', "(ssssuu)");
        {
            std::lock_guard lock(a.sperre_);
            for (const Eintrag& e : a.eintraege_) {
                if (r < 0 || e.sicht.dienst != Sperrdienst::Logind) continue;
                // The user id is that of this process for every entry; the pid is the one noted
                // when the lock was taken.
                r = sd_bus_message_append(antwort, "(ssssuu)", e.sicht.was.c_str(), e.sicht.wer.c_str(),
                                          e.sicht.grund.c_str(), e.sicht.modus.c_str(), uint32_t(::getuid()),
                                          e.sicht.pid);
            }
        }
        if (r >= 0) r = sd_bus_message_close_container(antwort);
        // Without a bus argument sd-bus takes the one the message belongs to. Sending keeps a
        // reference of its own, so the unref below is due on success and failure alike.
        if (r >= 0) r = sd_bus_send(nullptr, antwort, nullptr);
        sd_bus_message_unref(antwort);
        return r < 0 ? r : 1;
    }

    // Takes a screen-saver lock. No pipe is involved: the entry ends with UnInhibit for its cookie
    // or when the sender's connection leaves the bus.
    static int schoner_inhibit(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        const char *wer = nullptr, *grund = nullptr;
        const int r = sd_bus_message_read(m, "ss", &wer, &grund);
        if (r < 0) return r;
        Eintrag e;
        e.sicht = {Sperrdienst::Schoner, "", wer, grund, "", absender_pid(m)};
        // The unique bus name of the caller, which name_weg later compares with the name that
        // vanished.
        const char* absender = sd_bus_message_get_sender(m);
        e.absender = absender ? absender : "";
        uint32_t cookie = 0;
        {
            std::lock_guard lock(a.sperre_);
            // Cookies count up from 1 and are not reused after a release: two calls get 1 and 2,
            // and after UnInhibit(1) the next call gets 3.
            cookie = e.cookie = a.naechster_cookie_++;
            a.eintraege_.push_back(std::move(e));
            ++a.genommen_;
        }
        return sd_bus_reply_method_return(m, "u", cookie);
    }

    // Releases a lock by its cookie alone, whoever sends it. An unknown cookie, or one released
    // before, is answered with InvalidArgs.
    static int schoner_aufheben(sd_bus_message* m, void* daten, sd_bus_error* fehler) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        uint32_t cookie = 0;
        const int r = sd_bus_message_read(m, "u", &cookie);
        if (r < 0) return r;
        {
            std::lock_guard lock(a.sperre_);
            const auto it = std::find_if(a.eintraege_.begin(), a.eintraege_.end(), [&](const Eintrag& e) {
                return e.sicht.dienst == Sperrdienst::Schoner && e.cookie == cookie;
            });
            if (it == a.eintraege_.end())
                return sd_bus_error_set(fehler, SD_BUS_ERROR_INVALID_ARGS, "Unbekannte Kennung");
            a.eintraege_.erase(it);
        }
        return sd_bus_reply_method_return(m, "");
    }

    static int schoner_aktiv(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        std::lock_guard lock(a.sperre_);
        // A D-Bus boolean is passed to sd-bus as an int in the variable arguments, hence the cast
        // here and in the other boolean replies.
        return sd_bus_reply_method_return(m, "b", int(a.schoner_aktiv_));
    }

    static int uri_oeffnen(sd_bus_message* m, void* daten, sd_bus_error* fehler) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        const char *fenster = nullptr, *uri = nullptr;
        int r = sd_bus_message_read(m, "ss", &fenster, &uri);
        // The options must be skipped as a whole; they have no influence on the answer.
        if (r >= 0) r = sd_bus_message_skip(m, "a{sv}");
        if (r < 0) return r;
        {
            std::lock_guard lock(a.sperre_);
            // Noted before the refusal is decided, so a test also sees the addresses of calls
            // answered with NotAllowed.
            a.geoeffnet_.emplace_back(uri);
        }
        if (a.dienste_.portal_lehnt_ab)
            return sd_bus_error_set(fehler, "org.freedesktop.portal.Error.NotAllowed", "Die Attrappe oeffnet nichts");
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/1_1/t");
    }

    static int schoner_sperren(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        bool war = false;
        {
            std::lock_guard lock(a.sperre_);
            a.sperrbefehle_.emplace_back("Lock");
            // The old value tells whether this call changed anything. A second Lock is logged
            // again but sends no further signal.
            war = std::exchange(a.schoner_aktiv_, true);
        }
        if (!war)
            sd_bus_emit_signal(sd_bus_message_get_bus(m), SCHONER_PFAD, SCHONER, "ActiveChanged", "b", 1);
        return sd_bus_reply_method_return(m, "");
    }

    // Every caller lives in the one session.
    static int logind_sitzung(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "o", SITZUNG_PFAD);
    }

    static int logind_sperren(sd_bus_message* m, void* daten, sd_bus_error* fehler) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        const char* id = nullptr;
        const int r = sd_bus_message_read(m, "s", &id);
        if (r < 0) return r;
        // Only the one session exists; any other id is refused and leaves no trace in the log.
        if (std::string_view(id) != SITZUNG_ID)
            return sd_bus_error_set(fehler, "org.freedesktop.login1.NoSuchSession", "Keine solche Sitzung");
        bool war = false;
        {
            std::lock_guard lock(a.sperre_);
            a.sperrbefehle_.push_back(std::string("LockSession ") + id);
            war = std::exchange(a.sitzung_gesperrt_, true);
        }
        // The mutex must be free here: sd-bus fetches the new value through sitzung_eigenschaft,
        // which locks it again, and std::mutex is not recursive.
        if (!war)
            sd_bus_emit_properties_changed(sd_bus_message_get_bus(m), SITZUNG_PFAD, "org.freedesktop.login1.Session",
                                           "LockedHint", nullptr);
        return sd_bus_reply_method_return(m, "");
    }

    // Getter for both session properties, told apart by name; whatever is not Id is answered with
    // the lock flag.
    static int sitzung_eigenschaft(sd_bus*, const char*, const char*, const char* name, sd_bus_message* antwort,
                                   void* daten, sd_bus_error*) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        if (std::string_view(name) == "Id") return sd_bus_message_append(antwort, "s", SITZUNG_ID);
        std::lock_guard lock(a.sperre_);
        return sd_bus_message_append(antwort, "b", int(a.sitzung_gesperrt_));
    }

    static constexpr const char* SCHONER_PFAD = "/org/freedesktop/ScreenSaver";
    static constexpr const char* SCHONER = "org.freedesktop.ScreenSaver";
    // The last part is the session id in D-Bus path escaping: a leading digit is written as an
    // underscore and its hex code, so "1" becomes "_31". Change it together with SITZUNG_ID.
    static constexpr const char* SITZUNG_PFAD = "/org/freedesktop/login1/session/_31";
    static constexpr const char* SITZUNG_ID = "1";

    // A caller's connection went away: the screen saver forgets its cookies.
    static int name_weg(sd_bus_message* m, void* daten, sd_bus_error*) {
        auto& a = *static_cast<Ruhedienstattrappe*>(daten);
        const char *name = nullptr, *alt = nullptr, *neu = nullptr;
        // An empty new owner means the name is gone; a name that appears or changes hands is
        // ignored. When a caller known as ":1.7" disconnects, the message reads ":1.7", ":1.7", ""
        // and its entries go.
        if (sd_bus_message_read(m, "sss", &name, &alt, &neu) < 0 || !neu || *neu) return 0;
        std::lock_guard lock(a.sperre_);
        std::erase_if(a.eintraege_, [&](const Eintrag& e) {
            return e.sicht.dienst == Sperrdienst::Schoner && e.absender == name;
        });
        return 0;
    }

    // Process id of the message's sender as the bus knows it, or 0 when it cannot be found out.
    static uint32_t absender_pid(sd_bus_message* m) {
        sd_bus_creds* c = nullptr;
        pid_t pid = 0;
        if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_PID, &c) >= 0) {
            sd_bus_creds_get_pid(c, &pid);
            sd_bus_creds_unref(c);
        }
        return uint32_t(pid);
    }
};

namespace {

// sd-bus keeps a pointer to these tables instead of a copy, so they must live as long as the
// connection. The strings are the argument and result signatures and must match what the callbacks
// read and append. The unprivileged flag lets ordinary callers in without a privilege check.
const sd_bus_vtable LOGIND_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", Ruhedienstattrappe::Rueckrufe::logind_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", Ruhedienstattrappe::Rueckrufe::logind_liste,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", Ruhedienstattrappe::Rueckrufe::logind_sitzung, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LockSession", "s", "", Ruhedienstattrappe::Rueckrufe::logind_sperren, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable SITZUNG_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", Ruhedienstattrappe::Rueckrufe::sitzung_eigenschaft, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("LockedHint", "b", Ruhedienstattrappe::Rueckrufe::sitzung_eigenschaft, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

const sd_bus_vtable SCHONER_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", Ruhedienstattrappe::Rueckrufe::schoner_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", Ruhedienstattrappe::Rueckrufe::schoner_aufheben, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetActive", "", "b", Ruhedienstattrappe::Rueckrufe::schoner_aktiv, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Lock", "", "", Ruhedienstattrappe::Rueckrufe::schoner_sperren, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActiveChanged", "b", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable PORTAL_TABELLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenURI", "ssa{sv}", "o", Ruhedienstattrappe::Rueckrufe::uri_oeffnen, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

// Connects, registers the objects of the chosen services, and starts the thread as the last step,
// so nothing else uses the bus during the setup.
Ruhedienstattrappe::Ruhedienstattrappe(const std::string& adresse, Ruhedienste dienste) : dienste_(dienste) {
    sd_bus* bus = nullptr;
    // sd-bus returns negative errno values, hence -r for the text. The connection is closed here
    // because the destructor does not run when the constructor throws.
    const auto pruefen = [&](int r, const char* was) {
        if (r >= 0) return;
        sd_bus_flush_close_unref(bus);
        throw std::runtime_error(std::string("Ruhedienst-Attrappe: ") + was + ": " + std::strerror(-r));
    };
    pruefen(sd_bus_new(&bus), "sd_bus_new");
    pruefen(sd_bus_set_address(bus, adresse.c_str()), "Adresse");
    // As a bus client the connection introduces itself to the daemon and gets a unique name,
    // without which it could not own service names.
    pruefen(sd_bus_set_bus_client(bus, 1), "Client");
    pruefen(sd_bus_start(bus), "Verbinden");
    if (dienste_.logind) {
        pruefen(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         LOGIND_TABELLE, this),
                "logind-Objekt");
        pruefen(sd_bus_add_object_vtable(bus, nullptr, Rueckrufe::SITZUNG_PFAD, "org.freedesktop.login1.Session",
                                         SITZUNG_TABELLE, this),
                "logind-Sitzung");
        // Requested after the objects are in place, so a client that sees the name also finds
        // them. Without flags the request fails if another connection owns the name.
        pruefen(sd_bus_request_name(bus, "org.freedesktop.login1", 0), "logind-Name");
    }
    if (dienste_.schoner) {
        pruefen(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                         SCHONER_TABELLE, this),
                "Bildschirmschoner-Objekt");
        // Set up before the name is taken, so the departure of an early caller is not missed.
        pruefen(sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameOwnerChanged", Rueckrufe::name_weg, this),
                "NameOwnerChanged");
        pruefen(sd_bus_request_name(bus, "org.freedesktop.ScreenSaver", 0), "Bildschirmschoner-Name");
    }
    if (dienste_.portal) {
        pruefen(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop",
                                         "org.freedesktop.portal.OpenURI", PORTAL_TABELLE, this),
                "Portal-Objekt");
        pruefen(sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0), "Portal-Name");
    }
    // Must be set before the thread starts, since laufen reads it at once.
    bus_ = bus;
    faden_ = std::thread([this] { laufen(); });
}

// Joining first leaves the connection and the entries to this thread alone, which is why no mutex
// is needed. Pipes still held by clients are closed on this side.
Ruhedienstattrappe::~Ruhedienstattrappe() {
    halt_ = true;
    faden_.join();
    sd_bus_flush_close_unref(bus_von(bus_));
    for (const Eintrag& e : eintraege_)
        if (e.rohr >= 0) ::close(e.rohr);
}

// One turn runs the queued tasks, then one step of bus work. While there is bus work it goes
// straight round again; entries are cleared and the thread waits only when the bus is idle.
void Ruhedienstattrappe::laufen() {
    sd_bus* bus = bus_von(bus_);
    while (!halt_) {
        // Tasks are swapped out and run without the mutex, since a task may lead to a callback
        // that takes it.
        std::vector<std::function<void(void*)>> jetzt;
        {
            std::lock_guard lock(sperre_);
            jetzt.swap(auftraege_);
        }
        for (auto& f : jetzt) f(bus);
        const int r = sd_bus_process(bus, nullptr);
        if (r > 0) continue;
        aufraeumen();
        if (r < 0) {
            // After an error, such as a lost connection, the pause keeps the loop from spinning
            // until it is told to stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // The timeout is in microseconds, so 20 ms. Nothing wakes the wait early for a task, a
        // closed pipe or the stop flag, so on an idle bus each may take that long to be noticed.
        sd_bus_wait(bus, 20'000);
    }
}

// logind drops an entry when every copy of its pipe end is closed.
void Ruhedienstattrappe::aufraeumen() {
    std::lock_guard lock(sperre_);
    std::erase_if(eintraege_, [](const Eintrag& e) {
        if (e.rohr < 0) return false;
        pollfd p{e.rohr, POLLIN, 0};
        // poll returns at once with a timeout of 0 and reports a hang-up even though only POLLIN
        // was asked for. Data in the pipe alone does not end the lock.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR))) return false;
        ::close(e.rohr);
        return true;
    });
}

// Only queues the task, so the caller returns before it has run. Whatever the task captures must
// stay valid until then.
void Ruhedienstattrappe::auf_faden(std::function<void(void*)> auftrag) {
    std::lock_guard lock(sperre_);
    auftraege_.push_back(std::move(auftrag));
}

void Ruhedienstattrappe::schoner_aktiv_setzen(bool aktiv) {
    {
        std::lock_guard lock(sperre_);
        // Setting the value it already has sends no signal. The block ends the lock before
        // auf_faden, which takes the same mutex.
        if (std::exchange(schoner_aktiv_, aktiv) == aktiv) return;
    }
    auf_faden([aktiv](void* b) {
        sd_bus_emit_signal(bus_von(b), Rueckrufe::SCHONER_PFAD, Rueckrufe::SCHONER, "ActiveChanged", "b", int(aktiv));
    });
}

void Ruhedienstattrappe::sitzung_gesperrt_setzen(bool gesperrt) {
    {
        std::lock_guard lock(sperre_);
        if (std::exchange(sitzung_gesperrt_, gesperrt) == gesperrt) return;
    }
    // No value is captured: the getter reads the flag when the signal is sent, unlike the screen
    // saver's signal, which carries the value of its own change.
    auf_faden([](void* b) {
        sd_bus_emit_properties_changed(bus_von(b), Rueckrufe::SITZUNG_PFAD, "org.freedesktop.login1.Session",
                                       "LockedHint", nullptr);
    });
}

std::vector<std::string> Ruhedienstattrappe::sperrbefehle() {
    std::lock_guard lock(sperre_);
    return sperrbefehle_;
}

std::vector<std::string> Ruhedienstattrappe::geoeffnet() {
    std::lock_guard lock(sperre_);
    return geoeffnet_;
}

// Returns copies, so the caller can look at them while the thread goes on changing the list.
std::vector<Attrappensperre> Ruhedienstattrappe::sperren() {
    std::lock_guard lock(sperre_);
    std::vector<Attrappensperre> v;
    for (const Eintrag& e : eintraege_) v.push_back(e.sicht);
    return v;
}

size_t Ruhedienstattrappe::genommen() {
    std::lock_guard lock(sperre_);
    return genommen_;
}

bool Ruhedienstattrappe::warten_bis(const std::function<bool(const std::vector<Attrappensperre>&)>& bedingung,
                                    std::chrono::milliseconds frist) {
    return test::warten_bis([&] { return bedingung(sperren()); }, frist);
}

}  // namespace vx::test
