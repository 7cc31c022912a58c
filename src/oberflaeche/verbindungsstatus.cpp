/*
 * Draws the whole panel around the middle of the window from the facts handed in and reports a
 * click on its one button. It keeps no state: the moving bar gets its place from the counter in
 * the Oberflaeche alone, so it advances only as that counter does.
 */
#include "src/oberflaeche/verbindungsstatus.h"

#include <algorithm>
#include <cmath>

#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

bool verbindungsstatus_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache, std::string_view ziel,
                                const StatusAngaben& angaben) {
    Oberflaeche& o = ui;
    Leinwand& l = leinwand;
    const int32_t w = l.breite_i(), h = l.hoehe_i();
    const int32_t cx = w / 2, cy = h / 2;
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    const auto zentriert = [&](int32_t y, std::string_view text, uint32_t groesse, int32_t abstand, uint32_t farbe) {
        text_zeichnen(o, l, cx - textbreite(o, text, groesse, abstand) / 2, y, text, groesse, farbe, abstand);
    };

    hintergrund_zeichnen(l, o.takt);
    zentriert(cy - 80, "VEXANDRIAL", 26, 8, FARBE_AKZENT);
    zentriert(cy - 46, ziel, 14, 2, FARBE_HELL);

    std::string zeile;
    uint32_t farbe = FARBE_GEDAEMPFT;
    // The order of the tests is the rank: a message hides the other states, and a reported
    // connection hides the encryption line.
    if (angaben.meldung) {
        zeile = *angaben.meldung;
        farbe = FARBE_BERNSTEIN;
    } else if (angaben.verbunden) {
        zeile = txt(TextKennung::Connected);
        farbe = FARBE_AKZENT;
    } else if (angaben.vergleichscode) {
        zeile = std::string(txt(TextKennung::Encryption)) + " · " + std::string(txt(TextKennung::EncryptionOn));
        farbe = FARBE_AKZENT;
    } else {
        zeile = txt(TextKennung::Connecting);
    }
    const auto zeilen = zeilen_umbrechen(o, zeile, w - 120, 14);
    for (size_t j = 0; j < zeilen.size(); ++j) zentriert(cy + 4 + 20 * int32_t(j), zeilen[j], 14, 1, farbe);

    const int32_t b = std::min(w - 80, 320), x0 = cx - b / 2;
    rechteck_fuellen(l, x0, cy + 54, b, 3, FARBE_GEDAEMPFT, 40);
    // The remainder is taken on the integer, so the float stays exact enough however large takt
    // grows, and the step from 119 to 0 is smooth because the sine has come full circle.
    const float phase = float(o.takt % 120) / 120.0f;
    const float s = std::sin(2.0f * 3.14159265f * phase);
    // Maps the sine from -1..1 to 0..b - 70, so the 70 wide runner stays on the bar. With b = 320
    // it is at 125 for phase 0, at 250 for a quarter and at 0 for three quarters.
    const int32_t laeufer = x0 + int32_t((0.5f * s + 0.5f) * float(b - 70));
    rechteck_fuellen(l, laeufer, cy + 54, 70, 3, FARBE_AKZENT, 220);

    // Independent of the line chosen above, so the code stays readable beside a message or after
    // the connection is reported.
    if (angaben.vergleichscode)
        zentriert(cy + 96, std::string(txt(TextKennung::SecuredWith)) + " " + *angaben.vergleichscode, 12, 1,
                  FARBE_GEDAEMPFT);

    return knopf(o, l, {cx - 90, h - 90, 180, 40}, txt(TextKennung::Disconnect), FARBE_PINK, 15, 2);
}

}  // namespace vx
