/*
 * Draws the controls of a page and tests them against the pointer in the same call. Each control
 * notes its rectangle in the list the page may supply, and the pressable ones take hover from the
 * pointer position, choose colours by it and return it combined with the click flag. The shared
 * Oberflaeche carries pointer, click flag, blink counter and the optional lists. No control here
 * clears the click flag, so two that overlap under the pointer both report a press.
 */
#include "src/oberflaeche/widgets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "src/kern/utf8.h"
#include "src/oberflaeche/ui_text.h"

namespace vx {

bool zeiger_ueber(const Oberflaeche& o, const Rechteck& r) { return r.enthaelt(o.zeiger_x, o.zeiger_y); }

namespace {
void flaeche_merken(Oberflaeche& o, const Rechteck& r) {
    if (o.bedienflaechen) o.bedienflaechen->push_back(r);
}
}  // namespace

void beschriftung_zentriert(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text,
                            uint32_t groesse, int32_t abstand, uint32_t farbe) {
    if (text.empty()) return;
    const int32_t t = textbreite(o, text, groesse, abstand);
    // A label keeps clear of the corner marks: 8 pixels on each side.
    if (o.ueberlaeufe && t > r.w - 16) o.ueberlaeufe->push_back({std::string(text), t, r.w - 16});
    // With x 100, w 200 and a text 80 wide the label starts at 100 + 100 - 40 = 160. A text 240
    // wide starts at 80, left of the rectangle, and is still drawn whole.
    text_zeichnen(o, l, r.x + r.w / 2 - t / 2, r.y + int32_t(groesse) / 3 + r.h / 2, text, groesse, farbe, abstand);
}

void eckmarken(Leinwand& l, const Rechteck& r, int32_t n, uint32_t farbe, uint32_t deckkraft) {
    const int32_t rechts = r.x + r.w - 1, unten = r.y + r.h - 1;
    // Horizontal arms run into the rectangle from each corner, vertical ones too.
    linie_waagrecht(l, r.x, r.y, n, farbe, deckkraft);
    linie_senkrecht(l, r.x, r.y, n, farbe, deckkraft);
    linie_waagrecht(l, rechts - n + 1, r.y, n, farbe, deckkraft);
    linie_senkrecht(l, rechts, r.y, n, farbe, deckkraft);
    linie_waagrecht(l, r.x, unten, n, farbe, deckkraft);
    linie_senkrecht(l, r.x, unten - n + 1, n, farbe, deckkraft);
    linie_waagrecht(l, rechts - n + 1, unten, n, farbe, deckkraft);
    linie_senkrecht(l, rechts, unten - n + 1, n, farbe, deckkraft);
}

bool knopf(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t farbe, uint32_t groesse,
           int32_t abstand) {
    flaeche_merken(o, r);
    const bool ueber = zeiger_ueber(o, r);
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, farbe, ueber ? 34 : 10);
    eckmarken(l, r, 10, farbe, 255);
    if (ueber) {
        // The lines fill just the gap between the corner arms, which take 10 pixels at either end;
        // if that arm length changes, the 10 and 20 here must follow.
        linie_waagrecht(l, r.x + 10, r.y, r.w - 20, farbe, 120);
        linie_waagrecht(l, r.x + 10, r.y + r.h - 1, r.w - 20, farbe, 120);
    }
    beschriftung_zentriert(o, l, r, text, groesse, abstand, ueber ? FARBE_WEISS : FARBE_HELL);
    return ueber && o.klick;
}

void eingabefeld_zeichnen(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t groesse,
                          int32_t abstand) {
    flaeche_merken(o, r);
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, FARBE_GEDAEMPFT, 8);
    eckmarken(l, r, 10, FARBE_GEDAEMPFT, 150);
    beschriftung_zentriert(o, l, r, text, groesse, abstand, FARBE_GEDAEMPFT);
}

bool auswahlknopf(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, bool gewaehlt,
                  bool verfuegbar, uint32_t groesse) {
    flaeche_merken(o, r);
    // A chosen or unavailable option never counts as hovered, and the result hangs on this flag,
    // so a click on it reports nothing.
    const bool ueber = !gewaehlt && verfuegbar && zeiger_ueber(o, r);
    uint32_t c = FARBE_GEDAEMPFT, deckung = 8, textfarbe = FARBE_HELL;
    if (!verfuegbar) {
        c = gewaehlt ? FARBE_GEDAEMPFT : FARBE_UNBRAUCHBAR;
        textfarbe = c;
    } else if (gewaehlt) {
        c = FARBE_AKZENT;
        deckung = 40;
        textfarbe = FARBE_WEISS;
    } else if (ueber) {
        deckung = 30;
        textfarbe = FARBE_WEISS;
    }
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, c, deckung);
    // Arms stay between 4 and 8 pixels: a height of 18 gives 6, a height of 30 gives 8 instead of
    // 10.
    const int32_t n = r.h < 12 ? 4 : std::min(r.h / 3, 8);
    eckmarken(l, r, n, c, 255);
    if (ueber) linie_waagrecht(l, r.x + n, r.y + r.h - 1, r.w - 2 * n, c, 120);
    beschriftung_zentriert(o, l, r, text, groesse, 1, textfarbe);
    return ueber && o.klick;
}

