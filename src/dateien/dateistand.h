// Reports of both file directions: a log line and/or a status for one of
// the two slots of the session state, which the window shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/verbindung/dateibericht.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

// A running transfer reports its progress at most this often, either way.
inline constexpr auto DATEIBERICHT_ABSTAND = std::chrono::milliseconds(100);

std::string dateistand_text(const dateien::Dateistand& s);
std::string quittungszustand_text(uint8_t zustand);
std::string endegrund_text_zuschauer(uint8_t grund);

// The session state with the generation a reporter was made for.
struct Melder {
    std::shared_ptr<Sitzungsstand> stand;
    uint64_t sitzung = 0;
};

void dateistand_setzen(const Melder& melder, const Dateibericht& bericht);
// Stores one report (the caller holds the session-state lock).
void dateistand_aktualisieren(std::array<std::optional<Dateislot>, 2>& slots, const Dateibericht& bericht);
// The end of a receive: "Dateien: abgebrochen (...)" and the status.
void empfang_melden(const Melder& melder, const dateien::Dateistand& stand, const Dateizahlen& zahlen,
                    const std::optional<std::string>& zusatzzeile);

}  // namespace vx
