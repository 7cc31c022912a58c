// Load of the viewer's own process: processor time, the share of the whole
// machine since the previous measurement, and the process start instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vx {

// One load measurement's reference point. Each user owns its own record.
struct Lastmessung {
    uint64_t prozesszeit = 0;  // units of 100 ns
    std::chrono::steady_clock::time_point zeitpunkt{};
};

// User plus system time of this process in units of 100 ns; none when the
// resource-usage query fails.
std::optional<uint64_t> prozesszeit_messen();

// A record begun now: processor time (0 when unavailable) and the instant.
Lastmessung lastmessung_beginnen();

// This process's load in percent of all logical processors since the
// previous measurement (100 = every processor busy with this process).
// None when the processor time cannot be read (the record is then left
// alone) or when no time has passed; the caller keeps its previous value.
std::optional<float> rechnerlast_messen(Lastmessung& messung);

// The same with the readings given, so that the arithmetic can be checked
// with a fixed clock: processor time (none = query failed), the current
// instant and the number of logical processors (0 counts as 1).
std::optional<float> rechnerlast_berechnen(Lastmessung& messung, std::optional<uint64_t> prozesszeit,
                                           std::chrono::steady_clock::time_point jetzt,
                                           long prozessoren);

// The start instant of this process in microseconds since 1970-01-01 UTC,
// 0 when unknown. Computed once per process; any thread may ask.
uint64_t prozessstart_zeit();
uint64_t prozessstart_zeit_kopie();

}  // namespace vx