bool schalter(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t textfarbe, bool an,
              uint32_t groesse) {
    flaeche_merken(o, r);
    const bool ueber = zeiger_ueber(o, r);
    text_zeichnen(o, l, r.x, r.y + int32_t(groesse) / 3 + r.h / 2, text, groesse, textfarbe, 1);
    // Knob side, three fifths of the height but at least 8; the track is three knobs long. A
    // height of 30 gives 18 and a track of 54, a height of 10 gives 8 instead of 6.
    const int32_t m = std::max(3 * r.h / 5, 8);
    const int32_t spur_x = r.x + r.w - 3 * m, spur_y = r.y + (r.h - m) / 2;
    const uint32_t knauf = an ? FARBE_AKZENT : FARBE_GEDAEMPFT;
    rechteck_fuellen(l, spur_x, spur_y, 3 * m, m, knauf, an ? 60 : 20);
    rechteck_fuellen(l, an ? r.x + r.w - m : spur_x, spur_y, m, m, knauf, 255);
    if (!ueber) return false;
    linie_waagrecht(l, r.x, r.y + r.h - 1, r.w, knauf, 90);
    return o.klick;
}

bool schalter_zeile(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, bool an, float faktor) {
    flaeche_merken(o, r);
    const bool ueber = zeiger_ueber(o, r);
    const auto s = [faktor](float v) { return int32_t(std::lround(v * faktor)); };
    const int32_t c = r.y + r.h / 2;
    text_zeichnen(o, l, r.x, c + s(5), text, uint32_t(s(14)), FARBE_HELL, s(1));
    const uint32_t knauf = an ? FARBE_AKZENT : FARBE_GEDAEMPFT;
    // Both are rounded on their own: factor 1.5 gives 63 and 21, factor 1.25 gives 53 and 18, no
    // longer exactly three to one.
    const int32_t bahn = s(42), k = s(14);
    rechteck_fuellen(l, r.x + r.w - bahn, c - k / 2, bahn, k, knauf, an ? 60 : 20);
    rechteck_fuellen(l, an ? r.x + r.w - k : r.x + r.w - bahn, c - k / 2, k, k, knauf, 255);
    if (!ueber) return false;
    linie_waagrecht(l, r.x, r.y + r.h - 1, r.w, knauf, 90);
    return o.klick;
}

void textfeld(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view inhalt, std::string_view titel,
              bool fokus) {
    flaeche_merken(o, r);
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, 0x0A1018, 200);
    const uint32_t u = fokus ? FARBE_AKZENT : FARBE_GEDAEMPFT;
    // The underline fades out on both sides. Its two lowest lines lie below the rectangle and the
    // caption above it, so the caller must leave room there.
    linie_waagrecht(l, r.x, r.y + r.h - 1, r.w, u, 255);
    linie_waagrecht(l, r.x, r.y + r.h - 2, r.w, u, 70);
    linie_waagrecht(l, r.x, r.y + r.h, r.w, u, 70);
    linie_waagrecht(l, r.x, r.y + r.h - 3, r.w, u, 25);
    linie_waagrecht(l, r.x, r.y + r.h + 1, r.w, u, 25);
    text_zeichnen(o, l, r.x + 2, r.y - 6, titel, 11, FARBE_GEDAEMPFT, 2);
    const int32_t x = r.x + 10, y = r.y + r.h / 2 + 6;
    // A text longer than the field shows its end, where typing goes on; the
    // cursor keeps its room too.
    const int32_t platz = r.w - 20 - textbreite(o, "_", 16, 1);
    while (!inhalt.empty() && textbreite(o, inhalt, 16, 1) > platz) {
        size_t pos = 0;
        (void)utf8_zeichen(inhalt, pos);
        // At least one byte goes in each round, even if decoding does not advance, so the loop
        // ends. Only this local view shrinks; the caller's text stays whole.
        inhalt.remove_prefix(std::clamp<size_t>(pos, 1, inhalt.size()));
    }
    const int32_t ende = text_zeichnen(o, l, x, y, inhalt, 16, FARBE_HELL, 1);
    if (fokus && (o.takt / 30) % 2 == 0) text_zeichnen(o, l, ende, y, "_", 16, FARBE_HELL, 1);
}

int32_t hdr_abzeichen_breite(Oberflaeche& o, int32_t zusatz, float faktor) {
    const auto s = [faktor](float v) { return int32_t(std::lround(v * faktor)); };
    int32_t b = zusatz + s(24);
    for (char32_t z : {U'H', U'D', U'R'}) {
        // A letter without a glyph adds nothing, not even its gap. Three letters 10 wide at factor
        // 1 with zusatz 0 give 24 + 3 * 13 = 63; zusatz itself is not scaled.
        const int32_t v = zeichenbreite(o, z, uint32_t(s(16)), 0);
        if (glyphe_finden(o, z, uint32_t(s(16)))) b += v + s(3);
    }
    return b;
}

}  // namespace vx
