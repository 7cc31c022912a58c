/*
 * Holds the menu texts as compile-time tables and looks them up in one process-wide language. Each
 * table is filled by an include under a macro, checked by static_assert and listed in SPRACHEN,
 * where its position is the language number. A language set by code blocks the later choice from
 * the environment, which runs from vx_systemsprachen through vx_texte_waehlen into g_aktuell. The
 * tables are constant and the language is atomic, so lookups take no lock.
 */
#include "host/ui/menuetexte.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "plattform/utf8.h"

namespace {

// Turns an entry of an included list into one table element. It has to stay defined until the last
// table is filled.
#define VX_MENUETEXT(n, t) VxMenueEintrag{n, t},
constexpr VxMenueEintrag ENGLISCH[] = {
#include "texts/menue/en.inc"
};
constexpr VxMenueEintrag DEUTSCH[] = {
#include "texts/menue/de.inc"
};
constexpr VxMenueEintrag FRANZOESISCH[] = {
#include "texts/menue/fr.inc"
};
constexpr VxMenueEintrag SPANISCH[] = {
#include "texts/menue/es.inc"
};
constexpr VxMenueEintrag ITALIENISCH[] = {
#include "texts/menue/it.inc"
};
constexpr VxMenueEintrag PORTUGIESISCH[] = {
#include "texts/menue/pt.inc"
};
constexpr VxMenueEintrag NIEDERLAENDISCH[] = {
#include "texts/menue/nl.inc"
};
constexpr VxMenueEintrag SCHWEDISCH[] = {
#include "texts/menue/sv.inc"
};
constexpr VxMenueEintrag DAENISCH[] = {
#include "texts/menue/da.inc"
};
constexpr VxMenueEintrag NORWEGISCH[] = {
#include "texts/menue/nb.inc"
};
constexpr VxMenueEintrag FINNISCH[] = {
#include "texts/menue/fi.inc"
};
constexpr VxMenueEintrag POLNISCH[] = {
#include "texts/menue/pl.inc"
};
constexpr VxMenueEintrag GRIECHISCH[] = {
#include "texts/menue/el.inc"
};
constexpr VxMenueEintrag UKRAINISCH[] = {
#include "texts/menue/uk.inc"
};
constexpr VxMenueEintrag RUSSISCH[] = {
#include "texts/menue/ru.inc"
};
constexpr VxMenueEintrag CHINESISCH[] = {
#include "texts/menue/zh.inc"
};
constexpr VxMenueEintrag JAPANISCH[] = {
#include "texts/menue/ja.inc"
};
constexpr VxMenueEintrag TSCHECHISCH[] = {
#include "texts/menue/cs.inc"
};
constexpr VxMenueEintrag SLOWAKISCH[] = {
#include "texts/menue/sk.inc"
};
constexpr VxMenueEintrag UNGARISCH[] = {
#include "texts/menue/hu.inc"
};
constexpr VxMenueEintrag RUMAENISCH[] = {
#include "texts/menue/ro.inc"
};
constexpr VxMenueEintrag BULGARISCH[] = {
#include "texts/menue/bg.inc"
};
constexpr VxMenueEintrag TUERKISCH[] = {
#include "texts/menue/tr.inc"
};
constexpr VxMenueEintrag ISLAENDISCH[] = {
#include "texts/menue/is.inc"
};
constexpr VxMenueEintrag ESTNISCH[] = {
#include "texts/menue/et.inc"
};
constexpr VxMenueEintrag LETTISCH[] = {
#include "texts/menue/lv.inc"
};
constexpr VxMenueEintrag LITAUISCH[] = {
#include "texts/menue/lt.inc"
};
constexpr VxMenueEintrag SLOWENISCH[] = {
#include "texts/menue/sl.inc"
};
constexpr VxMenueEintrag KROATISCH[] = {
#include "texts/menue/hr.inc"
};
#undef VX_MENUETEXT

// A table numbers its texts 0 to 50 in order, none empty, so a text's
// number is its index.
constexpr bool vollstaendig(std::span<const VxMenueEintrag> t) {
    // Evaluated by the compiler: a missing, doubled, misplaced or empty text stops the build.
    // text_in relies on this when it uses a text's number as the index.
    if (t.size() != VX_MENUETEXTE) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].nummer != i || t[i].text.empty()) return false;
    }
    return true;
}
// The language list is expanded twice, here into checks and below into records, so both cover the
// same languages. A new language also needs its table above and a higher VX_MENUESPRACHEN.
#define VX_SPRACHE(code, name, tabelle) static_assert(vollstaendig(tabelle));
#include "texts/sprachen.inc"
#undef VX_SPRACHE

constexpr std::array<VxMenueSprache, VX_MENUESPRACHEN> SPRACHEN = {{
#define VX_SPRACHE(code, name, tabelle) {code, name, tabelle},
#include "texts/sprachen.inc"
#undef VX_SPRACHE
}};

// The menu bar's language: any thread reads it, the application sets it.
std::atomic<uint32_t> g_aktuell{0};
// Once true, vx_texte_systemsprache leaves the language alone.
std::atomic<bool> g_per_code{false};

