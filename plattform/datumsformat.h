// A calendar date in a language's medium written form, as the platform's
// locale data has it ("15.12.2026", "Dec 15, 2026", "2026/12/15").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx {

// None when the date is not a real one or the locale data cannot format it.
// An unknown language code formats as English.
std::optional<std::string> datum_mittel(std::string_view sprachcode, int jahr, int monat, int tag);

}  // namespace vx
