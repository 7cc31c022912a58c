// The remembered hosts at start-up: removes the temporary files of
// interrupted hosts.txt writes and takes the older known_hosts.txt over
// into hosts.txt once. Runs before discovery and the connection supervisor.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vx {

// Removes every "hosts.txt.*.neu" beside hosts.txt; the number removed.
size_t zwischendateien_entfernen(const std::filesystem::path& hosts_pfad);

struct NichtsZuTun {};
struct Uebernommen {
    size_t anzahl = 0;
    std::optional<std::string> umbenennfehler;  // none: the old file was renamed
};
struct UebernahmeGescheitert {
    std::string grund;
};
using Uebernahme = std::variant<NichtsZuTun, Uebernommen, UebernahmeGescheitert>;

// The one-time takeover, under the remembered-hosts lock: only when
// hosts.txt does not exist and known_hosts.txt does. The old file is then
// renamed to known_hosts.txt.migriert.
Uebernahme known_hosts_uebernehmen(const std::filesystem::path& hosts_pfad,
                                   const std::filesystem::path& known_pfad);

// Both steps in the data folder, with their log lines (channel 0); nothing
// when the data folder cannot be found.
void hosts_beim_start_vorbereiten();

}  // namespace vx
