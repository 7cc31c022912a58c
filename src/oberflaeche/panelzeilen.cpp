/*
 * Draws composite rows in immediate mode: a call paints its row for the current frame and returns
 * at once whether it was clicked or stepped, and the caller changes the value. Pointer, click and
 * press data come from the shared Oberflaeche, except in the tab row, which is handed its pointer
 * position. Only the step row writes back to that shared state, to time the repeats of a held
 * button. The later rows measure their texts first and place them from the measured widths.
 */
#include "src/oberflaeche/panelzeilen.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

// Each length is rounded on its own, so scaled parts need not add up to the scaled sum: at 1.4,
// two lengths of 1 give 1 + 1 = 2, but a length of 2 gives 3.
int32_t skaliert(float v, float f) { return int32_t(std::lround(v * f)); }

bool kaestchen_zeile(int32_t x, int32_t breite, Oberflaeche& o, Leinwand& l, const Rechteck& treffer,
                     std::string_view text, bool angehakt, bool gemischt, std::optional<Notiz> notiz, bool gesperrt) {
    // A locked row never counts as hovered, which also keeps it from returning a click below.
    const bool ueber = !gesperrt && zeiger_ueber(o, treffer);
    uint32_t kastenfarbe = (angehakt || ueber) ? FARBE_AKZENT : FARBE_GEDAEMPFT;
    // The later assignment wins: locked beats mixed, and mixed beats ticked or hovered.
    if (gemischt) kastenfarbe = FARBE_AKZENT;
    if (gesperrt) kastenfarbe = FARBE_GEDAEMPFT;
    if (gemischt)
        kaestchen_gemischt(l, x + 2, treffer.y + 5, kastenfarbe);
    else
        kontrollkaestchen(l, x + 2, treffer.y + 5, angehakt, kastenfarbe);
    const int32_t b = treffer.y + 17;
    int32_t raum = breite - 28;
    if (notiz) {
        const int32_t beschriftung = textbreite(o, text, 13, 1);
        // The note gets what the label leaves, but at least half the row. At width 400 a label of
        // 100 leaves it 260; a label of 300 would leave 60, so the note gets 200 and the label is
        // then cut to 160 or more.
        const std::string kurz = text_kuerzen(o, notiz->text, std::max(breite - beschriftung - 40, breite / 2), 12, 1);
        const int32_t n = textbreite(o, kurz, 12, 1);
        text_zeichnen(o, l, x + breite - n, b, kurz, 12, notiz->farbe, 1);
        raum = breite - n - 40;
    }
    const uint32_t farbe = gesperrt ? FARBE_GEDAEMPFT : ueber ? FARBE_WEISS : FARBE_HELL;
    text_zeichnen(o, l, x + 26, b, text_kuerzen(o, text, raum, 13, 1), 13, farbe, 1);
    return ueber && o.klick;
}

Schritt regler_zeile(float f, float g, Oberflaeche& o, Leinwand& l, int32_t x, int32_t y, int32_t breite,
                     std::string_view text, std::string_view wert, uint32_t wertfarbe, Zeitpunkt jetzt) {
    text_zeichnen(o, l, x, y + skaliert(14, f), text, uint32_t(skaliert(11, g)), FARBE_GEDAEMPFT, skaliert(1, f));
    text_zeichnen(o, l, x, y + skaliert(40, f), wert, uint32_t(skaliert(18, g)), wertfarbe, skaliert(1, f));
    const int32_t bw = skaliert(34, f), bh = skaliert(30, f), t = y + skaliert(16, f);
    const Rechteck minus{x + breite - skaliert(74, f), t, bw, bh};
    const Rechteck plus{x + breite - skaliert(34, f), t, bw, bh};
    // The buttons carry no text; the plus and minus signs are drawn afterwards as strokes two
    // pixels thick, so they lie on top.
    const bool minus_gedrueckt = knopf(o, l, minus, "", FARBE_AKZENT, 15, 2);
    const bool plus_gedrueckt = knopf(o, l, plus, "", FARBE_AKZENT, 15, 2);
    const int32_t c = t + bh / 2, strich = skaliert(12, f);
    for (int32_t zeile : {c, c + 1}) {
        linie_waagrecht(l, minus.x + skaliert(11, f), zeile, strich, FARBE_AKZENT, 255);
        linie_waagrecht(l, plus.x + skaliert(11, f), zeile, strich, FARBE_AKZENT, 255);
    }
    linie_senkrecht(l, plus.x + bw / 2, c - skaliert(6, f), strich, FARBE_AKZENT, 255);
    linie_senkrecht(l, plus.x + bw / 2 + 1, c - skaliert(6, f), strich, FARBE_AKZENT, 255);

    // A fresh press returns before the repeat logic. If both buttons reported one, minus would
    // win.
    if (minus_gedrueckt || plus_gedrueckt) return {minus_gedrueckt ? -1 : 1, false};
    using namespace std::chrono;
    // Repeats need a press at least 500 ms old. A clock value before the press yields no step
    // instead of a negative duration.
    if (!o.druck_zeitpunkt || jetzt < *o.druck_zeitpunkt || jetzt - *o.druck_zeitpunkt < milliseconds(500))
        return {};
    // A time left from an earlier hold does no harm: it lies before this press and so is more than
    // 120 ms old by now.
    if (o.wiederholt_zeitpunkt &&
        (jetzt < *o.wiederholt_zeitpunkt || jetzt - *o.wiederholt_zeitpunkt < milliseconds(120)))
        return {};
    const Rechteck plus_bis_rand{plus.x, t, x + breite - plus.x, bh};
    // The press must have begun in the same button the pointer is in now. Sliding off pauses the
    // repeats, and sliding from one button to the other steps neither.
    const auto beide_in = [&](const Rechteck& r) {
        return r.enthaelt(o.druck_position.x, o.druck_position.y) && r.enthaelt(o.zeiger_x, o.zeiger_y);
    };
    int32_t richtung = 0;
    if (beide_in(minus))
        richtung = -1;
    else if (beide_in(plus_bis_rand))
        richtung = 1;
    if (richtung == 0) return {};
    // Set to this frame's time, not advanced by 120 ms, so a slow frame yields one step and no
    // burst to catch up.
    o.wiederholt_zeitpunkt = jetzt;
    return {richtung, true};
}

