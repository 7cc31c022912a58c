// The viewer's staging folder and the helpers both file directions share:
// listing a folder, opening a listed file safely, the containment test,
// folder-tree deletion, the clean-up of stale transfers and the number
// texts. Transfer folders are "<ms>-<id>" with a "<name>.laeuft" marker
// beside them naming the writing process.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vx {

// "Vexandrial-Ablage" in the data folder (empty without a data folder).
std::string ablage_pfad();

// Identity of a listed file or folder: device and serial number.
struct Dateikennung {
    uint64_t geraet = 0, knoten = 0;
    bool operator==(const Dateikennung&) const = default;
};
Dateikennung kennung_von(const struct stat& st);

struct Listenpunkt {
    std::string name, pfad;
    std::optional<struct stat> status;  // read without following a link
    int fehler = 0;                     // of that read
};
struct Auflistung {
    std::vector<Listenpunkt> punkte;
    std::vector<std::pair<std::string, std::string>> probleme;  // (path, text)
};
// The listing, or its failure text.
std::variant<Auflistung, std::string> ordner_auflisten(const std::string& ordner, std::optional<Dateikennung> kennung);

// A descriptor opened for reading without following a link, or the error text.
std::variant<int, std::string> datei_pruefend_oeffnen(const std::string& pfad, std::optional<Dateikennung> kennung);

// True when any path lies inside the folder, as given or resolved.
bool pfad_in_ablage(const std::vector<std::string>& pfade, const std::string& ordner);

// Deletes a tree without following links; none, or the error text.
std::optional<std::string> ordnerbaum_loeschen(const std::string& ordner);

std::optional<std::pair<uint64_t, uint32_t>> ordnername_lesen(std::string_view name);

// Deletes stale transfers (dead owners, with the age rule older than 24 h)
// and keeps the `behalten` newest finished ones; how many were deleted.
size_t alte_uebertragungen_loeschen(const std::string& ordner, uint64_t behalten, bool altersregel, uint64_t jetzt_ms,
                                    const std::optional<std::string>& eigener);

// The start-up clean-up (thread "vx-dateien-aufraeumen"), once per process.
void dateien_aufraeumen_starten();
void dateien_aufraeumen();

// "1,3" for 1,250,000 bytes; "2,5" for 2.5 s.
std::string mb_komma(uint64_t bytes);
std::string sekunden_komma(double sekunden);

// Milliseconds since 1970 (0 before it).
uint64_t jetzt_ms_1970();

}  // namespace vx
