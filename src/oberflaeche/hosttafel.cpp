/*
 * Lays out a host panel from top to bottom and, if given a canvas, paints it in the same pass, so
 * the returned rectangles match the picture. Without a canvas the same call only measures, which
 * gives the size a window needs beforehand. Typed texts, focus and selection come from the caller
 * on every call. Clicks are not handled here: the caller compares them with the returned
 * rectangles.
 */
#include "src/oberflaeche/hosttafel.h"

#include <algorithm>

#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {
namespace {

constexpr int32_t OBEN = 20, LINKS = 20, UNTEN = 16, RECHTS = 20;
// The code line is two points larger than the text.
constexpr uint32_t GROESSE = 13, CODE_GROESSE = GROESSE + 2, KNOPF_GROESSE = 13;
// Heights of the rows the layout adds up; text baselines are set upward from a row's lower edge, 5
// pixels for text and 6 for the code.
constexpr int32_t ZEILE = 18, CODE_ZEILE = 22, FELD_H = 28, KNOPF_H = 30, KNOPF_LUECKE = 10;
constexpr uint32_t TAFEL_HINTERGRUND = 0x0B1119, ROT = 0xFF5A5A;

using Art = HosttafelAnsicht::Art;

bool ist_feld(Art a) { return a == Art::Feld || a == Art::Geheimfeld; }

uint32_t textfarbe(Art a) {
    switch (a) {
        case Art::Hinweis: return FARBE_GEDAEMPFT;
        case Art::Fehler: return ROT;
        case Art::Code: return FARBE_WEISS;
        default: return FARBE_HELL;
    }
}

// A secret field shows one dot per character.
std::string feldtext(Art a, const std::string& text) {
    // The dots replace the text before the field is drawn, so measuring, trimming and selection
    // all work on the dots.
    if (a != Art::Geheimfeld) return text;
    std::string punkte;
    for (size_t i = 0, n = zeichen_lesen(text).size(); i < n; ++i) punkte += "\u2022";
    return punkte;
}

void feld_zeichnen(Oberflaeche& o, Leinwand& l, const Rechteck& r, const std::string& text, bool fokus, bool aktiv,
                   bool markiert) {
    // An opaque black base with a faint tint of 14 / 255 over it; the base erases whatever lay
    // there before.
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, 0x000000, 255);
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, FARBE_GEDAEMPFT, 14);
    eckmarken(l, r, 8, fokus && aktiv ? FARBE_AKZENT : FARBE_GEDAEMPFT, 255);
    // The end of a long text stays in view, as in a one-line field.
    const int32_t platz = r.w - 16;
    // Drops characters from the front until the rest fits. This works on decoded characters, so no
    // multi-byte sequence is cut, and it ends at the latest with an empty text.
    std::u32string z = zeichen_lesen(text);
    std::string sichtbar = text;
    while (!z.empty() && textbreite(o, sichtbar, GROESSE, 1) > platz) {
        z.erase(z.begin());
        sichtbar = zeichen_schreiben(z);
    }
    // Puts the baseline a little below the middle: a field 28 high gets 14 + 4 = 18 below its top.
    const int32_t grundlinie = r.y + r.h / 2 + int32_t(GROESSE) / 3;
    // A selected text stands on the accent colour and shows no caret.
    const bool auswahl = fokus && aktiv && markiert && !sichtbar.empty();
    if (auswahl)
        rechteck_fuellen(l, r.x + 7, r.y + 5, textbreite(o, sichtbar, GROESSE, 1) + 2, r.h - 10, FARBE_AKZENT, 110);
    // The returned end of the text is where the caret goes, so the text has to be drawn first.
    const int32_t ende = text_zeichnen(o, l, r.x + 8, grundlinie, sichtbar, GROESSE, aktiv ? FARBE_WEISS : FARBE_GEDAEMPFT, 1);
    if (fokus && aktiv && !auswahl) rechteck_fuellen(l, ende + 1, r.y + 6, 2, r.h - 12, FARBE_AKZENT, 255);
}

