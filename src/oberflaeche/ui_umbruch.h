// Line breaking of interface texts: at blanks, and inside runs of Chinese
// and Japanese text between any two characters, except before a closing
// mark or after an opening bracket. Also the hint box near the pointer and
// the wrapped labels of the statistics and settings rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

// Characters of the six CJK ranges the breaker knows.
bool ist_cjk(char32_t z);
// Whether a line may start with b / end with a.
bool darf_zeile_beginnen(char32_t b);
bool darf_zeile_beenden(char32_t a);
// A break between neighbours a and b inside a word.
bool umbruch_erlaubt(char32_t a, char32_t b);

// The text as one paragraph (a line feed is an ordinary character), broken
// into lines whose width at `groesse`, spacing 1, is at most `maximum`
// where the breaking rules allow; a character wider than that gets a line
// of its own.
std::vector<std::string> zeilen_umbrechen(Oberflaeche& o, std::string_view text, int32_t maximum, uint32_t groesse);

// The hint box for the control under the pointer at (anker_x, anker_y):
// paragraphs split at line feeds and wrapped, placed below right of the
// pointer unless that leaves the limits.
void zeilen_zeichnen(Oberflaeche& o, Leinwand& l, std::string_view text, int32_t anker_x, int32_t anker_y,
                     int32_t grenze_breite, int32_t grenze_hoehe, uint32_t groesse, int32_t abstand);

// The text as one line at size 13 when it fits `breite` - 32, else wrapped
// there.
std::vector<std::string> textbreite_13(Oberflaeche& o, int32_t breite, std::string_view text);

struct Textblock {
    std::vector<std::string> zeilen;  // size 12
    bool wert_passt = false;          // the value fits after the last line
};
Textblock textblock_setzen(Oberflaeche& o, int32_t breite, std::string_view text, std::string_view wert);

}  // namespace vx
