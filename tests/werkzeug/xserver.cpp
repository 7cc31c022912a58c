#include "tests/werkzeug/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/werkzeug/kindprozess.h"

namespace vx::test {

namespace {

// A generous start: on a two-core machine running the suite, the server
// and its keymap compiler share the cores with decoding tests and a
// software rasteriser, and twice took longer than half a minute.
constexpr auto START_FRIST = std::chrono::seconds(90);

int warten(pid_t pid, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= ende) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The server's socket path, and under the same name its abstract socket,
// as Xlib connects first. The abstract name belongs to this network
// namespace, while the path below /tmp is shared: a server that a test
// starts in a network of its own replaces that path, and removes it when
// it ends.
std::string sockelname(int nummer) { return "/tmp/.X11-unix/X" + std::to_string(nummer); }

bool nimmt_an(int nummer) { return unix_nimmt_an(sockelname(nummer), true); }

// Whether the lock file an X server on a fixed number writes names a
// process that still runs; one left by a killed server does not count.
bool sperrdatei_lebt(int nummer) {
    std::ifstream datei("/tmp/.X" + std::to_string(nummer) + "-lock");
    long pid = 0;
    if (!(datei >> pid) || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether an X server, ours or another's, has the number: a live lock
// file, or a socket that takes a connection at its path or under its
// abstract name.
bool belegt(int nummer) {
    return sperrdatei_lebt(nummer) || unix_nimmt_an(sockelname(nummer)) || nimmt_an(nummer);
}

}  // namespace

Anzeigenummer::Anzeigenummer(int ab) : sperre_(::open("/tmp/.vx-testanzeigen.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (sperre_.get() < 0)
        throw std::runtime_error(std::string("Sperrdatei der Anzeigenummern: ") + std::strerror(errno));
    for (int n = ab; n < 1000; ++n) {
        struct flock byte {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        byte.l_start = n;
        byte.l_len = 1;
        // Open-file-description locks: separate per object, also within one process.
        if (::fcntl(sperre_.get(), F_OFD_SETLK, &byte) != 0) continue;
        if (!belegt(n)) {
            nummer_ = n;
            return;
        }
        byte.l_type = F_UNLCK;
        ::fcntl(sperre_.get(), F_OFD_SETLK, &byte);
    }
    throw std::runtime_error("keine freie Anzeigenummer");
}

std::string anzeige_abwarten(int fd, std::chrono::milliseconds frist) {
    std::string gelesen;
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (gelesen.find('\n') == std::string::npos) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (rest.count() <= 0 || ::poll(&p, 1, static_cast<int>(rest.count())) <= 0) return {};
        char puffer[32];
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n <= 0) return {};
        gelesen.append(puffer, static_cast<size_t>(n));
    }
    return gelesen.substr(0, gelesen.find('\n'));
}

Xvfb::Xvfb(int breite, int hoehe, const std::vector<std::string>& zusatz, Zuruecksetzen zuruecksetzen) {
    const auto ende = std::chrono::steady_clock::now() + START_FRIST;
    // A server that still lost its number to one started elsewhere (not by
    // these tests) ends at once: the next free number is tried then.
    int ab = Anzeigenummer::ERSTE;
    for (int versuch = 0; versuch < 3 && anzeige_.empty(); ++versuch) {
        nummer_ = Anzeigenummer(ab);
        ab = nummer_.wert() + 1;
        if (starten(breite, hoehe, zusatz, zuruecksetzen, ende)) anzeige_ = ":" + std::to_string(nummer_.wert());
    }
    if (anzeige_.empty()) throw std::runtime_error("Xvfb kam nicht hoch");
}

bool Xvfb::starten(int breite, int hoehe, const std::vector<std::string>& zusatz, Zuruecksetzen zuruecksetzen,
                   std::chrono::steady_clock::time_point ende) {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    std::vector<std::string> texte = {"Xvfb",     ":" + std::to_string(nummer_.wert()),
                                      "-displayfd", std::to_string(rohr[1]),
                                      "-screen",  "0",
                                      std::to_string(breite) + "x" + std::to_string(hoehe) + "x24",
                                      "-nolisten", "tcp"};
    if (zuruecksetzen == Zuruecksetzen::Nie) texte.push_back("-noreset");
    texte.insert(texte.end(), zusatz.begin(), zusatz.end());
    // The server writes its number to the pipe's write end once it is ready.
    pid_ = dienst_starten("/usr/bin/Xvfb", std::move(texte), rohr[1]);
    ::close(rohr[1]);
    const auto rest = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
    };
    const bool gemeldet = !anzeige_abwarten(rohr[0], rest()).empty();
    ::close(rohr[0]);
    // A server that resets would do so after each probe, and a probe made
    // during a reset fails: the reported number is trusted then.
    const bool proben = zuruecksetzen == Zuruecksetzen::Nie;
    while (gemeldet && proben && !nimmt_an(nummer_.wert()) && rest().count() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (gemeldet && (!proben || nimmt_an(nummer_.wert()))) return true;
    ::kill(pid_, SIGTERM);
    warten(pid_, std::chrono::seconds(5));
    pid_ = -1;
    return false;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    warten(pid_, std::chrono::seconds(5));
}

Heim::Heim() : heim_(ordner_.pfad() / "heim"), laufzeit_(ordner_.pfad() / "laufzeit") {
    std::filesystem::create_directories(heim_);
    std::filesystem::create_directories(laufzeit_);
    ::chmod(heim_.c_str(), 0700);
    ::chmod(laufzeit_.c_str(), 0700);
}

std::map<std::string, std::string> Heim::umgebung() const {
    return {{"HOME", heim_.string()},
            {"XDG_DATA_HOME", (heim_ / "daten").string()},
            {"XDG_RUNTIME_DIR", laufzeit_.string()},
            {"MESA_SHADER_CACHE_DIR", (laufzeit_ / "mesa").string()}};
}

void Heim::fuer_diesen_prozess() const {
    for (const auto& [k, v] : umgebung()) ::setenv(k.c_str(), v.c_str(), 1);
}

Hintergrundkind::Hintergrundkind(const std::string& programm, const std::vector<std::string>& argumente,
                                 const std::map<std::string, std::string>& umgebung) {
    std::vector<std::string> argv_texte{programm};
    argv_texte.insert(argv_texte.end(), argumente.begin(), argumente.end());
    auto argv = argv_zeiger(argv_texte);
    auto env_texte = kind_umgebung(umgebung);
    auto envp = argv_zeiger(env_texte);

    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    const pid_t eltern = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != eltern) ::_exit(1);
        ::dup2(rohr[0], 0);
        ::execve(programm.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(rohr[0]);
    eingabe_ = rohr[1];
    ::signal(SIGPIPE, SIG_IGN);
}

Hintergrundkind::~Hintergrundkind() { beenden(); }

bool Hintergrundkind::laeuft() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
}

int Hintergrundkind::beenden(std::chrono::milliseconds frist) {
    if (eingabe_ >= 0) {
        ::close(eingabe_);
        eingabe_ = -1;
    }
    if (pid_ > 0) {
        status_ = warten(pid_, frist);
        pid_ = -1;
    }
    return status_;
}

}  // namespace vx::test
