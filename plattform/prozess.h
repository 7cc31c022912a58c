// Process facts read from /proc: the start instant of a process, and the
// processor time threads of this process have run.
#pragma once

#include <cstdint>
#include <initializer_list>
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

// Processor time in nanoseconds the threads of this process whose name
// (at most 15 bytes, as the kernel keeps it) is one of `namen` have run so
// far: the first field of /proc/self/task/<id>/schedstat. Threads that end
// take their share with them, so the sum can fall; compare it only for a
// set of threads that stay.
uint64_t faeden_laufzeit_ns(std::initializer_list<std::string_view> namen);

// The same threads' processor time, the time they spent ready to run
// but waiting for a processor (the second schedstat field), and how many of
// them are running or ready to run right now. The kernel adds a wait to the
// second field only when the thread gets its processor, so a thread starved
// for longer shows only in the third: a thread stuck in a call is asleep.
struct Fadenzeiten {
    uint64_t rechnen_ns = 0;
    uint64_t warten_ns = 0;
    uint32_t bereit = 0;
};
Fadenzeiten faeden_zeiten_ns(std::initializer_list<std::string_view> namen);

// Whether a /proc stat line's state (the field after the command name) says
// running or ready to run; nothing for a line without one.
std::optional<bool> stat_laeuft_lesen(std::string_view zeile);

// The run time (first field) of a schedstat line; both times.
std::optional<uint64_t> schedstat_laufzeit_lesen(std::string_view zeile);
std::optional<Fadenzeiten> schedstat_lesen(std::string_view zeile);

// Puts the calling thread below the picture path, for background work such
// as file transfers: its nice value becomes the process's own plus
// NACHRANG_STUFEN (at most 19), and threads it starts inherit that. 0, or
// the errno of the failed call (the thread then keeps its priority).
inline constexpr int NACHRANG_STUFEN = 10;
int faden_nachrang_geben();

}  // namespace vx
