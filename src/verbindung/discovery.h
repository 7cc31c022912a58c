// LAN discovery: the listener for the hosts' "VXHB" announcements and the
// map of devices heard. Anyone on the network can announce, so the map is
// bounded and every field of a datagram is checked before use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "plattform/bytes.h"

namespace vx {

using Zeitpunkt = std::chrono::steady_clock::time_point;

inline constexpr uint16_t ERKENNUNG_PORT = draht::STANDARD_PORT + draht::BEKANNTGABE_PORT_ABSTAND;
inline constexpr size_t GERAETELISTE_GRENZE = 256;
inline constexpr uint32_t GERAETE_ID_GRENZE = 999999999;

// An IP address (v4 or v6) with a port.
struct Netzadresse {
    bool v6 = false;
    std::array<uint8_t, 16> ip{};  // v4 uses the first four bytes
    uint32_t scope = 0;            // v6 zone index
    uint16_t port = 0;

    // "1.2.3.4:9001" or "[fe80::1]:9001".
    std::string text() const;
    // IPv4 before IPv6, then address bytes, then port.
    bool operator<(const Netzadresse& b) const;
    bool operator==(const Netzadresse& b) const = default;
};

struct GefundenesGeraet {
    std::string name;
    Zeitpunkt zuletzt{};
    Netzadresse adresse;
    std::optional<uint32_t> geraete_id;
    Zeitpunkt seit{};
    uint8_t fragefenster = 0;
};

// The found-devices map, shared under `sperre` with the window loop, the
// supervisor and target resolution.
struct Geraeteliste {
    std::mutex sperre;
    std::optional<uint32_t> eigene_id;
    std::map<std::string, GefundenesGeraet> geraete;  // key: adresse.text()
};

// A parsed announcement.
struct Bekanntgabe {
    uint16_t videoport = 0;
    std::string name;  // cleaned
    std::optional<uint32_t> geraete_id;
    uint8_t fragefenster = 0;
};

// Parses one datagram; none for anything that is not a version-1 "VXHB".
std::optional<Bekanntgabe> bekanntgabe_lesen(ByteSpan datagramm);

// Records one datagram from `absender` (its IP; the port is replaced by the
// announced video port). The caller holds the map lock.
void bekanntgabe_eintragen(Geraeteliste& liste, ByteSpan datagramm, const Netzadresse& absender,
                           Zeitpunkt jetzt);

// Visible entries (heard within the last 10 s, not this device), in the
// map's order. The caller holds the map lock.
std::vector<GefundenesGeraet> gefundene_hosts_durchgehen(const Geraeteliste& liste, Zeitpunkt jetzt);

// Visible entries sorted by name, then address. The caller holds the lock.
std::vector<GefundenesGeraet> geraeteliste_sammeln(const Geraeteliste& liste,
                                                   Zeitpunkt jetzt = std::chrono::steady_clock::now());

// The visible entry with this ID heard last. The caller holds the lock.
std::optional<GefundenesGeraet> geraet_nach_id(const Geraeteliste& liste, uint32_t id,
                                               Zeitpunkt jetzt = std::chrono::steady_clock::now());

// The listener thread's body: binds 0.0.0.0:port (retrying every 5 s) and
// records announcements. The first form never returns; the second ends
// when `halt` is requested (within the 2 s receive time-out).
[[noreturn]] void erkennung_lauschen(std::shared_ptr<Geraeteliste> liste, uint16_t port);
void erkennung_lauschen(std::shared_ptr<Geraeteliste> liste, uint16_t port, std::stop_token halt);

}  // namespace vx
