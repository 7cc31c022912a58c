// Process facts read from /proc: the start instant of a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace vx {

// Start instant of a process in microseconds since 1970-01-01 UTC: the
// boot time of /proc/stat plus the start ticks of /proc/<pid>/stat.
// Resolution is one clock tick (usually 10 ms). None when the process does
// not exist or the files cannot be read. Both the own process and other
// processes go through this one function, so values compare exactly.
std::optional<uint64_t> prozess_startzeit_us(pid_t pid);

// The two parsers behind it, for the tests: the start ticks (field 22) of a
// /proc/<pid>/stat line, and the "btime" seconds of /proc/stat.
std::optional<uint64_t> stat_startticks_lesen(std::string_view statzeile);
std::optional<uint64_t> boot_sekunden_lesen(std::string_view proc_stat);

}  // namespace vx
