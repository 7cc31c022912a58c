/*
 * Paints the first-start wizard anew on each call and reports which button was pressed in that
 * same pass. The frame with background and title goes down first, then either the usage page or
 * the terms page on top of it. A pressed button comes back only as an action value: page and
 * language in the state stay as they are, so the caller has to carry out the change. The terms
 * page keeps its wrapped lines in the state and refreshes the line counts there, and scrolling
 * between two frames takes its limits from those counts.
 */
#include "src/oberflaeche/erststart_seite.h"

#include <algorithm>

#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// Breaks the text and draws at most `grenze` lines centred on x; returns the
// baseline after the last drawn line.
int32_t erststart_zeile(Oberflaeche& o, Leinwand& l, std::string_view text, int32_t x, int32_t y, int32_t breite,
                        uint32_t groesse, uint32_t farbe, size_t grenze) {
    // Lines beyond `grenze` are dropped without a mark. `y` is the baseline of the first line, so
    // size 14 with two lines from 138 puts them at 138 and 157 and returns 176.
    const auto zeilen = zeilen_umbrechen(o, text, breite, groesse);
    for (size_t i = 0; i < zeilen.size() && i < grenze; ++i) {
        text_zeichnen(o, l, x - textbreite(o, zeilen[i], groesse, 1) / 2, y, zeilen[i], groesse, farbe, 1);
        y += int32_t(groesse) + 5;
    }
    return y;
}

// Left-aligned text in size 12 with baselines 16 apart. Two lines are the ceiling even when
// `grenze` is larger, and each line is passed through text_kuerzen for the same width.
void erststart_textblock(Oberflaeche& o, Leinwand& l, std::string_view text, int32_t x, int32_t y, int32_t breite,
                         uint32_t farbe, size_t grenze) {
    const auto zeilen = zeilen_umbrechen(o, text, breite, 12);
    for (size_t i = 0; i < zeilen.size() && i < grenze && i < 2; ++i)
        text_zeichnen(o, l, x, y + 16 * int32_t(i), text_kuerzen(o, zeilen[i], breite, 12, 1), 12, farbe, 1);
}

// The label is fitted into the button's width less 16 points. An unavailable button is drawn as a
// plain field and returns false whatever the pointer does.
bool erststart_knopf(Oberflaeche& o, Leinwand& l, const Rechteck& r, std::string_view text, uint32_t farbe,
                     bool verfuegbar) {
    const EingepassterText e = text_einpassen(o, text, r.w - 16);
    if (!verfuegbar) {
        eingabefeld_zeichnen(o, l, r, e.text, e.groesse, e.abstand);
        return false;
    }
    return knopf(o, l, r, e.text, farbe, e.groesse, e.abstand);
}

// Splits the document at line feeds, drops carriage returns at the line ends and wraps each line
// in size 13. An empty source line stays as an empty entry, which keeps the gap between
// paragraphs.
std::vector<Terminzeile> bedingungen_umbrechen(Oberflaeche& o, std::string_view dokument, int32_t breite) {
    std::vector<Terminzeile> aus;
    bool erste = true;
    size_t pos = 0;
    // The test includes pos == size, so a text ending in a line feed yields one more empty line:
    // "a\n" gives "a" and "". An empty document gives a single empty line.
    while (pos <= dokument.size()) {
        // Without a further line feed find returns npos, which min turns into the document's end.
        const size_t ende = std::min(dokument.find('\n', pos), dokument.size());
        std::string_view zeile = dokument.substr(pos, ende - pos);
        while (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
        // Decided on the whole source line before wrapping, so every piece of a long heading
        // carries the flag and gets the heading colour.
        const bool kopf = ist_ueberschrift(zeile, erste);
        erste = false;
        if (zeile.empty())
            aus.push_back({{}, kopf});
        else
            for (std::string& z : zeilen_umbrechen(o, zeile, breite, 13)) aus.push_back({std::move(z), kopf});
        if (ende == dokument.size()) break;
        pos = ende + 1;
    }
    return aus;
}

// Keeps the first visible line within the text: 100 lines with 20 visible allow 0 to 80. The
// subtraction is signed because a short text has fewer lines than fit, and the limit is then 0.
void klemmen(Erststartstand& s) {
    const int64_t hoechstens = std::max<int64_t>(int64_t(s.gesamt) - int64_t(s.sichtbar), 0);
    s.versatz = std::clamp<int64_t>(s.versatz, 0, hoechstens);
}

// The background fills the whole canvas, so it has to come before everything else. Texts are
// centred by their measured width, which holds only while measuring and drawing use the same size
// and letter spacing.
void rahmen_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache) {
    const int32_t w = l.breite_i();
    hintergrund_zeichnen(l, o.takt);
    const int32_t tb = textbreite(o, "VEXANDRIAL", 46, 10);
    text_zeichnen(o, l, w / 2 - tb / 2, 68, "VEXANDRIAL", 46, FARBE_AKZENT, 10);
    // Five lines one pixel high, with opacity falling from 255 over 70 to 25 on both sides of y =
    // 80, look like one glowing line.
    linie_waagrecht(l, w / 2 - 160, 80, 320, FARBE_PINK, 255);
    linie_waagrecht(l, w / 2 - 160, 79, 320, FARBE_PINK, 70);
    linie_waagrecht(l, w / 2 - 160, 81, 320, FARBE_PINK, 70);
    linie_waagrecht(l, w / 2 - 160, 78, 320, FARBE_PINK, 25);
    linie_waagrecht(l, w / 2 - 160, 82, 320, FARBE_PINK, 25);
    const std::string_view willkommen = text_nachschlagen(sprache, TextKennung::FirstWelcome);
    text_zeichnen(o, l, w / 2 - textbreite(o, willkommen, 13, 2) / 2, 104, willkommen, 13, FARBE_GEDAEMPFT, 2);
}

