/*
 * Paints text on dark, slightly see-through fills over the picture: a wrapped message centred at
 * the top, and a bottom stack of pills whose text is shortened to one line. Both measure the text
 * first and size the fill from it.
 */
#include "src/oberflaeche/meldungsbox.h"

#include <algorithm>

#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"

namespace vx {

void meldung_zeichnen(Oberflaeche& o, Leinwand& l, int32_t w, std::string_view text) {
    const auto zeilen = zeilen_umbrechen(o, text, std::max(w - 120, 200), 14);
    int32_t d = 0;
    for (const std::string& z : zeilen) d = std::max(d, textbreite(o, z, 14, 1));
    // An empty list of lines still gives a box one line high, 20 + 20 = 40 pixels.
    const int32_t n = std::max<int32_t>(int32_t(zeilen.size()), 1);
    rechteck_fuellen_schnell(l, w / 2 - d / 2 - 20, 16, d + 40, 20 * n + 20, 0x05070D, 200);
    for (size_t i = 0; i < zeilen.size(); ++i)
        text_zeichnen(o, l, w / 2 - textbreite(o, zeilen[i], 14, 1) / 2, 42 + 20 * int32_t(i), zeilen[i], 14, 0xFFB300,
                      1);
}

void hinweise_zeichnen(Oberflaeche& o, Leinwand& l, int32_t w, int32_t h, std::span<const Hinweistext> hinweise) {
    const int32_t n = int32_t(hinweise.size());
    if (n == 0) return;
    const int32_t m = std::max(w - 80, 120) - 32;
    // The last pill ends 22 pixels above `h`: for h = 720 and two notices the tops are 640 and
    // 672.
    int32_t y = h - 26 * n - 6 * (n - 1) - 22;
    for (const Hinweistext& h_ : hinweise) {
        const std::string kurz = text_kuerzen(o, h_.text, m, 13, 1);
        const int32_t t = textbreite(o, kurz, 13, 1);
        rechteck_fuellen_schnell(l, (w / 2 - 16) - t / 2, y, t + 32, 26, 0x05070D, 200);
        text_zeichnen(o, l, w / 2 - t / 2, y + 18, kurz, 13, h_.farbe, 1);
        y += 32;
    }
}

}  // namespace vx
