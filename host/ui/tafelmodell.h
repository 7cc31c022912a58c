// A panel's description with owned texts, and its hand-over as the flat
// `TafelBild` the application draws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/ui/fragen.h"
#include "host/ui/tafeln.h"

namespace vx::host {

struct TafelModell {
    struct Element {
        int32_t art = TAFEL_TEXT;
        std::string text;
        int32_t abstand_nach = 0;
    };
    struct Knopf {
        std::string text;
        bool aktiv = true;
        int32_t taste = TAFEL_TASTE_KEINE;
        bool zerstoererisch = false;
    };
    int32_t tafel = TAFEL_ZULASSEN;
    uint64_t runde = 0;
    std::string titel = "Vexandrial";
    int32_t breite = 340;
    int32_t abstand = 10;  // between the column's elements
    bool schwebend = false;
    bool fokus_nehmen = true;
    bool felder_aktiv = true;
    std::vector<Element> elemente;
    std::vector<Knopf> knoepfe;
};

// Calls `aus` with the flat form, valid for the call.
void tafel_uebergeben(const TafelModell& m, const std::function<void(const TafelBild&)>& aus);

// The question's panel: No then Yes at the trailing edge; Return and Escape
// as the default says; the allow question floats and takes no focus.
inline constexpr int32_t FRAGE_NEIN = 0, FRAGE_JA = 1;
TafelModell frage_modell(int32_t tafel, const FrageInhalt& inhalt, uint64_t runde, bool ja_frei);

}  // namespace vx::host
