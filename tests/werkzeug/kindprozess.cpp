#include "tests/werkzeug/kindprozess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vx::test {

namespace {

struct Rohr {
    int lesen = -1, schreiben = -1;
    Rohr() {
        int fd[2];
        if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        lesen = fd[0];
        schreiben = fd[1];
    }
    ~Rohr() {
        if (lesen >= 0) ::close(lesen);
        if (schreiben >= 0) ::close(schreiben);
    }
};

}  // namespace

std::vector<std::string> kind_umgebung(const std::map<std::string, std::string>& umgebung) {
    std::vector<std::string> texte;
    const char* pfad = std::getenv("PATH");
    if (!umgebung.count("PATH")) texte.push_back(std::string("PATH=") + (pfad ? pfad : "/usr/bin:/bin"));
    // Sanitizer settings of the test run reach the child too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* wert = std::getenv(name);
        if (wert && !umgebung.count(name)) texte.push_back(std::string(name) + "=" + wert);
    }
    // The suite's hosts encode and its viewers decode as a machine with HEVC
    // and H.264 codecs in hardware does, so that the codec choice does not
    // follow the load of the machine; tests of the measured roles set the
    // variables themselves.
    for (const char* name : {"VX_HARDWARE_ENCODER", "VX_HARDWARE_DECODER"}) {
        if (umgebung.count(name)) continue;
        const char* wert = std::getenv(name);
        texte.push_back(std::string(name) + "=" + (wert ? wert : "hvc1,avc1"));
    }
    for (const auto& [k, v] : umgebung) texte.push_back(k + "=" + v);
    return texte;
}

std::vector<char*> argv_zeiger(std::vector<std::string>& texte) {
    std::vector<char*> z;
    for (auto& t : texte) z.push_back(t.data());
    z.push_back(nullptr);
    return z;
}

pid_t dienst_starten(const char* programm, std::vector<std::string> texte, int offen) {
    auto argv = argv_zeiger(texte);
    const pid_t eltern = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != eltern) ::_exit(1);
        if (offen >= 0) ::fcntl(offen, F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(programm, argv.data());
        ::_exit(127);
    }
    return pid;
}

Kindergebnis kind_laufen(const std::string& programm, const std::vector<std::string>& argumente,
                         const std::map<std::string, std::string>& umgebung, const std::string& eingabe,
                         std::chrono::milliseconds frist, const std::function<bool()>& fertig) {
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argv_texte{programm};
    argv_texte.insert(argv_texte.end(), argumente.begin(), argumente.end());
    auto argv = argv_zeiger(argv_texte);
    auto env_texte = kind_umgebung(umgebung);
    auto envp = argv_zeiger(env_texte);

    Rohr ein, aus, fehler;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(ein.lesen, 0);
        ::dup2(aus.schreiben, 1);
        ::dup2(fehler.schreiben, 2);
        ::execve(programm.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ein.lesen);
    ein.lesen = -1;
    ::close(aus.schreiben);
    aus.schreiben = -1;
    ::close(fehler.schreiben);
    fehler.schreiben = -1;

    // Feed standard input, then close it so a reader sees its end.
    ::signal(SIGPIPE, SIG_IGN);
    size_t gesendet = 0;
    while (gesendet < eingabe.size()) {
        const ssize_t n = ::write(ein.schreiben, eingabe.data() + gesendet, eingabe.size() - gesendet);
        if (n <= 0) break;
        gesendet += static_cast<size_t>(n);
    }
    ::close(ein.schreiben);
    ein.schreiben = -1;

    Kindergebnis ergebnis;
    const auto ende = std::chrono::steady_clock::now() + frist;
    pollfd fds[2] = {{aus.lesen, POLLIN, 0}, {fehler.lesen, POLLIN, 0}};
    std::string* ziele[2] = {&ergebnis.aus, &ergebnis.fehler};
    int offen = 2;
    while (offen > 0) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0 || (fertig && fertig())) {
            ::kill(pid, SIGKILL);
            ergebnis.abgebrochen = true;
            break;
        }
        // With a stop condition the wait wakes up often enough to ask it.
        const int warten = fertig ? std::min<int>(static_cast<int>(rest.count()), 200) : static_cast<int>(rest.count());
        const int n = ::poll(fds, 2, warten);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char puffer[4096];
            const ssize_t r = ::read(fds[i].fd, puffer, sizeof puffer);
            if (r > 0) {
                ziele[i]->append(puffer, static_cast<size_t>(r));
            } else {
                fds[i].fd = -1;
                --offen;
            }
        }
    }
    int status = 0;
    struct rusage verbrauch {};
    while (::wait4(pid, &status, 0, &verbrauch) < 0 && errno == EINTR) {
    }
    // A child stopped early may have written more than was read so far: what
    // waits in the pipes is taken without waiting (a process the child
    // started could keep a pipe open for ever).
    if (ergebnis.abgebrochen) {
        for (int i = 0; i < 2; ++i) {
            pollfd fd{fds[i].fd, POLLIN, 0};
            char puffer[4096];
            while (fd.fd >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
                const ssize_t r = ::read(fd.fd, puffer, sizeof puffer);
                if (r <= 0) break;
                ziele[i]->append(puffer, static_cast<size_t>(r));
            }
        }
    }
    ergebnis.hoechster_speicher_kb = verbrauch.ru_maxrss;
    if (WIFEXITED(status)) ergebnis.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) ergebnis.status = 128 + WTERMSIG(status);
    return ergebnis;
}

}  // namespace vx::test
