// A private message bus and a small stand-in of the power services on it:
// logind's inhibitor calls (Inhibit hands out one end of a pipe and the
// entry lasts until every copy of it is closed; ListInhibitors) and the
// session's screen-saver inhibit (Inhibit/UnInhibit, dropped with the
// caller's connection). Both also keep a lock state: the screen saver's
// GetActive, its ActiveChanged signal and Lock; logind's session of any
// caller (GetSessionByPID, its Id and LockedHint with the change signal)
// and LockSession. Beside them, the desktop portal's OpenURI keeps the
// addresses it is handed. The stand-in serves on a thread of its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/werkzeug/testhilfe.h"

namespace vx::test {

// A dbus-daemon of this test alone, listening on a socket in a private
// folder; stopped and waited for on drop.
class Privatbus {
public:
    Privatbus();
    ~Privatbus();
    Privatbus(const Privatbus&) = delete;
    Privatbus& operator=(const Privatbus&) = delete;
    const std::string& adresse() const { return adresse_; }

private:
    TempOrdner ordner_;
    std::string adresse_;
    pid_t pid_ = -1;
};

struct Ruhedienste {
    bool logind = false;
    bool logind_lehnt_ab = false;  // logind answers Inhibit with AccessDenied
    bool schoner = false;          // org.freedesktop.ScreenSaver
    // logind lists every inhibitor under this kind instead of the one asked
    // for (a service that took another lock than the caller wanted).
    const char* logind_listet_als = nullptr;
    bool portal = false;            // the desktop portal's OpenURI
    bool portal_lehnt_ab = false;   // it answers every call with NotAllowed
    // Runs on the stand-in's thread when logind's Inhibit comes, before
    // the answer: the caller waits for it as for a slow service.
    std::function<void()> vor_der_sperre = {};
};

enum class Sperrdienst : uint8_t { Logind, Schoner };

struct Attrappensperre {
    Sperrdienst dienst = Sperrdienst::Logind;
    std::string was, wer, grund, modus;  // the screen saver knows wer and grund only
    uint32_t pid = 0;
};

class Ruhedienstattrappe {
public:
    // Serves the chosen services on the bus; returns once the names are
    // taken (throws when that fails).
    Ruhedienstattrappe(const std::string& adresse, Ruhedienste dienste);
    ~Ruhedienstattrappe();
    Ruhedienstattrappe(const Ruhedienstattrappe&) = delete;
    Ruhedienstattrappe& operator=(const Ruhedienstattrappe&) = delete;

    std::vector<Attrappensperre> sperren();
    // The lock state each service reports; a change is signalled as the
    // service does.
    void schoner_aktiv_setzen(bool aktiv);
    void sitzung_gesperrt_setzen(bool gesperrt);
    // The lock requests answered so far: "Lock" (screen saver) or
    // "LockSession <id>" (logind).
    std::vector<std::string> sperrbefehle();
    // The addresses handed to the portal's OpenURI so far, in order.
    std::vector<std::string> geoeffnet();
    // Inhibit calls answered with an inhibitor so far.
    size_t genommen();
    // Waits until the held inhibitors satisfy `bedingung`.
    bool warten_bis(const std::function<bool(const std::vector<Attrappensperre>&)>& bedingung,
                    std::chrono::milliseconds frist = std::chrono::seconds(10));

    // The callbacks of the bus reach the private members through this.
    struct Rueckrufe;

private:
    struct Eintrag {
        Attrappensperre sicht;
        int rohr = -1;  // logind: the kept read end
        uint32_t cookie = 0;  // screen saver
        std::string absender;
    };
    void laufen();
    void aufraeumen();
    // Runs on the stand-in's thread, the only one that touches the bus.
    void auf_faden(std::function<void(void*)> auftrag);

    std::mutex sperre_;
    std::vector<Eintrag> eintraege_;
    uint32_t naechster_cookie_ = 1;
    size_t genommen_ = 0;
    bool schoner_aktiv_ = false;
    bool sitzung_gesperrt_ = false;
    std::vector<std::string> sperrbefehle_;
    std::vector<std::string> geoeffnet_;
    std::vector<std::function<void(void*)>> auftraege_;
    Ruhedienste dienste_;
    void* bus_ = nullptr;  // sd_bus, used by the thread only once it runs
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

}  // namespace vx::test
