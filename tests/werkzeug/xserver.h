// A private X server for tests and a child process that lives beside the
// test: Xvfb on a display number of its own (reported once it accepts
// connections; by default no reset when its last client leaves), stopped
// and waited for at the end; and a background child whose standard input
// is a pipe, so that closing it asks the child to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::test {

// A display number no X server on this machine uses, held until the object
// ends. A server that picks its own number only sees the abstract socket
// names of its network namespace, while /tmp (the socket paths, the keymaps
// it compiles there) is shared: two tests in different namespaces took the
// same number, and one server failed to compile its keymap. Numbers are
// held through a lock on one byte each of a shared file, so every test
// process on the machine sees them.
class Anzeigenummer {
public:
    // Well above the numbers a desktop or a server picking its own number takes.
    static constexpr int ERSTE = 100;

    Anzeigenummer() = default;
    // The first free number from `ab` on; throws std::runtime_error when
    // there is none below 1000.
    explicit Anzeigenummer(int ab);

    int wert() const { return nummer_; }

private:
    Fd sperre_;  // its byte locks go with it
    int nummer_ = -1;
};

// The number a server started with "-displayfd" writes to `fd` once it
// accepts connections; empty when it ended first or `frist` ran out.
std::string anzeige_abwarten(int fd, std::chrono::milliseconds frist);

class Xvfb {
public:
    // Whether the server resets when its last client leaves (as it does
    // unless told -noreset).
    enum class Zuruecksetzen { Nie, OhneClients };

    // Throws std::runtime_error when the server does not come up within 90 s.
    // `zusatz`: further server arguments ("-extension", "MIT-SHM" turns one off).
    explicit Xvfb(int breite = 1280, int hoehe = 800, const std::vector<std::string>& zusatz = {},
                  Zuruecksetzen zuruecksetzen = Zuruecksetzen::Nie);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& anzeige() const { return anzeige_; }  // ":N"

private:
    // Starts the server on `nummer_`; false when it did not come up.
    bool starten(int breite, int hoehe, const std::vector<std::string>& zusatz, Zuruecksetzen zuruecksetzen,
                 std::chrono::steady_clock::time_point ende);

    Anzeigenummer nummer_;
    pid_t pid_ = -1;
    std::string anzeige_;
};

// A HOME with its own XDG_RUNTIME_DIR (both mode 0700), removed at the end.
class Heim {
public:
    Heim();
    const std::filesystem::path& heim() const { return heim_; }
    const std::filesystem::path& laufzeit() const { return laufzeit_; }
    std::filesystem::path daten() const { return heim_ / "daten" / "Vexandrial"; }
    // HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and MESA_SHADER_CACHE_DIR.
    std::map<std::string, std::string> umgebung() const;
    // Sets them for this process (before any thread reads them).
    void fuer_diesen_prozess() const;

private:
    TempOrdner ordner_;
    std::filesystem::path heim_;
    std::filesystem::path laufzeit_;
};

class Hintergrundkind {
public:
    // Starts the program with exactly `umgebung` (plus PATH and the
    // sanitizer settings); its output goes to the test's output. The child
    // gets SIGTERM when the thread that started it ends, so start it from a
    // thread that outlives it.
    Hintergrundkind(const std::string& programm, const std::vector<std::string>& argumente,
                    const std::map<std::string, std::string>& umgebung);
    ~Hintergrundkind();
    Hintergrundkind(const Hintergrundkind&) = delete;
    Hintergrundkind& operator=(const Hintergrundkind&) = delete;

    // Closes standard input, waits up to `frist`, then kills. The exit
    // status, or 128 + signal.
    int beenden(std::chrono::milliseconds frist = std::chrono::seconds(10));
    bool laeuft();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int eingabe_ = -1;
    int status_ = -1;
};

}  // namespace vx::test
