/*
 * Wraps Linux socket calls and the system's interface list in stateless functions that report
 * failure through an empty optional, false or 0. The socket functions borrow the descriptor and
 * never close it.
 */
#include "plattform/netz.h"

#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vx::plattform {

std::optional<uint32_t> tcp_unversandt(int socket) {
    int n = 0;
    // A negative count must not reach the cast: -1 would become 4294967295.
    if (::ioctl(socket, SIOCOUTQNSD, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<uint32_t>(n);
}

bool tcp_keepalive_setzen(int socket, int leerlauf_s, int abstand_s, int anzahl) {
    int an = 1;
    bool ok = ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &an, sizeof an) == 0;
    // `&=` does not short-circuit, so later options are still tried after a failure, and false can
    // mean partly applied settings.
    ok &= ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &leerlauf_s, sizeof leerlauf_s) == 0;
    ok &= ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &abstand_s, sizeof abstand_s) == 0;
    ok &= ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &anzahl, sizeof anzahl) == 0;
    return ok;
}

bool tcp_nutzerfrist_setzen(int socket, unsigned frist_ms) {
    return ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &frist_ms, sizeof frist_ms) == 0;
}

int sendepuffer_lesen(int socket) {
    int wert = 0;
    socklen_t laenge = sizeof wert;
    if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &wert, &laenge) != 0) return 0;
    return wert / 2;
}

std::optional<std::vector<BroadcastNetz>> broadcast_netze() {
    ifaddrs* liste = nullptr;
    if (::getifaddrs(&liste) != 0) return std::nullopt;
    std::vector<BroadcastNetz> netze;
    for (ifaddrs* i = liste; i != nullptr; i = i->ifa_next) {
        // The list has one entry per address, so an interface with two IPv4 addresses can appear
        // twice.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_BROADCAST) || (flags & IFF_LOOPBACK)) continue;
        // This field shares storage with the point-to-point peer address, so IFF_BROADCAST is
        // checked first.
        if (i->ifa_broadaddr == nullptr || i->ifa_broadaddr->sa_family != AF_INET) continue;
        BroadcastNetz n;
        // Name and address are copied because freeifaddrs releases the originals.
        n.schnittstelle = i->ifa_name ? i->ifa_name : "";
        n.broadcast = *reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
        netze.push_back(std::move(n));
    }
    ::freeifaddrs(liste);
    return netze;
}

}  // namespace vx::plattform
