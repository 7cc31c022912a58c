// The viewer's input channel as the tests read it.
#pragma once

#include <cstdint>

#include "src/verbindung/eingabekanal.h"

namespace vx::test {

// The waiting message of the given kind, or null.
inline const Bytes* wartend(const Eingabekanal& k, uint8_t art) {
    for (const auto& n : k.wartend)
        if (!n.empty() && n[0] == art) return &n;
    return nullptr;
}

}  // namespace vx::test
