// Shared set-up of the benchmark programs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <utility>

#include "plattform/pixelpuffer.h"

namespace vx::bench {

// A connected pair of TCP sockets over loopback: {client, server}.
inline std::pair<int, int> tcp_paar() {
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    return {c, s};
}

// A picture of random bytes in every plane, the same for every run; in the
// separate layout 16-bit words keep to 10 bits, as a decoder writes them.
inline PixelpufferRef zufallsbild(uint32_t format, uint32_t w = 1920, uint32_t h = 1080,
                                  Ebenenlage lage = Ebenenlage::Verschraenkt) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, format, p, lage);
    const bool zehn = lage == Ebenenlage::Getrennt && formatangaben(format)->bytes_je_wert == 2;
    std::mt19937 z(1);
    for (size_t e = 0; e < p->ebenenzahl(); ++e)
        for (size_t i = 0; i < p->ebenengroesse(e); ++i) p->ebene(e)[i] = uint8_t(z() & (zehn && i % 2 ? 0x03 : 0xFF));
    return p;
}

}  // namespace vx::bench
