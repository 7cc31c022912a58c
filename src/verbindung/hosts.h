// Connect targets and the viewer's remembered hosts (hosts.txt).
//
// hosts.txt holds one line per host: nine-digit device ID, 64 hex digits of
// the host's static key, the address it was reached under, and its name.
// A line whose ID does not belong to its key, or that breaks the form, is
// carried along unchanged so that rewriting the file loses nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/kern/datenordner.h"
#include "src/kern/start.h"
#include "src/verbindung/discovery.h"
#include "src/verbindung/meldung.h"

namespace vx {

inline constexpr uint16_t ERSATZ_EINGABEPORT = draht::STANDARD_PORT + 1;

// One remembered host. `geraete_id` always follows from `schluessel`.
struct HostEintrag {
    std::string adresse;
    std::string name;
    std::array<uint8_t, 32> schluessel{};
    uint32_t geraete_id = 0;

    bool operator==(const HostEintrag&) const = default;
};

// hosts.txt in memory: entries in file order (newest first) and the lines
// that could not be read, kept as they were (without trailing white space).
struct Hostsdatei {
    std::vector<HostEintrag> eintraege;
    std::vector<std::string> unlesbare_zeilen;
};

// Result of resolving what the user typed or picked.
struct Zielangabe {
    std::string adresse;
    std::optional<std::string> name;
    bool per_id = false;
    uint32_t geraete_id = 0;
};

// A port as an address text carries it: an optional plus sign, then only
// decimal digits, at most 65535; none when the text is anything else.
std::optional<uint16_t> port_lesen(std::string_view text);

// Address of the input channel: the video port plus one (65535 stays),
// 9002 when the port part is missing or unusable.
std::string zweitkanal_adresse(std::string_view adresse);

// The name of the first row whose address text equals `adresse` (ASCII
// letters compared without case).
std::optional<std::string> name_zur_adresse(const std::vector<GefundenesGeraet>& zeilen, std::string_view adresse);

// What the user typed (`text`, empty when a nine-digit ID was read) and the
// optional device ID, resolved against the found devices (`zeilen` as
// geraeteliste_sammeln gives them) and the remembered hosts. A Meldung
// (MsgIdNotFound) only for an ID found nowhere and no text.
std::variant<Zielangabe, Meldung> verbindungsziel_aufloesen(std::string_view text, std::optional<uint32_t> id,
                                                            const std::vector<GefundenesGeraet>& zeilen,
                                                            const std::vector<HostEintrag>& hosts);

// Leading white space skipped; the word up to the next white space; the rest
// with its leading white space skipped. White space is Unicode White_Space.
std::pair<std::string_view, std::string_view> erstes_wort(std::string_view text);

// Exactly 64 hexadecimal digits (either case, first byte first) as a key.
std::optional<std::array<uint8_t, 32>> schluessel_hex_lesen(std::string_view hex);

HostEintrag hosteintrag_bauen(const std::array<uint8_t, 32>& schluessel, std::string_view adresse,
                              std::string_view name);

// Puts the host at the front, dropping every entry with the same key. False
// (list unchanged) for an empty address or one with white space or controls.
bool hosteintrag_einfuegen(Hostsdatei& datei, std::string_view adresse, std::string_view name,
                           const std::array<uint8_t, 32>& schluessel);

// A missing file is an empty list.
DateiErgebnis<Hostsdatei> hosts_lesen(const std::filesystem::path& pfad);

// Parses the text of hosts.txt (byte-order mark already removed).
Hostsdatei hosts_parsen(std::string_view text);

std::string hostzeile_formatieren(const HostEintrag& eintrag);

// Writes all entries, then the unreadable lines, as one atomic replace.
DateiStatus hosts_schreiben(const std::filesystem::path& pfad, const Hostsdatei& datei);

// After an admitted session: true when hosts.txt got a new or changed entry,
// false when the host was already the first entry as it is.
DateiErgebnis<bool> host_merken(const std::filesystem::path& pfad,
                                            std::span<const uint8_t> schluessel,
                                            std::string_view adresse, std::string_view name);

// The one process-wide lock for every change of hosts.txt.
std::mutex& hosts_sperre();

}  // namespace vx
