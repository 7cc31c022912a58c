// The file-transfer records the session state holds: the two report slots
// (sending, receiving) the window reads, a held send list, and the
// receive override a session's owner may set.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx {

// `Dateistand`: why a transfer ended other than by success. In its own
// namespace: the drawn interface has a record of the same name.
namespace dateien {
struct Dateistand {
    enum class Art : uint8_t {
        HierAbgebrochen, VerbindungWeg, Lesefehler, Zeitueberschreitung, GegenseiteZustand, GegenseiteEnde,
        Abgelehnt, Fehlerhaft, Schreibfehler, AblageNichtGesetzt
    };
    Dateistand() = default;
    Dateistand(Art a, std::string t = {}, uint8_t z = 0) : art(a), text(std::move(t)), zustand(z) {}
    Art art = Art::HierAbgebrochen;
    std::string text;      // Lesefehler, Abgelehnt, Fehlerhaft, Schreibfehler
    uint8_t zustand = 0;   // GegenseiteZustand, Abgelehnt: the Quittungszustand
    uint8_t grund = 0;     // GegenseiteEnde: the Endegrund
    bool operator==(const Dateistand&) const = default;
};
}  // namespace dateien

enum class Dateiphase : uint8_t { Laeuft, Fertig, Problem, ZuGross, HostOhneDateien };

// The counters of a report.
struct Dateizahlen {
    uint64_t erledigt = 0;
    uint64_t gesamt = 0;
    uint32_t kennung = 0;
    uint32_t eintraege = 0;
    uint32_t dateien = 0;
    uint32_t oberste = 0;
    uint8_t richtung = 0;  // 0 sending, 1 receiving
};

// `Dateibericht`: a log line and/or a status.
struct Dateibericht {
    std::optional<std::string> zeile;
    std::optional<Dateiphase> phase;
    std::optional<dateien::Dateistand> stand;  // with phase Problem
    Dateizahlen zahlen;
};

// One slot: the last report's phase and counters; no time while running.
struct Dateislot {
    Dateiphase phase = Dateiphase::Laeuft;
    std::optional<dateien::Dateistand> stand;
    Dateizahlen zahlen;
    std::optional<std::chrono::steady_clock::time_point> zeit;
};

// Hands the top-level paths of a complete receive on (true: taken).
using Ablageziel = std::function<bool(const std::vector<std::string>& pfade)>;

struct Empfangsvorgabe {
    std::string ordner;
    Ablageziel ziel;
};

// `Sendevormerkung`: a list held until the host's capabilities arrive.
struct Sendevormerkung {
    std::vector<std::string> pfade;
    std::chrono::steady_clock::time_point frist;
    uint64_t sitzung = 0;
};

}  // namespace vx
