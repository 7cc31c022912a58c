#include "plattform/signale.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vx::plattform {

namespace {

// The pipe's writing end for the handler; -1 while nobody is registered.
// A handler can reach nothing but a global, and a lock-free atomic is safe
// to read inside one.
std::atomic<int> g_signalrohr{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The byte that asks the reading thread to end (no signal has number 0).
constexpr unsigned char ENDE = 0;

void behandeln(int signal) {
    const int fehler = errno;
    const int fd = g_signalrohr.load();
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(signal);
        // A full pipe drops the byte: enough of the same signals are waiting.
        [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
    }
    errno = fehler;
}

bool handler_setzen(void (*handler)(int)) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &a, nullptr) == 0 && ::sigaction(SIGINT, &a, nullptr) == 0;
}

}  // namespace

std::string signalname(int signal) {
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    return "Signal " + std::to_string(signal);
}

Ergebnis<std::unique_ptr<Endsignale>> Endsignale::anmelden(Empfaenger empfaenger) {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fehler{std::string("Signale: pipe2: ") + std::strerror(errno)};
    int frei = -1;
    if (!g_signalrohr.compare_exchange_strong(frei, rohr[1])) {
        ::close(rohr[0]);
        ::close(rohr[1]);
        return Fehler{"Signale: schon angemeldet"};
    }
    std::unique_ptr<Endsignale> e(new Endsignale(rohr[0], rohr[1], std::move(empfaenger)));
    if (!handler_setzen(behandeln)) return Fehler{std::string("Signale: sigaction: ") + std::strerror(errno)};
    return e;
}

Endsignale::Endsignale(int lesen, int schreiben, Empfaenger empfaenger)
    : lesen_(lesen), schreiben_(schreiben), empfaenger_(std::move(empfaenger)) {
    faden_ = std::thread([this] { this->lesen(); });
}

Endsignale::~Endsignale() {
    handler_setzen(SIG_DFL);
    g_signalrohr.store(-1);
    // The reader waits in poll: the end byte wakes it.
    const unsigned char b = ENDE;
    while (::write(schreiben_, &b, 1) < 0 && errno == EINTR) {
    }
    if (faden_.joinable()) faden_.join();
    ::close(lesen_);
    ::close(schreiben_);
}

void Endsignale::lesen() {
    ::pthread_setname_np(::pthread_self(), "vx-signale");
    for (;;) {
        pollfd p{lesen_, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char b = 0;
        const ssize_t n = ::read(lesen_, &b, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || b == ENDE) return;
        empfaenger_(int(b));
    }
}

}  // namespace vx::plattform
