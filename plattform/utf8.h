// UTF-8 and the Unicode White_Space property, as the application's text
// rules need them (trimming, cleaning names, one-line messages).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// Decodes one code point at `pos` and advances past it. Strict: overlong
// forms, surrogates and values above U+10FFFF are invalid. On failure `pos`
// advances past the longest invalid prefix (at least one byte).
std::optional<char32_t> utf8_zeichen(std::string_view text, size_t& pos);

bool utf8_gueltig(std::string_view text);

// Invalid sequences replaced by U+FFFD.
std::string utf8_ersetzen(std::string_view bytes);

void utf8_anhaengen(std::string& ziel, char32_t zeichen);

// The Unicode White_Space property.
bool ist_leerraum(char32_t zeichen);

// C0 and C1 controls: below U+0020, U+007F, and U+0080 to U+009F.
constexpr bool ist_steuerzeichen(char32_t z) { return z < 0x20 || (z >= 0x7F && z <= 0x9F); }

// A name or path from the file system as one log line shows it: control
// characters as "\n", "\r", "\t" or "\u{x}", bytes that are not UTF-8 as
// "\xNN", and the backslash doubled; everything else unchanged.
std::string protokollname(std::string_view name);

// Removes Unicode white space at both ends (or one end) of valid UTF-8.
std::string_view leerraum_trimmen(std::string_view text);
std::string_view leerraum_trimmen_ende(std::string_view text);

// Largest character boundary at or below `grenze` bytes.
size_t utf8_grenze(std::string_view text, size_t grenze);

// ASCII letters in lower case, other bytes unchanged.
std::string ascii_klein(std::string_view text);

// Full Unicode lower-casing (language-neutral, so one character may become
// several); invalid sequences are taken as U+FFFD first.
std::string unicode_klein(std::string_view text);

}  // namespace vx
