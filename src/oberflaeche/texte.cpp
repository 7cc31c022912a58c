/*
 * Turns the text lists under texts/ into constant tables at compile time and answers lookups in
 * them. The same lists are included several times, each time through a macro defined just before,
 * so one source yields the table entries, the key names, the checks and the language records. A
 * code is resolved to a record in SPRACHEN, whose table is then searched for a key, with the
 * English table as the second try. An incomplete or misordered table listed in sprachen.inc stops
 * the build.
 */
#include "src/oberflaeche/texte.h"

#include <algorithm>
#include <array>
#include <string>

#include "src/kern/utf8.h"

namespace vx {

namespace {

// The trailing comma lets the entries of a list stand one after another as an initialiser. The
// definition must stay in force for all language tables and be removed before the one for NAMEN.
#define VX_TEXT(k, t) TextEintrag{TextKennung::k, t},
constexpr TextEintrag ENGLISCH[] = {
#include "texts/en.inc"
};
constexpr TextEintrag DEUTSCH[] = {
#include "texts/de.inc"
};
constexpr TextEintrag FRANZOESISCH[] = {
#include "texts/fr.inc"
};
constexpr TextEintrag SPANISCH[] = {
#include "texts/es.inc"
};
constexpr TextEintrag ITALIENISCH[] = {
#include "texts/it.inc"
};
constexpr TextEintrag PORTUGIESISCH[] = {
#include "texts/pt.inc"
};
constexpr TextEintrag NIEDERLAENDISCH[] = {
#include "texts/nl.inc"
};
constexpr TextEintrag SCHWEDISCH[] = {
#include "texts/sv.inc"
};
constexpr TextEintrag DAENISCH[] = {
#include "texts/da.inc"
};
constexpr TextEintrag NORWEGISCH[] = {
#include "texts/nb.inc"
};
constexpr TextEintrag FINNISCH[] = {
#include "texts/fi.inc"
};
constexpr TextEintrag POLNISCH[] = {
#include "texts/pl.inc"
};
constexpr TextEintrag GRIECHISCH[] = {
#include "texts/el.inc"
};
constexpr TextEintrag UKRAINISCH[] = {
#include "texts/uk.inc"
};
constexpr TextEintrag RUSSISCH[] = {
#include "texts/ru.inc"
};
constexpr TextEintrag CHINESISCH[] = {
#include "texts/zh.inc"
};
constexpr TextEintrag JAPANISCH[] = {
#include "texts/ja.inc"
};
constexpr TextEintrag TSCHECHISCH[] = {
#include "texts/cs.inc"
};
constexpr TextEintrag SLOWAKISCH[] = {
#include "texts/sk.inc"
};
constexpr TextEintrag UNGARISCH[] = {
#include "texts/hu.inc"
};
constexpr TextEintrag RUMAENISCH[] = {
#include "texts/ro.inc"
};
constexpr TextEintrag BULGARISCH[] = {
#include "texts/bg.inc"
};
constexpr TextEintrag TUERKISCH[] = {
#include "texts/tr.inc"
};
constexpr TextEintrag ISLAENDISCH[] = {
#include "texts/is.inc"
};
constexpr TextEintrag ESTNISCH[] = {
#include "texts/et.inc"
};
constexpr TextEintrag LETTISCH[] = {
#include "texts/lv.inc"
};
constexpr TextEintrag LITAUISCH[] = {
#include "texts/lt.inc"
};
constexpr TextEintrag SLOWENISCH[] = {
#include "texts/sl.inc"
};
constexpr TextEintrag KROATISCH[] = {
#include "texts/hr.inc"
};
#undef VX_TEXT

// The key's identifier itself becomes the string, so the names follow the order of the English
// table and can be indexed by key.
#define VX_TEXT(k, t) #k,
constexpr std::string_view NAMEN[] = {
#include "texts/en.inc"
};
#undef VX_TEXT

// A complete table lists every key once, in key order, so its index is the
// key.
constexpr bool vollstaendig(std::span<const TextEintrag> t) {
    if (t.size() != TEXTKENNUNG_ANZAHL) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        // With the size already equal to the key count, entry i holding key i rules out gaps,
        // duplicates and swapped entries together. An empty text counts as missing.
        if (static_cast<size_t>(t[i].kennung) != i || t[i].text.empty()) return false;
    }
    return true;
}
#define VX_SPRACHE(code, name, tabelle) static_assert(vollstaendig(tabelle), "every table holds every key in key order");
#include "texts/sprachen.inc"
#undef VX_SPRACHE
static_assert(std::size(NAMEN) == TEXTKENNUNG_ANZAHL);

// The count is fixed by hand: a further record in sprachen.inc needs it raised, and with fewer
// records the last ones would stay empty.
constexpr std::array<Sprache, 29> SPRACHEN = {{
#define VX_SPRACHE(code, name, tabelle) {code, name, tabelle},
#include "texts/sprachen.inc"
#undef VX_SPRACHE
}};

const Sprache* mit_code(std::string_view code) {
    for (const Sprache& s : SPRACHEN) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

// A table sorted by key: the key's own index when the table is complete up
// to it, else a binary search.
const TextEintrag* suchen(std::span<const TextEintrag> t, TextKennung k) {
    const auto n = static_cast<size_t>(k);
    if (n < t.size() && t[n].kennung == k) return &t[n];
    const auto it = std::lower_bound(t.begin(), t.end(), k, [](const TextEintrag& e, TextKennung w) {
        return static_cast<uint16_t>(e.kennung) < static_cast<uint16_t>(w);
    });
    // The search gives the first entry not below k, which may be the end or a larger key, so both
    // are ruled out before a pointer is returned.
    return it != t.end() && it->kennung == k ? &*it : nullptr;
}

}  // namespace

std::span<const Sprache> sprachen() { return SPRACHEN; }

// Relies on sprachen.inc listing English first.
const Sprache& sprache_englisch() { return SPRACHEN[0]; }

const Sprache& sprache_waehlen(std::string_view code) {
    const std::string klein = ascii_klein(code);
    if (const Sprache* s = mit_code(klein)) return *s;
    // "de_DE.UTF-8" arrives here as "de_de.utf-8"; the first separator is at index 2, which leaves
    // "de" for the second try.
    const size_t schnitt = klein.find_first_of("_-");
    if (schnitt != std::string::npos) {
        if (const Sprache* s = mit_code(std::string_view(klein).substr(0, schnitt))) return *s;
    }
    return sprache_englisch();
}

std::string_view text_nachschlagen(const Sprache& sprache, TextKennung kennung) {
    if (const TextEintrag* e = suchen(sprache.eintraege, kennung)) return e->text;
    // Reached when the language's own table lacks the key; a number outside the list misses here
    // too and gives an empty view.
    if (const TextEintrag* e = suchen(ENGLISCH, kennung)) return e->text;
    return {};
}

std::string_view englischer_text(TextKennung kennung) { return text_nachschlagen(sprache_englisch(), kennung); }

std::string_view kennung_name(TextKennung kennung) {
    const auto n = static_cast<size_t>(kennung);
    return n < std::size(NAMEN) ? NAMEN[n] : std::string_view{};
}

}  // namespace vx
