// The texts of the menu bar, the status menu and the host's panels: a table
// of their own with 51 texts in each of the 29 interface languages, the
// current language, and the lookup with English as fallback. Any thread may
// look texts up; the language is held in atomics.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t VX_MENUETEXTE = 51;
inline constexpr uint32_t VX_MENUESPRACHEN = 29;

struct VxMenueEintrag {
    uint32_t nummer;
    std::string_view text;  // UTF-8, static
};

// One language: code, own name, and its texts numbered 0 to 50 in order
// (empty: every text comes from English).
struct VxMenueSprache {
    std::string_view code;
    std::string_view name;
    std::span<const VxMenueEintrag> texte;
};

// The 29 records; the index is the language number.
std::span<const VxMenueSprache> vx_menuesprachen();

// The code of language `index`; empty for an index above 28.
std::string_view vx_texte_code(uint32_t index);
// The current language number (0, English, until one is chosen).
uint32_t vx_texte_aktuell();
// Sets the language by its exact code (case matters) and remembers that it
// was set so. The number, or -1 for a null or unknown code (nothing changes).
int vx_texte_setzen_code(const char* code);
// Back to English as at the start, not set by code (for tests that own the
// process-wide language one after another).
void vx_texte_test_zuruecksetzen();
// Unless a code set the language, takes it from the system's preferred
// languages (`vx_systemsprachen`).
void vx_texte_systemsprache();
// The first entry that names one of the 29 languages, whole or by its part
// before "-" (after lower-casing and "_" -> "-"); 0 when none does. Null
// entries and entries that are not UTF-8 are passed over.
uint32_t vx_texte_waehlen(std::span<const char* const> liste);
// The preferred languages of this process's environment, in order: the
// parts of LANGUAGE (split at ":"), then LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> vx_systemsprachen();

// Text `id` in the current language, else in English; empty above 50.
std::string_view vx_text(uint32_t id);

struct VxMenueWert {
    char schluessel;  // the letter between the braces
    std::string_view wert;
};
// Text `id` with every "{x}" whose letter has a value replaced by it, in one
// pass; other braces stay as written.
std::string vx_text_mit(uint32_t id, std::span<const VxMenueWert> werte);