int mit_code(std::string_view code) {
    for (size_t i = 0; i < SPRACHEN.size(); ++i) {
        if (SPRACHEN[i].code == code) return static_cast<int>(i);
    }
    // The sign marks a miss, because 0 is a valid language number.
    return -1;
}

std::string_view text_in(const VxMenueSprache& s, uint32_t id) {
    return id < s.texte.size() ? s.texte[id].text : std::string_view{};
}

void anhaengen_wenn_gesetzt(std::vector<std::string>& liste, const char* name) {
    const char* wert = std::getenv(name);
    if (wert && *wert) liste.emplace_back(wert);
}

}  // namespace

std::span<const VxMenueSprache> vx_menuesprachen() { return SPRACHEN; }

std::string_view vx_texte_code(uint32_t index) {
    return index < SPRACHEN.size() ? SPRACHEN[index].code : std::string_view{};
}

uint32_t vx_texte_aktuell() { return g_aktuell.load(); }

int vx_texte_setzen_code(const char* code) {
    if (!code) return -1;
    const int i = mit_code(code);
    if (i < 0) return -1;
    g_aktuell.store(static_cast<uint32_t>(i));
    g_per_code.store(true);
    return i;
}

void vx_texte_test_zuruecksetzen() {
    g_aktuell.store(0);
    g_per_code.store(false);
}

uint32_t vx_texte_waehlen(std::span<const char* const> liste) {
    for (const char* eintrag : liste) {
        if (!eintrag || !vx::utf8_gueltig(eintrag)) continue;
        std::string s(eintrag);
        for (char& c : s) {
            // Lowers ASCII letters by hand, so the result does not depend on the C locale and the
            // bytes of longer UTF-8 characters stay intact.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c == '_') c = '-';
        }
        // An entry is tried whole and then by its first part before the next entry gets a turn, so
        // the order of the list counts more than an exact match. "de_AT.UTF-8" has become
        // "de-at.utf-8"; if that is no code, "de" is tried.
        if (const int i = mit_code(s); i >= 0) return static_cast<uint32_t>(i);
        const size_t strich = s.find('-');
        if (strich == std::string::npos) continue;
        if (const int i = mit_code(std::string_view(s).substr(0, strich)); i >= 0) return static_cast<uint32_t>(i);
    }
    return 0;
}

std::vector<std::string> vx_systemsprachen() {
    std::vector<std::string> liste;
    if (const char* sprachen = std::getenv("LANGUAGE")) {
        std::string_view rest(sprachen);
        while (!rest.empty()) {
            // Without a further colon the end of the string takes its place, and the step past it
            // is capped because remove_prefix must not go beyond the end. "de::en" gives "de",
            // then an empty part that is skipped, then "en".
            const size_t doppelpunkt = std::min(rest.find(':'), rest.size());
            if (doppelpunkt > 0) liste.emplace_back(rest.substr(0, doppelpunkt));
            rest.remove_prefix(std::min(doppelpunkt + 1, rest.size()));
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) anhaengen_wenn_gesetzt(liste, name);
    return liste;
}

void vx_texte_systemsprache() {
    if (g_per_code.load()) return;
    const std::vector<std::string> sprachen = vx_systemsprachen();
    std::vector<const char*> zeiger;
    zeiger.reserve(sprachen.size());
    // The pointers refer into `sprachen`, which must stay unchanged until vx_texte_waehlen has
    // returned.
    for (const std::string& s : sprachen) zeiger.push_back(s.c_str());
    const uint32_t i = vx_texte_waehlen(zeiger);
    g_aktuell.store(i < SPRACHEN.size() ? i : 0);
}

std::string_view vx_text(uint32_t id) {
    if (id >= VX_MENUETEXTE) return {};
    // Loaded once, so a change by another thread cannot come between the range check and the
    // access.
    const uint32_t sprache = g_aktuell.load();
    if (sprache < SPRACHEN.size()) {
        if (const std::string_view t = text_in(SPRACHEN[sprache], id); !t.empty()) return t;
    }
    return text_in(SPRACHEN[0], id);
}

std::string vx_text_mit(uint32_t id, std::span<const VxMenueWert> werte) {
    const std::string_view text = vx_text(id);
    std::string aus;
    aus.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const VxMenueWert* w = nullptr;
        // The bound keeps the look-ahead inside the text and still matches a placeholder at its
        // very end: in "a{n}" the brace is at 1, and 1 + 2 is below the size 4.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
            const auto it = std::find_if(werte.begin(), werte.end(),
                                         [&](const VxMenueWert& v) { return v.schluessel == text[i + 1]; });
            if (it != werte.end()) w = &*it;
        }
        if (w) {
            // The value goes straight to the output and is not searched again, so a device named
            // "{i}" keeps its name.
            aus += w->wert;
            i += 3;
        } else {
            // For a letter without a value just the brace is copied here; the letter and the
            // closing brace follow in the next rounds.
            aus += text[i];
            ++i;
        }
    }
    return aus;
}