void knopf_zeichnen(Oberflaeche& o, Leinwand& l, const Rechteck& r, const HosttafelAnsicht::Knopf& k) {
    if (!k.aktiv) {
        eingabefeld_zeichnen(o, l, r, k.text, KNOPF_GROESSE, 1);
        return;
    }
    // A destructive button stays red even when it is also the one for the Enter key.
    const uint32_t farbe = k.zerstoererisch ? ROT : k.taste == HosttafelAnsicht::Taste::Eingabe ? FARBE_AKZENT : FARBE_HELL;
    // Drawn without hover: the panel has its own pointer, not the page's.
    const int32_t x = o.zeiger_x, y = o.zeiger_y;
    // The pointer is moved to -1, -1 and the click cleared just for the call to knopf, whose
    // result is ignored. All three values must be restored, or later widgets using the same
    // Oberflaeche would lose their input.
    const uint8_t klick = o.klick;
    o.zeiger_x = o.zeiger_y = -1;
    o.klick = 0;
    knopf(o, l, r, k.text, farbe, KNOPF_GROESSE, 1);
    o.zeiger_x = x;
    o.zeiger_y = y;
    o.klick = klick;
}

}  // namespace

HosttafelFlaechen hosttafel_zeichnen(Oberflaeche& o, Leinwand* l, const HosttafelAnsicht& a,
                                     const HosttafelEingabe& eingabe) {
    HosttafelFlaechen f;
    // The width from the description is kept within 120 to 1200, which leaves even the narrowest
    // field 104 pixels for text.
    const int32_t spalte = std::clamp(a.breite, 120, 1200);
    f.breite = LINKS + spalte + RECHTS;

    // Buttons: as wide as their label needs, at least 88 points.
    std::vector<int32_t> knopfbreiten;
    int32_t reihe = 0;
    for (const HosttafelAnsicht::Knopf& k : a.knoepfe) {
        // A label 60 wide gives 88, one 72 wide gives 100. With both, the row is 88 + 10 + 100 =
        // 198, as the gap is added only from the second button on.
        knopfbreiten.push_back(std::max<int32_t>(88, textbreite(o, k.text, KNOPF_GROESSE, 1) + 28));
        reihe += knopfbreiten.back() + (reihe > 0 ? KNOPF_LUECKE : 0);
    }
    // A long button row widens the panel, while texts and fields keep the column's width.
    f.breite = std::max(f.breite, LINKS + reihe + RECHTS);

    if (l) rechteck_fuellen(*l, 0, 0, l->breite_i(), l->hoehe_i(), TAFEL_HINTERGRUND, 255);
    int32_t y = OBEN;
    size_t feld = 0;
    for (const HosttafelAnsicht::Element& e : a.elemente) {
        if (ist_feld(e.art)) {
            const Rechteck r{LINKS, y, spalte, FELD_H};
            f.felder.push_back(r);
            // `feld` counts fields only, not all elements: for a text followed by two fields they
            // are 0 and 1, matching both `felder` and `fokus`. A field without a typed entry shows
            // the description's text.
            const std::string& text = feld < eingabe.felder.size() ? eingabe.felder[feld] : e.text;
            if (l)
                feld_zeichnen(o, *l, r, feldtext(e.art, text), feld == eingabe.fokus, a.felder_aktiv,
                              eingabe.markiert);
            ++feld;
            y += FELD_H;
        } else if (e.art == Art::Code) {
            if (l) text_zeichnen(o, *l, LINKS, y + CODE_ZEILE - 6, e.text, CODE_GROESSE, textfarbe(e.art), 2);
            y += CODE_ZEILE;
        } else {
            // An empty hint keeps no room.
            if (e.text.empty()) continue;
            for (const std::string& zeile : zeilen_umbrechen(o, e.text, spalte, GROESSE)) {
                if (l) text_zeichnen(o, *l, LINKS, y + ZEILE - 5, zeile, GROESSE, textfarbe(e.art), 1);
                y += ZEILE;
            }
        }
        // An empty label has already left the loop body by here, so it leaves no gap either.
        y += e.abstand_nach + a.abstand;
    }
    // Aligned to the right edge; when the row itself sets the panel's width, this comes out as
    // LINKS.
    int32_t x = f.breite - RECHTS - reihe;
    for (size_t i = 0; i < a.knoepfe.size(); ++i) {
        const Rechteck r{x, y, knopfbreiten[i], KNOPF_H};
        f.knoepfe.push_back(r);
        if (l) knopf_zeichnen(o, *l, r, a.knoepfe[i]);
        x += knopfbreiten[i] + KNOPF_LUECKE;
    }
    // y already includes the gap after the last element. The button row's height is counted even
    // if there are no buttons.
    f.hoehe = y + KNOPF_H + UNTEN;
    return f;
}

}  // namespace vx
