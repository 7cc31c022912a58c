/*
 * Measures, shortens and draws UTF-8 text from the interface's glyphs. Each path decodes through
 * fuer_jedes_zeichen and looks glyphs up with glyphe_finden, and measuring adds up the same
 * advances that text_zeichnen moves its pen by, so a measured width matches the drawn one.
 * glyphe_setzen does the clipping and blending on the canvas. text_kuerzen and text_einpassen
 * build on the measuring functions to make a text fit a given width.
 */
#include "src/ui_text.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "src/utf8.h"

namespace vx {

namespace {

// Sums are kept in 64 bits and clamped only on return, so very long texts or far positions stop at
// the int32_t limits instead of wrapping.
int32_t saettigen(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

constexpr char32_t ERSATZZEICHEN = 0xFFFD;
constexpr std::string_view AUSLASSUNG = "…";

// Calls f(code point) for each character; invalid sequences give U+FFFD.
template <typename F>
void fuer_jedes_zeichen(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        // utf8_zeichen moves pos forward itself; the loop's end depends on that, for invalid bytes
        // too.
        const auto z = utf8_zeichen(text, pos);
        f(z ? *z : ERSATZZEICHEN);
    }
}

// The glyph's bitmap with its top left at (gx, gy): coverage 8 or less
// writes nothing, 255 writes the colour, anything between blends exactly.
// The changed rectangle grows once, by the box of the written pixels.
void glyphe_setzen(Leinwand& l, const GlyphenEintrag& g, int64_t gx, int64_t gy, uint32_t farbe) {
    const int64_t b = l.breite_i(), h = l.hoehe_i();
    // The visible part in glyph coordinates: a glyph 10 wide at gx = -3 starts at column 3, and at
    // gx = 95 on a canvas 100 wide it ends before column 5.
    const int64_t i0 = std::max<int64_t>(0, -gx), i1 = std::min<int64_t>(g.breite, b - gx);
    const int64_t j0 = std::max<int64_t>(0, -gy), j1 = std::min<int64_t>(g.hoehe, h - gy);
    if (i0 >= i1 || j0 >= j1) return;
    int64_t min_x = std::numeric_limits<int64_t>::max(), max_x = -1, min_y = min_x, max_y = -1;
    for (int64_t j = j0; j < j1; ++j) {
        const uint8_t* deckung = g.bitmap.data() + j * g.breite;
        uint32_t* zeile = l.zeile(static_cast<int32_t>(gy + j)) + gx;
        bool geschrieben = false;
        for (int64_t i = i0; i < i1; ++i) {
            const uint32_t c = deckung[i];
            if (c <= 8) continue;
            zeile[i] = c == 255 ? farbe : mischen_exakt(zeile[i], farbe, c);
            min_x = std::min(min_x, i);
            max_x = std::max(max_x, i);
            geschrieben = true;
        }
        if (geschrieben) {
            min_y = std::min(min_y, j);
            max_y = j;
        }
    }
    // Still -1 when no pixel had coverage above 8; the changed rectangle is then left alone.
    if (max_x < 0) return;
    l.geaendert_vereinigen({static_cast<int32_t>(gx + min_x), static_cast<int32_t>(gy + min_y),
                            static_cast<int32_t>(max_x - min_x + 1), static_cast<int32_t>(max_y - min_y + 1)});
}

}  // namespace

std::u32string zeichen_lesen(std::string_view text) {
    std::u32string aus;
    // A character takes at least one byte, so the byte count is enough room and push_back never
    // reallocates.
    aus.reserve(text.size());
    fuer_jedes_zeichen(text, [&](char32_t z) { aus.push_back(z); });
    return aus;
}

std::string zeichen_schreiben(std::u32string_view zeichen) {
    std::string aus;
    aus.reserve(zeichen.size());
    for (char32_t z : zeichen) utf8_anhaengen(aus, z);
    return aus;
}

// A character without a glyph is 0 wide and gets no spacing either, just as text_zeichnen skips it
// without moving the pen.
int32_t zeichenbreite(Oberflaeche& o, char32_t zeichen, uint32_t groesse, int32_t abstand) {
    const GlyphenEintrag* g = glyphe_finden(o, zeichen, groesse);
    return g ? saettigen(int64_t{g->vorschub_ganz} + abstand) : 0;
}

int32_t text_zeichnen(Oberflaeche& o, Leinwand& l, int32_t x, int32_t y, std::string_view text, uint32_t groesse,
                      uint32_t farbe, int32_t abstand) {
    farbe &= 0xFFFFFFu;
    int64_t stift = x;
    fuer_jedes_zeichen(text, [&](char32_t z) {
        const GlyphenEintrag* g = glyphe_finden(o, z, groesse);
        if (!g) return;
        if (!g->bitmap.empty()) {
            // y is the baseline and rows count downwards: with unten = -2 and hoehe = 10 the top
            // row lies at y - 8. A glyph without a bitmap, such as a blank, still advances the
            // pen.
            glyphe_setzen(l, *g, stift + g->links, int64_t{y} - (int64_t{g->unten} + g->hoehe), farbe);
        }
        stift += int64_t{g->vorschub_ganz} + abstand;
    });
    return saettigen(stift);
}

int32_t text_zentriert_zeichnen(Oberflaeche& o, Leinwand& l, int32_t mitte_x, int32_t y, std::string_view text) {
    // The width includes the spacing after the last character, so the visible text sits about one
    // pixel left of the exact centre.
    const int32_t breite = textbreite(o, text, 12, 2);
    return text_zeichnen(o, l, saettigen(int64_t{mitte_x} - breite / 2), y, text, 12, 0xD7E3EC, 2);
}

int32_t textbreite(Oberflaeche& o, std::string_view text, uint32_t groesse, int32_t abstand) {
    int64_t summe = 0;
    fuer_jedes_zeichen(text, [&](char32_t z) {
        if (const GlyphenEintrag* g = glyphe_finden(o, z, groesse)) summe += int64_t{g->vorschub_ganz} + abstand;
    });
    return saettigen(summe);
}

// The highest top edge above the baseline, not the full extent: parts below the baseline don't
// count, and a text without visible glyphs gives 0.
int32_t texthoehe(Oberflaeche& o, std::string_view text, uint32_t groesse) {
    int64_t hoechste = 0;
    fuer_jedes_zeichen(text, [&](char32_t z) {
        const GlyphenEintrag* g = glyphe_finden(o, z, groesse);
        if (g && g->breite != 0 && g->hoehe != 0) hoechste = std::max(hoechste, int64_t{g->unten} + g->hoehe);
    });
    return saettigen(hoechste);
}

std::optional<int32_t> textbreite_12(Oberflaeche& o, std::span<const std::string> zeilen) {
    // Stays empty for no lines at all, which callers can tell from lines that are 0 wide.
    std::optional<int32_t> breiteste;
    for (const std::string& z : zeilen) {
        const int32_t b = textbreite(o, z, 12, 2);
        if (!breiteste || b > *breiteste) breiteste = b;
    }
    return breiteste;
}

// Returns the text unchanged, bytes included, when it fits; otherwise the longest fitting start
// plus an ellipsis. With characters and ellipsis 10 wide and a maximum of 40, "ab cd" becomes
// "ab…". A shortened text is written anew from code points, so invalid bytes in it turn into
// U+FFFD.
std::string text_kuerzen(Oberflaeche& o, std::string_view text, int32_t maximum, uint32_t groesse, int32_t abstand) {
    if (text.empty() && maximum >= 0) return {};
    const std::u32string z = zeichen_lesen(text);
    // Prefix widths: breiten[k] is the width of the first k characters.
    std::vector<int64_t> breiten(z.size() + 1, 0);
    for (size_t i = 0; i < z.size(); ++i) breiten[i + 1] = breiten[i] + zeichenbreite(o, z[i], groesse, abstand);
    if (!text.empty() && breiten.back() <= maximum) return std::string(text);
    const int64_t auslassung = textbreite(o, AUSLASSUNG, groesse, abstand);
    for (size_t k = z.size() > 0 ? z.size() - 1 : 0; k >= 1; --k) {
        // Blanks before the ellipsis are dropped, and the width is checked for the trimmed start.
        size_t ende = k;
        while (ende > 0 && ist_leerraum(z[ende - 1])) --ende;
        if (breiten[ende] + auslassung <= maximum) {
            return zeichen_schreiben(std::u32string_view(z).substr(0, ende)) + std::string(AUSLASSUNG);
        }
    }
    // The last resort, returned even when the ellipsis alone is wider than the maximum.
    return std::string(AUSLASSUNG);
}

// Tries size 15 with spacing 2, then size 13 with spacing 1, and shortens only at the smaller
// size. Callers must draw with the returned size and spacing, as the fit holds for those alone.
EingepassterText text_einpassen(Oberflaeche& o, std::string_view text, int32_t breite) {
    if (textbreite(o, text, 15, 2) <= breite) return {std::string(text), 15, 2};
    if (textbreite(o, text, 13, 1) <= breite) return {std::string(text), 13, 1};
    return {text_kuerzen(o, text, breite, 13, 1), 13, 1};
}

}  // namespace vx