bool reiter_zeile(bool blockiert, Position zeiger, float f, float g, Oberflaeche& o, Leinwand& l, const Rechteck& r,
                  std::string_view text, bool aktiv) {
    // When blocked, the row shows no hover and returns no click. The position passed in must use
    // the same coordinates as `r`, while the click itself comes from `o`.
    const bool ueber = !blockiert && r.enthaelt(zeiger.x, zeiger.y);
    const uint32_t c = aktiv ? FARBE_AKZENT : FARBE_GEDAEMPFT;
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, c, ueber ? 34 : aktiv ? 22 : 8);
    linie_waagrecht(l, r.x, r.y + r.h - 1, r.w, c, aktiv ? 255 : 90);
    const uint32_t groesse = uint32_t(skaliert(11, g));
    const int32_t abstand = skaliert(1, f);
    const int32_t b = textbreite(o, text, groesse, abstand);
    text_zeichnen(o, l, r.x + r.w / 2 - b / 2, r.y + r.h / 2 + skaliert(4, f), text, groesse,
                  aktiv ? FARBE_HELL : FARBE_GEDAEMPFT, abstand);
    return ueber && o.klick;
}

bool hostzeile_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache, const Rechteck& r,
                        const HostlistenEintrag& eintrag, bool hervorgehoben, std::optional<std::string_view> status,
                        float f) {
    const auto v = [f](float x) { return skaliert(x, f); };
    const uint32_t klein = uint32_t(v(13)), gross = uint32_t(v(15));
    const std::string id_wert = eintrag.id ? geraete_id_text(*eintrag.id) : std::string("-");
    const Platzhalterpaar paar{"{i}", id_wert};
    const std::string id_text = platzhalter_ersetzen(text_nachschlagen(sprache, TextKennung::StartId), {&paar, 1});
    const int32_t g = textbreite(o, id_text, klein, v(1));
    const int32_t s = status ? textbreite(o, *status, klein, v(1)) + v(12) : 0;
    // The name gets the rest after the ID, the status and, for a known host, the 18 units of the
    // tick. At factor 1, width 400, ID 80 and status part 60, that is 204 with a tick and 222
    // without.
    const int32_t namensraum = (eintrag.bekannt ? r.w : r.w + v(18)) - s - g - v(56);
    const std::string name = text_kuerzen(o, eintrag.name, namensraum, gross, v(1));
    const bool ueber = zeiger_ueber(o, r);
    uint32_t namensfarbe = FARBE_HELL;
    if (hervorgehoben) {
        rechteck_fuellen(l, r.x, r.y, r.w, r.h, FARBE_AKZENT, 26);
        linie_senkrecht(l, r.x, r.y, r.h, FARBE_AKZENT, 255);
        namensfarbe = FARBE_WEISS;
    } else {
        if (ueber) rechteck_fuellen(l, r.x, r.y, r.w, r.h, FARBE_AKZENT, 14);
        linie_senkrecht(l, r.x, r.y, r.h, FARBE_GEDAEMPFT, 120);
    }
    const int32_t m = r.y + r.h / 2;
    text_zeichnen(o, l, r.x + v(14), m + v(5), name, gross, namensfarbe, v(1));
    text_zeichnen(o, l, r.x + r.w - g - v(12), m + v(4), id_text, klein, FARBE_GEDAEMPFT, v(1));
    // Left edge of the status text, or of the ID when there is no status, since `s` is then 0; the
    // tick stands 16 units before it.
    const int32_t p = r.x + r.w - g - v(12) - s;
    if (status) text_zeichnen(o, l, p, m + v(4), *status, klein, FARBE_AKZENT, v(1));
    if (eintrag.bekannt) haken_zeichnen(l, p - v(16), m - v(5), FARBE_AKZENT);
    return ueber && o.klick;
}

}  // namespace vx