// Stacks the page from top to bottom: intro, scrollable panel, language row, two buttons. Each
// part's position follows from the one above it.
ErststartAktion bedingungen_seite(Oberflaeche& o, Leinwand& l, const Sprache& sprache, Erststartstand& s) {
    const int32_t w = l.breite_i(), h = l.hoehe_i();
    // The column leaves 30 pixels on each side and stops growing at 760: a canvas 800 wide gives c
    // = 740 and x = 30.
    const int32_t c = std::min(w - 60, 760), x = w / 2 - c / 2;
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    const int32_t b = erststart_zeile(o, l, txt(TextKennung::FirstTermsIntro), w / 2, 138, c, 14, FARBE_HELL, 2);
    // The panel takes the height left after the intro and the controls. With h = 720 and b = 176
    // it is 424 high, and the buttons end at 690, 30 above the edge. Below the minimum of 120 it
    // no longer shrinks, so on a low canvas the controls move past the bottom.
    const int32_t p = std::max(h - (b + 120), 120);
    tafel_zeichnen(l, x, b + 4, c, p, FARBE_AKZENT);

    // Wrapping the whole document is done again only when the width or the language differs from
    // the cached one. Both keys must be stored with the lines, or the page would wrap every frame
    // or show stale text.
    if (!s.zeilen || s.zeilen_breite != c - 54 || s.zeilen_deutsch != s.deutsch) {
        s.zeilen = bedingungen_umbrechen(o, bedingungen_dokument(s.deutsch), c - 54);
        s.zeilen_breite = c - 54;
        s.zeilen_deutsch = s.deutsch;
    }
    // 28 pixels are kept for insets and a line takes 19: a panel of 424 shows 396 / 19 = 20 lines.
    s.sichtbar = uint64_t(std::max(0, (p - 28) / 19));
    s.gesamt = s.zeilen->size();
    // Needed in each frame, after both counts are set: a taller window or a shorter translation
    // can leave the old offset past the end.
    klemmen(s);
    for (uint64_t i = 0; i < s.sichtbar && uint64_t(s.versatz) + i < s.gesamt; ++i) {
        const Terminzeile& z = (*s.zeilen)[size_t(uint64_t(s.versatz) + i)];
        text_zeichnen(o, l, x + 22, b + 30 + 19 * int32_t(i), z.text, 13, z.ueberschrift ? FARBE_AKZENT : FARBE_HELL, 1);
    }
    // Inside this branch gesamt exceeds sichtbar, so neither division below can be by zero.
    if (s.sichtbar < s.gesamt) {
        linie_senkrecht(l, x + c - 14, b + 16, p - 24, FARBE_GEDAEMPFT, 90);
        // The thumb's share of the track equals the visible share of the text, but at least 18
        // pixels. With a track of 400, 20 of 100 lines visible give 80; at the last offset, 80,
        // the thumb starts 320 down and ends exactly with the track.
        const int64_t t = std::max<int64_t>(int64_t(s.sichtbar) * (p - 24) / int64_t(s.gesamt), 18);
        const int64_t oben = b + 16 + (p - t - 24) * s.versatz / int64_t(s.gesamt - s.sichtbar);
        rechteck_fuellen_schnell(l, x + c - 16, int32_t(oben), 5, int32_t(t), FARBE_AKZENT, 200);
    }
    const int32_t e = b + 4 + p;
    erststart_textblock(o, l, txt(TextKennung::FirstTermsLanguages), x, e + 22, c - 136, FARBE_GEDAEMPFT, 1);
    // The label names the language a press switches to, not the current one.
    const bool sprache_gedrueckt =
        knopf(o, l, {x + c - 120, e + 4, 120, 28}, s.deutsch ? "English" : "Deutsch", FARBE_AKZENT, 12, 1);
    // Two equal buttons with 20 pixels between them: c = 760 gives 370 each, the second starting
    // at x + 390.
    const int32_t k = (c - 20) / 2;
    const bool annehmen = erststart_knopf(o, l, {x, e + 44, k, 42}, txt(TextKennung::FirstAccept), FARBE_AKZENT, true);
    const bool ablehnen =
        erststart_knopf(o, l, {x + k + 20, e + 44, k, 42}, txt(TextKennung::FirstDecline), FARBE_PINK, true);
    // The actions are evaluated only after all buttons are drawn, so a press never leaves the
    // frame incomplete. Declining takes precedence over accepting.
    if (ablehnen) return ErststartAktion::Ablehnen;
    if (annehmen) return ErststartAktion::Annehmen;
    if (sprache_gedrueckt) return ErststartAktion::Sprachwechsel;
    return ErststartAktion::Keine;
}

