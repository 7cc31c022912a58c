// Numbers as the texts of logs, panels and reports write them.
#pragma once

#include <cstdio>
#include <string>

namespace vx {

// One digit after the point, "%.1f".
inline std::string dezimal1(double wert) {
    char puffer[48];
    std::snprintf(puffer, sizeof puffer, "%.1f", wert);
    return puffer;
}

}  // namespace vx
