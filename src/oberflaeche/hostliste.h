// The host list as the interface shows it: one entry per device ID (the best
// sighting of each), remembered hosts flagged, in a fixed order; and which
// entry is the host of the current connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/verbindung/discovery.h"
#include "src/verbindung/hosts.h"

namespace vx {

struct HostlistenEintrag {
    std::string name;     // the device name, or the address when blank
    std::string adresse;  // "1.2.3.4:9001" or "[fe80::1]:9001"
    std::optional<uint32_t> id;
    uint8_t bekannt = 0;  // 1: a remembered host
    bool operator==(const HostlistenEintrag&) const = default;
};

// Key for choosing among devices with one ID: the one seen at its remembered
// address, then the one visible longest, then the smaller address.
struct Vorrang {
    uint8_t abweichend = 1;
    Zeitpunkt gesehen_seit{};
    Netzadresse adresse;
};

Vorrang host_nach_adresse(const std::vector<HostEintrag>& bekannte, const GefundenesGeraet& geraet);
bool vorrang_kleiner(const Vorrang& a, const Vorrang& b);

// Found devices (in collection order) and remembered hosts (file order) to
// the displayed list.
std::vector<HostlistenEintrag> hostliste_bauen(const std::vector<GefundenesGeraet>& geraete,
                                               const std::vector<HostEintrag>& bekannte);

// The display order: remembered first, then the name lower-cased, the name
// as it is, no ID before an ID, IDs ascending, the address.
bool hosts_vergleichen(const HostlistenEintrag& a, const HostlistenEintrag& b);

// Entries with `aktuell` set for the host of the current target: by ID when
// both have one, else by address with the default port added.
std::vector<std::pair<HostlistenEintrag, uint8_t>> hostliste_markieren(std::vector<HostlistenEintrag> zeilen,
                                                                       std::string_view ziel_adresse,
                                                                       bool ziel_hat_id, uint32_t ziel_id);

// A device ID as shown: modulo 1,000,000,000, three groups of three digits
// with leading zeros, separated by `trenner` ("012 345 678").
std::string geraete_id_text(uint32_t id, std::string_view trenner = " ");

}  // namespace vx
