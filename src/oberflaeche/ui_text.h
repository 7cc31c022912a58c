// Text on the canvas: drawing, the width rule, centring, and making a text
// fit a width (shortening with "…", choosing a smaller size first). One line
// at a time, character by character: no kerning, shaping or bidi.
//
// Width rule: the width of a text at size s with spacing a is the sum over
// its characters of the glyph's advance truncated toward zero, plus a (the
// trailing spacing included). Texts are UTF-8; invalid sequences are taken
// as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

// Code points of a UTF-8 text (invalid sequences as U+FFFD) and back.
std::u32string zeichen_lesen(std::string_view text);
std::string zeichen_schreiben(std::u32string_view zeichen);

// One character's share of the width rule; 0 without fonts.
int32_t zeichenbreite(Oberflaeche& o, char32_t zeichen, uint32_t groesse, int32_t abstand);

// Draws the text with its pen starting at x on baseline y, opaque `farbe`
// (0xRRGGBB) with each pixel's coverage as alpha; returns the pen x after
// the last character.
int32_t text_zeichnen(Oberflaeche& o, Leinwand& l, int32_t x, int32_t y, std::string_view text, uint32_t groesse,
                      uint32_t farbe, int32_t abstand);
// Size 12, spacing 2, light text, centred on mitte_x.
int32_t text_zentriert_zeichnen(Oberflaeche& o, Leinwand& l, int32_t mitte_x, int32_t y, std::string_view text);

int32_t textbreite(Oberflaeche& o, std::string_view text, uint32_t groesse, int32_t abstand);
// Height of the text's highest ink above the baseline (0 for blanks only).
int32_t texthoehe(Oberflaeche& o, std::string_view text, uint32_t groesse);
// The widest line at size 12, spacing 2; nothing for no lines.
std::optional<int32_t> textbreite_12(Oberflaeche& o, std::span<const std::string> zeilen);

// The text, or its longest start (trailing white space removed) followed by
// "…" that fits `maximum`; "…" alone when nothing fits.
std::string text_kuerzen(Oberflaeche& o, std::string_view text, int32_t maximum, uint32_t groesse, int32_t abstand);

struct EingepassterText {
    std::string text;
    uint32_t groesse = 15;
    int32_t abstand = 2;
};
// Size 15 spacing 2 when it fits, else 13 spacing 1, else shortened at 13.
EingepassterText text_einpassen(Oberflaeche& o, std::string_view text, int32_t breite);

}  // namespace vx
