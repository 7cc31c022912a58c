// The host's load report: the load probe (processors, own process, memory;
// the graphics load is unknown on this platform), the `AUS_LAST` message,
// and the 5 s statistics line with the measurement line beside it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "draht/hostmeldungen.h"

namespace vx::host {

struct Lastwerte {
    uint16_t prozessoren = 0;   // tenths of a percent
    uint16_t eigen = 0;         // tenths of a percent of all processors
    uint16_t grafik = 0xFFFF;   // unknown
    uint16_t druck = 1;         // memory pressure: normal
    uint32_t speicher_mib = 0;
    uint32_t physisch_mib = 0;
    uint32_t eigen_mib = 0;
};

// Measures since the previous call (the first call's loads are 0).
void vx_last_probe(Lastwerte* aus);

// The busy and total ticks of the "cpu" line of /proc/stat.
std::optional<std::pair<uint64_t, uint64_t>> prozessorticks_lesen(std::string_view proc_stat);

// `AUS_LAST`: the load, the mean capture-to-output time in µs and the
// pictures sent per second (both clamped to their fields).
std::array<uint8_t, draht::LAST_LAENGE> last_kodieren(const Lastwerte& l, uint64_t latenz_mittel_us, double bilder_je_s);

// Opens the statistics window (at the service start).
void statistik_beginnen();

}  // namespace vx::host
