/*
 * Makes loopback sockets for tests and hands them around in Fd, which closes what it owns. A
 * Lauscher listens on a port the kernel picks, and tcp_paar connects to one to get both ends of a
 * connection. Those two throw on failure; the other functions return an Fd without a socket, 0 or
 * false.
 */
#include "tests/werkzeug/netz.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace vx::test {

Fd::~Fd() { schliessen(); }

Fd& Fd::operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &o) {
        schliessen();
        fd_ = o.loslassen();
    }
    return *this;
}

void Fd::schliessen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Lauscher::Lauscher() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_.get() < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    // sin_port is still 0, so bind picks a free port, and getsockname can read it only afterwards.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 16) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &l) != 0)
        throw std::runtime_error("listen on loopback");
    port_ = ntohs(a.sin_port);
}

std::string Lauscher::adresse() const { return "127.0.0.1:" + std::to_string(port_); }

Fd Lauscher::annehmen(int ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return Fd();
    return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

Fd tcp_verbinden_von(uint16_t port, uint32_t quelle) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in von{};
    von.sin_family = AF_INET;
    von.sin_addr.s_addr = htonl(quelle);
    if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<sockaddr*>(&von), sizeof von) != 0) return Fd();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return s;
}

Fd tcp_verbinden_lokal(uint16_t port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (s.get() < 0 || ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return s;
}

TcpPaar tcp_paar() {
    Lauscher l;
    TcpPaar p;
    // One thread can do both steps: the kernel completes the connection in the listen queue before
    // accept is called.
    p.client = tcp_verbinden_lokal(l.port());
    p.server = l.annehmen();
    if (p.client.get() < 0 || p.server.get() < 0) throw std::runtime_error("loopback pair");
    return p;
}

namespace {
bool port_frei(uint16_t port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Binding to every address also collides with a listener on just one of them.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}
}  // namespace

uint16_t freies_portpaar() {
    for (int versuch = 0; versuch < 100; ++versuch) {
        uint16_t p = 0;
        {
            Lauscher l;
            p = l.port();
        }
        // The Lauscher is closed by now, so its port can be bound again. For 40000 this tries
        // 40000 and 40001; the upper limit also keeps p + 1 from wrapping to 0.
        if (p < 65000 && port_frei(p) && port_frei(uint16_t(p + 1))) return p;
    }
    return 0;
}

bool unix_nimmt_an(const std::string& name, bool abstrakt) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name starts after a zero byte and has no end mark of its own.
    const size_t anfang = abstrakt ? 1 : 0;
    // With Linux's 108-byte sun_path a path may have 107 bytes and an abstract name 106.
    if (name.size() + anfang >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path + anfang, name.data(), name.size());
    // For an abstract socket the length is part of the name, so passing the whole struct would
    // look for a different one. "abc" takes 4 bytes of sun_path either way: a leading zero or a
    // trailing one.
    const auto groesse = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + anfang + name.size() + (abstrakt ? 0 : 1));
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return s.get() >= 0 && ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), groesse) == 0;
}

}  // namespace vx::test
