// The interface texts: the 29 language records with their tables, the
// choice of a language from a code, and the lookup of a key with the English
// fallback. All tables are constant data, readable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/kern/textkennung.h"

namespace vx {

struct TextEintrag {
    TextKennung kennung;
    std::string_view text;  // UTF-8, static
};

// One language: its code (two lower-case letters), its name in its own
// language, and its table in key order. Every built-in table holds every
// key; the lookup still falls back to English for a table that lacks one.
struct Sprache {
    std::string_view code;
    std::string_view name;
    std::span<const TextEintrag> eintraege;
};

// The 29 languages in their fixed order (the order of the language list).
std::span<const Sprache> sprachen();
const Sprache& sprache_englisch();

// The language for a code in any case, possibly a full locale ("de_DE.UTF-8"):
// the exact code, else the part before the first "_" or "-", else English.
const Sprache& sprache_waehlen(std::string_view code);

// The text of a key in the language, else in English, else empty.
std::string_view text_nachschlagen(const Sprache& sprache, TextKennung kennung);
// The same as a string of its own, for texts that are joined or filled in.
inline std::string txt(const Sprache& s, TextKennung k) { return std::string(text_nachschlagen(s, k)); }

// The English text alone (log lines, console messages).
std::string_view englischer_text(TextKennung kennung);

// The key's name as printed by the console ("MsgNoAnswer"); empty for a
// number outside the list.
std::string_view kennung_name(TextKennung kennung);

}  // namespace vx
