// The basic controls, immediate mode: each call draws its control and, where
// it can be pressed, says whether it was pressed in this frame (pointer
// inside and the click flag set). Nothing is kept between frames: what is
// on, chosen, focused or typed belongs to the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

inline constexpr uint32_t FARBE_AKZENT = 0x00E5FF;
inline constexpr uint32_t FARBE_GEDAEMPFT = 0x5D7183;
inline constexpr uint32_t FARBE_HELL = 0xD7E3EC;
inline constexpr uint32_t FARBE_WEISS = 0xFFFFFF;
inline constexpr uint32_t FARBE_BERNSTEIN = 0xFFB300;
inline constexpr uint32_t FARBE_PINK = 0xFF2FB9;
inline constexpr uint32_t FARBE_GOLD = 0xFFD24A;
inline constexpr uint32_t FARBE_UNBRAUCHBAR = 0x2A3542;
inline constexpr uint32_t FARBE_DUNKEL = 0x05070D;

// Pointer inside the rectangle.
bool zeiger_ueber(const Oberflaeche& o, const Rechteck& r);

// The label centred: starts at x + w/2 - width/2, baseline y + size/3 + h/2.
void beschriftung_zentriert(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text,
                            uint32_t groesse, int32_t abstand, uint32_t farbe);

// L-shaped marks of arm length n at the four corners, copied.
void eckmarken(Leinwand& l, const Rechteck& r, int32_t n, uint32_t farbe, uint32_t deckkraft);

bool knopf(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t farbe, uint32_t groesse,
           int32_t abstand);
// The look of a button that cannot be pressed now.
void eingabefeld_zeichnen(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t groesse,
                          int32_t abstand);
// One option of a choice; only an available option that is not chosen can be
// pressed.
bool auswahlknopf(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, bool gewaehlt,
                  bool verfuegbar, uint32_t groesse);
// Switch with a free label; the caller flips the value.
bool schalter(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t textfarbe, bool an,
              uint32_t groesse);
// Switch row with a 14-pixel label and a 42 x 14 switch at its right end;
// `faktor` scales both (and the label's spacing) with a scaled menu.
bool schalter_zeile(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, bool an,
                   float faktor = 1.0f);
// Single-line text field with its caption above; the caret blinks while
// focused. The content is neither shortened nor clipped.
void textfeld(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view inhalt, std::string_view titel,
              bool fokus);
// Width of the "HDR" badge; `faktor` scales it with a scaled menu.
int32_t hdr_abzeichen_breite(Oberflaeche& o, int32_t zusatz, float faktor = 1.0f);

}  // namespace vx
