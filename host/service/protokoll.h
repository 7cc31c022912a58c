// The host engine's log: every line to standard output and to the host log
// file. Lines a peer can provoke go through a throttle record.
#pragma once

#include <cstdarg>

namespace vx::host {

// One log line, printf-style; no time stamp or prefix is added.
void protokoll_zeile(const char* format, ...) __attribute__((format(printf, 1, 2)));
void protokoll_zeile_v(const char* format, va_list args);

}  // namespace vx::host
