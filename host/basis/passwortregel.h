// The rule for the host's access password, one for the service that stores
// it and for the panel where the user types a new one: at most 128 bytes,
// no line break, and at least 8 characters (code points, not bytes) other
// than tab, line feed, carriage return, blank and hyphen.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr size_t PASSWORT_MAX_BYTES = 128;

namespace vx::host {

enum class Passwortbefund {
    Gueltig,
    ZuWenigZeichen,  // fewer than 8 characters count
    Unzulaessig,     // longer than 128 bytes, or a line break or zero byte inside
};

// Too few characters is reported before the rest, so that a short password
// with a pasted line feed asks for more characters first.
Passwortbefund passwort_befund(std::string_view text);

}  // namespace vx::host
