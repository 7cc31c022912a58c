#include "src/oberflaeche/texte.h"

#include <algorithm>
#include <array>
#include <string>

#include "src/kern/utf8.h"

namespace vx {

namespace {

#define VX_TEXT(k, t) TextEintrag{TextKennung::k, t},
constexpr TextEintrag ENGLISCH[] = {
#include "texts/en.inc"
};
constexpr TextEintrag DEUTSCH[] = {
#include "texts/de.inc"
};
#undef VX_TEXT

#define VX_TEXT(k, t) #k,
constexpr std::string_view NAMEN[] = {
#include "texts/en.inc"
};
#undef VX_TEXT

// Every table lists its keys in key order, each at most once; the English
// one lists all of them, so its index is the key.
constexpr bool in_ordnung(std::span<const TextEintrag> t) {
    for (size_t i = 1; i < t.size(); ++i) {
        if (static_cast<uint16_t>(t[i - 1].kennung) >= static_cast<uint16_t>(t[i].kennung)) return false;
    }
    return true;
}
constexpr bool vollstaendig(std::span<const TextEintrag> t) {
    if (t.size() != TEXTKENNUNG_ANZAHL) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (static_cast<size_t>(t[i].kennung) != i || t[i].text.empty()) return false;
    }
    return true;
}
static_assert(vollstaendig(ENGLISCH), "the English table needs every key in key order");
static_assert(in_ordnung(DEUTSCH), "a table lists its keys in key order");
static_assert(std::size(NAMEN) == TEXTKENNUNG_ANZAHL);

constexpr std::array<Sprache, 29> SPRACHEN = {{
    {"en", "English", ENGLISCH},
    {"de", "Deutsch", DEUTSCH},
    {"fr", "Français", {}},
    {"es", "Español", {}},
    {"it", "Italiano", {}},
    {"pt", "Português", {}},
    {"nl", "Nederlands", {}},
    {"sv", "Svenska", {}},
    {"da", "Dansk", {}},
    {"nb", "Norsk bokmål", {}},
    {"fi", "Suomi", {}},
    {"is", "Íslenska", {}},
    {"pl", "Polski", {}},
    {"cs", "Čeština", {}},
    {"sk", "Slovenčina", {}},
    {"hu", "Magyar", {}},
    {"ro", "Română", {}},
    {"bg", "Български", {}},
    {"el", "Ελληνικά", {}},
    {"et", "Eesti", {}},
    {"lv", "Latviešu", {}},
    {"lt", "Lietuvių", {}},
    {"sl", "Slovenščina", {}},
    {"hr", "Hrvatski", {}},
    {"uk", "Українська", {}},
    {"ru", "Русский", {}},
    {"zh", "简体中文", {}},
    {"ja", "日本語", {}},
    {"tr", "Türkçe", {}},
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
    return it != t.end() && it->kennung == k ? &*it : nullptr;
}

}  // namespace

std::span<const Sprache> sprachen() { return SPRACHEN; }

const Sprache& sprache_englisch() { return SPRACHEN[0]; }

const Sprache& sprache_waehlen(std::string_view code) {
    const std::string klein = ascii_klein(code);
    if (const Sprache* s = mit_code(klein)) return *s;
    const size_t schnitt = klein.find_first_of("_-");
    if (schnitt != std::string::npos) {
        if (const Sprache* s = mit_code(std::string_view(klein).substr(0, schnitt))) return *s;
    }
    return sprache_englisch();
}

std::string_view text_nachschlagen(const Sprache& sprache, TextKennung kennung) {
    if (const TextEintrag* e = suchen(sprache.eintraege, kennung)) return e->text;
    if (const TextEintrag* e = suchen(ENGLISCH, kennung)) return e->text;
    return {};
}

std::string_view englischer_text(TextKennung kennung) { return text_nachschlagen(sprache_englisch(), kennung); }

std::string_view kennung_name(TextKennung kennung) {
    const auto n = static_cast<size_t>(kennung);
    return n < std::size(NAMEN) ? NAMEN[n] : std::string_view{};
}

}  // namespace vx
