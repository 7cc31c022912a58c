// Socket facts and options the host engine needs beyond POSIX: unsent bytes
// of a TCP socket, keep-alive timing, the send buffer the kernel granted,
// and the broadcast addresses of the attached IPv4 networks.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::plattform {

// Bytes written to the socket but not yet sent (SIOCOUTQNSD: bytes the peer
// has not been sent, unlike SIOCOUTQ, which also counts unacknowledged
// ones); none when the query fails.
std::optional<uint32_t> tcp_unversandt(int socket);

// Keep-alive on, first probe after `leerlauf_s` idle seconds, then every
// `abstand_s`, giving up after `anzahl` probes. False when one option failed.
bool tcp_keepalive_setzen(int socket, int leerlauf_s, int abstand_s, int anzahl);

// TCP_USER_TIMEOUT: the connection is given up when sent data (keep-alive
// probes included) stay unacknowledged for `frist_ms`. False when refused.
bool tcp_nutzerfrist_setzen(int socket, unsigned frist_ms);

// The send buffer the kernel granted to SO_SNDBUF: at most
// net.core.wmem_max. Linux reports twice the granted value (the rest is its
// bookkeeping), so this is half of what getsockopt gives; 0 when it cannot
// be read.
int sendepuffer_lesen(int socket);

// One attached IPv4 network that takes broadcasts.
struct BroadcastNetz {
    std::string schnittstelle;
    sockaddr_in broadcast{};
};
// Every interface that is up, takes broadcasts, is not loopback and has an
// IPv4 broadcast address; none when the list cannot be read.
std::optional<std::vector<BroadcastNetz>> broadcast_netze();

}  // namespace vx::plattform
