// The viewer's send list: copied paths as the flat list of an offer, each
// folder before its contents; what cannot or must not go is skipped with a
// line, and the first broken limit stops the list.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "src/dateien/ablageordner.h"

namespace vx {

struct Listeneintrag {
    std::string pfad;  // relative, as sent
    bool ordner = false;
    uint64_t groesse = 0;
};

struct Dateiliste {
    std::vector<Listeneintrag> eintraege;
    std::vector<std::string> quellen;
    std::vector<Dateikennung> kennungen;
    std::vector<std::string> uebersprungen;
    std::optional<std::string> fehler;
    std::unordered_set<std::string> schluessel;
    uint64_t gesamt = 0;
    uint64_t angebot_bytes = 16;
    uint32_t max_eintraege = 10000;
    uint64_t max_gesamt = 4294967296ull;
    uint64_t max_angebot = 1048576;
};

using Pfadstatus = std::variant<struct stat, int>;  // the status, or the error number

void dateiliste_bauen(Dateiliste& l, const std::string& pfad, const std::string& relativ, size_t tiefe,
                      const Pfadstatus& status, std::optional<Dateikennung> eltern);
void eintrag_uebergehen(Dateiliste& l, const std::string& grund, const std::string& pfad);
// Every copied path in order, while no limit is broken.
void dateiliste_aus_pfaden(Dateiliste& l, const std::vector<std::string>& pfade);

}  // namespace vx
