// Loopback TCP for tests: a listener on 127.0.0.1 with a free port, a
// connected pair, and a connect to a port. Descriptors are owned and closed.
#pragma once

#include <cstdint>
#include <string>

namespace vx::test {

// An owned descriptor (-1 = none).
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& o) noexcept : fd_(o.loslassen()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int loslassen() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void schliessen();

private:
    int fd_ = -1;
};

// Listening TCP socket on 127.0.0.1, port chosen by the kernel.
class Lauscher {
public:
    Lauscher();
    uint16_t port() const { return port_; }
    std::string adresse() const;  // "127.0.0.1:<port>"
    // The next connection, or an invalid Fd after `ms` milliseconds.
    Fd annehmen(int ms = 5000);

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A blocking TCP connection to 127.0.0.1:port (invalid Fd on failure).
Fd tcp_verbinden_lokal(uint16_t port);
// The same from the source address `quelle` (IPv4 in host byte order, for
// example 0x7F000005 for 127.0.0.5), so one test can appear as many peers.
Fd tcp_verbinden_von(uint16_t port, uint32_t quelle);

// Both ends of one loopback TCP connection.
struct TcpPaar {
    Fd client;
    Fd server;
};
TcpPaar tcp_paar();

// A port P with P and P + 1 free on all addresses (the host's video and
// input ports); 0 when none was found.
uint16_t freies_portpaar();

// Whether a Unix stream socket takes a connection, at a path or, when
// `abstrakt`, under that name in this network namespace's abstract names.
bool unix_nimmt_an(const std::string& name, bool abstrakt = false);

}  // namespace vx::test
