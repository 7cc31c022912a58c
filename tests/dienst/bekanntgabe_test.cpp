// The announcement between two network namespaces joined by a veth pair:
// the host side runs in the neighbour namespace, the test receives here.
#include "host/service/bekanntgabe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "host/service/namen.h"
#include "host/service/zugang.h"
#include "plattform/bytes.h"
#include "plattform/netz.h"
#include "tests/werkzeug/nachbarnetz.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/warten.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t PORT = 39101;  // video port P of the announcing host

struct Datagramm {
    std::chrono::nanoseconds zeit{};  // when the kernel took it in
    std::string von;
    vx::Bytes daten;
};

// The next datagram on the socket, or none within `frist`. Its time is the
// kernel's, so a receiving thread that runs late on a busy machine does not
// move it.
std::optional<Datagramm> empfangen(int s, std::chrono::milliseconds frist) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(frist.count())) <= 0) return std::nullopt;
    Datagramm d;
    d.daten.resize(2048);
    sockaddr_in von{};
    iovec teil{d.daten.data(), d.daten.size()};
    alignas(cmsghdr) char zusatz[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_name = &von;
    m.msg_namelen = sizeof von;
    m.msg_iov = &teil;
    m.msg_iovlen = 1;
    m.msg_control = zusatz;
    m.msg_controllen = sizeof zusatz;
    ssize_t n = ::recvmsg(s, &m, 0);
    if (n < 0) return std::nullopt;
    d.daten.resize(static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec t{};
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        d.zeit = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &von.sin_addr, text, sizeof text);
    d.von = text;
    return d;
}

// Standard output into a file of its own while the object lives, readable
// at any time: the host log writes its lines there.
class Ausgabemitschnitt {
public:
    Ausgabemitschnitt() {
        std::fflush(stdout);
        vorher_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(datei_), STDOUT_FILENO);
    }
    ~Ausgabemitschnitt() {
        std::fflush(stdout);
        ::dup2(vorher_, STDOUT_FILENO);
        ::close(vorher_);
        std::fclose(datei_);
    }
    Ausgabemitschnitt(const Ausgabemitschnitt&) = delete;
    Ausgabemitschnitt& operator=(const Ausgabemitschnitt&) = delete;
    std::string text() const {
        std::fflush(stdout);
        std::string t;
        char puffer[4096];
        for (off_t ab = 0;;) {
            const ssize_t n = ::pread(::fileno(datei_), puffer, sizeof puffer, ab);
            if (n <= 0) return t;
            t.append(puffer, static_cast<size_t>(n));
            ab += n;
        }
    }

private:
    std::FILE* datei_ = std::tmpfile();
    int vorher_ = -1;
};

vx::test::Fd udp_empfaenger(uint16_t port) {
    vx::test::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int an = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &an, sizeof an);
    ::setsockopt(s.get(), SOL_SOCKET, SO_TIMESTAMPNS, &an, sizeof an);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return vx::test::Fd();
    return s;
}

}  // namespace

TEST(Bekanntgabe, AlleZweiSekundenUeberVethInsNachbarnetz) {
    // Both sides private: tests running in parallel see no veth of ours.
    vx::test::Nachbarnetz netz(true);
    ASSERT_TRUE(netz.bereit()) << netz.fehler();
    vx::test::Fd empfaenger, falscher_port;
    netz.hier([&] {
        empfaenger = udp_empfaenger(PORT + 2);
        falscher_port = udp_empfaenger(PORT);  // the record names P but goes to P + 2
    });
    ASSERT_GE(empfaenger.get(), 0);
    ASSERT_GE(falscher_port.get(), 0);

    // The host over there is on a second network too, like a computer with
    // cable and wireless: a veth pair of its own whose far end answers
    // nobody. Each network gets its own broadcast; loopback never does.
    bool zweites_netz = false;
    netz.ausfuehren([&] {
        zweites_netz = std::system("ip link add vxzweit type veth peer name vxzweit2 >/dev/null 2>&1 && "
                                   "ip addr add 10.214.0.2/24 broadcast 10.214.0.255 dev vxzweit && "
                                   "ip link set vxzweit up && ip link set vxzweit2 up") == 0;
    });
    ASSERT_TRUE(zweites_netz);
    std::vector<std::string> schnittstellen;
    netz.ausfuehren([&] {
        for (const auto& n : vx::plattform::broadcast_netze().value_or(std::vector<vx::plattform::BroadcastNetz>{}))
            schnittstellen.push_back(n.schnittstelle);
    });
    ASSERT_EQ(schnittstellen.size(), 2u);
    for (const auto& s : schnittstellen) EXPECT_NE(s, "lo");

    Ausgabemitschnitt log;  // the host log
    std::atomic<uint32_t> generation{7};
    bool gestartet = false;
    netz.ausfuehren([&] { gestartet = vx::host::bekanntgabe_starten({PORT, 7, &generation}); });
    ASSERT_TRUE(gestartet);

    std::vector<Datagramm> angekommen;
    while (angekommen.size() < 3) {
        auto d = empfangen(empfaenger.get(), 30s);
        ASSERT_TRUE(d) << "nach " << angekommen.size() << " Datagrammen kam keines mehr";
        angekommen.push_back(std::move(*d));
    }
    generation.store(8);  // sharing off

    const std::string name = vx::host::geraetename_wirksam();
    for (const Datagramm& d : angekommen) {
        EXPECT_EQ(d.von, vx::test::Nachbarnetz::HOST_ADRESSE);
        vx::ByteLeser l(d.daten);
        std::array<uint8_t, 4> kennung{};
        uint8_t fassung = 0, n = 0, marke = 0, fenster = 9;
        uint16_t port = 0;
        uint32_t id = 0;
        vx::ByteSpan roh_name;
        l.feld(kennung), l.u8(fassung), l.u16le(port), l.u8(n), l.bytes(n, roh_name), l.u8(marke), l.u32le(id),
            l.u8(fenster);
        ASSERT_TRUE(l.am_ende());
        EXPECT_EQ(kennung, vx::draht::KENNUNG_BEKANNTGABE);
        EXPECT_EQ(fassung, 1);
        EXPECT_EQ(port, PORT);
        EXPECT_EQ(std::string(roh_name.begin(), roh_name.end()), name);
        EXPECT_EQ(marke, 1);
        EXPECT_EQ(id, vx_zugang_eigene_id());
        EXPECT_EQ(fenster, 0);  // no menu bar: no allow window
        EXPECT_EQ(d.daten.size(), 14u + n);
    }
    // The thread sleeps 2 s after each round; its work and a busy machine
    // only add to that.
    for (size_t i = 1; i < angekommen.size(); ++i) EXPECT_GT(angekommen[i].zeit - angekommen[i - 1].zeit, 1900ms);
    // The thread notices within one pause; at most one record was on its way.
    const auto beendet = [&] { return log.text().find("Bekanntgabe: beendet (Freigabe aus)\n") != std::string::npos; };
    ASSERT_TRUE(vx::test::warten_bis(beendet, 60s)) << log.text();
    const std::string text = log.text();
    EXPECT_NE(text.find("Bekanntgabe: an 2 Netze, Port " + std::to_string(PORT + 2) + ", als \"" + name + "\" (ID "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Bekanntgabe: an "), text.rfind("Bekanntgabe: an ")) << "only the first pass says so\n" << text;
    int spaeter = 0;
    while (empfangen(empfaenger.get(), 0ms)) ++spaeter;
    EXPECT_LE(spaeter, 1);
    EXPECT_FALSE(empfangen(falscher_port.get(), 0ms));
}
