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

namespace vx::host {

// The numbers of the texts the host's menu, status menu and panels show.
enum Menuetext : uint32_t {
    T_BEREIT = 0,
    T_VERBUNDEN = 1,
    T_GERAETE_ID = 2,
    T_PASSWORT = 3,
    T_KOPIERT = 4,
    T_PASSWORT_AENDERN = 5,
    T_ZUFALLSPASSWORT = 6,
    T_NEUES_PASSWORT = 7,
    T_WIEDERHOLEN = 8,
    T_UNGLEICH = 9,
    T_ZU_KURZ = 10,
    T_GESPEICHERT = 11,
    T_PASSWORT_UNLESBAR = 12,
    T_GERAETE = 13,
    T_KEINE_GERAETE = 14,
    T_GERAET = 15,
    T_ENTFERNEN = 16,
    T_ALLE_ENTFERNEN = 17,
    T_ALLE_FRAGE = 18,
    T_LISTE_BESCHAEDIGT = 19,
    T_LISTE_ZURUECKSETZEN = 20,
    T_ANMELDEN = 24,
    T_IN_PROGRAMME = 26,
    T_BILDSCHIRMAUFNAHME = 27,
    T_BEDIENUNGSHILFEN = 28,
    T_PORT_BELEGT = 29,
    T_BEENDEN = 30,
    T_OK = 33,
    T_ABBRECHEN = 35,
    T_NICHT_GESPEICHERT = 36,
    T_UNZULAESSIG = 37,
    T_PASSWORT_AENDERN_TITEL = 38,
    T_OEFFNEN = 39,
    T_VERBINDEN = 40,
    T_FREIGABE_AUS = 41,
    T_FREIGEBEN = 42,
    T_NAME_AENDERN = 43,
    T_GERAETENAME = 44,
    T_NAME_BESCHRIFTUNG = 45,
    T_NAME_HINWEIS = 46,
    T_NAME_ZU_LANG = 47,
    T_NAME_ZEICHEN = 48,
    T_RUHE = 49,
    T_ENCODER_STEHT = 50,
};

// Text `id` as an owned string.
inline std::string menuetext(uint32_t id) { return std::string(vx_text(id)); }

}  // namespace vx::host
