#include "tests/werkzeug/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// Probes the server's socket in the abstract namespace, as Xlib connects.
// That name belongs to this network namespace, while the path below /tmp
// is shared: a server that a test starts in a network of its own takes the
// same display number and replaces that path, and removes it when it ends.
bool nimmt_an(int nummer) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int laenge = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "/tmp/.X11-unix/X%d", nummer);
    const auto groesse = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size_t(laenge));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), groesse) == 0;
    ::close(s);
    return ok;
}

}  // namespace

Xvfb::Xvfb(int breite, int hoehe, const std::vector<std::string>& zusatz, Zuruecksetzen zuruecksetzen) {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    std::vector<std::string> texte = {"Xvfb", "-displayfd", std::to_string(rohr[1]), "-screen", "0",
                                      std::to_string(breite) + "x" + std::to_string(hoehe) + "x24", "-nolisten", "tcp"};
    if (zuruecksetzen == Zuruecksetzen::Nie) texte.push_back("-noreset");
    texte.insert(texte.end(), zusatz.begin(), zusatz.end());
    // The display number comes back through the pipe's write end.
    pid_ = dienst_starten("/usr/bin/Xvfb", std::move(texte), rohr[1]);
    ::close(rohr[1]);
    std::string gelesen;
    const auto ende = std::chrono::steady_clock::now() + START_FRIST;
    while (gelesen.find('\n') == std::string::npos) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        pollfd p{rohr[0], POLLIN, 0};
        if (rest.count() <= 0 || ::poll(&p, 1, static_cast<int>(rest.count())) <= 0) break;
        char puffer[32];
        const ssize_t n = ::read(rohr[0], puffer, sizeof puffer);
        if (n <= 0) break;
        gelesen.append(puffer, static_cast<size_t>(n));
    }
    ::close(rohr[0]);
    const int nummer = std::atoi(gelesen.c_str());
    // A server that resets would do so after each probe, and a probe made
    // during a reset fails: the reported number is trusted then.
    const bool proben = zuruecksetzen == Zuruecksetzen::Nie;
    while (proben && gelesen.find('\n') != std::string::npos && !nimmt_an(nummer) &&
           std::chrono::steady_clock::now() < ende)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (gelesen.find('\n') == std::string::npos || (proben && !nimmt_an(nummer))) {
        ::kill(pid_, SIGTERM);
        warten(pid_, std::chrono::seconds(5));
        pid_ = -1;
        throw std::runtime_error("Xvfb kam nicht hoch");
    }
    anzeige_ = ":" + std::to_string(nummer);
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