ErststartAktion wahl_seite(Oberflaeche& o, Leinwand& l, const Sprache& sprache) {
    const int32_t w = l.breite_i();
    const int32_t c = std::min(w - 60, 760);
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    const int32_t b = erststart_zeile(o, l, txt(TextKennung::FirstChoose), w / 2, 144, c, 16, FARBE_HELL, 2);
    const int32_t a = std::min(w - 60, 560), s = b + 4;
    const bool nur_client =
        erststart_knopf(o, l, {w / 2 - a / 2, s + 6, a, 42}, txt(TextKennung::FirstClientTitle), FARBE_PINK, true);
    // The hint's two possible baselines, s + 68 and s + 85, fit above the second button at s +
    // 112, which does not move with the hint's length.
    erststart_zeile(o, l, txt(TextKennung::FirstClientHint), w / 2, s + 68, a, 12, FARBE_GEDAEMPFT, 2);
    // The second choice: this computer is also shared (the full use).
    const bool voll =
        erststart_knopf(o, l, {w / 2 - a / 2, s + 112, a, 42}, txt(TextKennung::StartShare), FARBE_AKZENT, true);
    if (nur_client) return ErststartAktion::NurClient;
    if (voll) return ErststartAktion::VolleNutzung;
    return ErststartAktion::Keine;
}

}  // namespace

// Looks at no more than two leading digits: "3. " and "12. " pass, "123. " fails because "3."
// follows the second digit. n never exceeds the line's length, so substr cannot throw, and a lone
// "7" compares an empty rest and is no heading.
bool ist_ueberschrift(std::string_view zeile, bool erste) {
    if (erste) return true;
    const auto ziffer = [&](size_t i) { return i < zeile.size() && zeile[i] >= '0' && zeile[i] <= '9'; };
    if (!ziffer(0)) return false;
    const size_t n = ziffer(1) ? 2 : 1;
    return zeile.substr(n, 2) == ". ";
}

ErststartAktion erststart_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache, Erststartstand& stand) {
    rahmen_zeichnen(ui, leinwand, sprache);
    // Any page value other than Wahl leads to the terms page.
    if (stand.seite == ErststartSeite::Wahl) return wahl_seite(ui, leinwand, sprache);
    return bedingungen_seite(ui, leinwand, sprache, stand);
}

void bedingungen_blaettern(Erststartstand& stand, int64_t n) {
    const int64_t hoechstens = std::max<int64_t>(int64_t(stand.gesamt) - int64_t(stand.sichtbar), 0);
    // Saturates before adding, since a huge positive n would overflow. A negative n needs no such
    // test while the offset is at least 0. Before the first drawing the counts are 0 and 1, so the
    // offset stays at 0.
    const int64_t ziel = (n > 0 && stand.versatz > INT64_MAX - n) ? INT64_MAX : stand.versatz + n;
    stand.versatz = std::clamp<int64_t>(ziel, 0, hoechstens);
}

}  // namespace vx
