// A failed step on the system or session bus, in two lengths.
#pragma once

#include <string>

namespace vx::plattform {

// The German detail for the log, and the cause in a few words that read
// the same in every language: the service with the bus error's last name
// part or the system error's symbol ("logind: AccessDenied", "ENOENT").
struct Busstoerung {
    std::string text;
    std::string kurz;
};

}  // namespace vx::plattform
