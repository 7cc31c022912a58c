#include "host/service/protokoll.h"

#include <cstdio>

namespace vx::host {

// Provisional: standard output only, until the log file and throttles exist.
void protokoll_zeile_v(const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void protokoll_zeile(const char* format, ...) {
    va_list args;
    va_start(args, format);
    protokoll_zeile_v(format, args);
    va_end(args);
}

}  // namespace vx::host
