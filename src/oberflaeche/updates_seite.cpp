/*
 * Draws the two setting rows, the hint, the updater's status and a row of buttons, and turns a
 * click in this frame into one UpdatesAktion. Nothing is kept between frames and the stand is only
 * read, so a check box follows a click once the caller passes the changed setting back in. The
 * heights that einstellungszeile works out for the two rows decide where the hint below them
 * starts, while the status and the buttons hang at fixed distances from Y.
 */
#include "src/oberflaeche/updates_seite.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// A setting's row from `oben` down: check box and its wrapped label; its
// height grows with the label's lines. Says whether it was clicked.
bool einstellungszeile(Oberflaeche& o, Leinwand& l, int32_t x, int32_t innen, int32_t rechts, int32_t breite,
                       int32_t oben, std::string_view text, bool an, int32_t& hoehe) {
    // The label starts 52 pixels right of x, so breite - 76 leaves 24 pixels free at its right,
    // which is where the panel's inner edge lies.
    const std::vector<std::string> zeilen = zeilen_umbrechen(o, text, breite - 76, 14);
    // One line gives 32 and is raised to 38; two lines give 52. The height must be known before
    // zeiger_ueber, which tests the whole row and not just the box.
    hoehe = std::max(38, 20 * int32_t(zeilen.size()) + 12);
    const bool ueber = zeiger_ueber(o, {innen, oben, rechts - innen, hoehe});
    kontrollkaestchen(l, x + 26, oben + 10, an, an || ueber ? FARBE_AKZENT : FARBE_GEDAEMPFT);
    for (size_t j = 0; j < zeilen.size(); ++j)
        text_zeichnen(o, l, x + 52, oben + 22 + 20 * int32_t(j), zeilen[j], 14, ueber ? FARBE_WEISS : FARBE_HELL, 1);
    return ueber && o.klick;
}

}  // namespace

UpdatesAktion updates_seite_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache, const UpdateStand& stand,
                                     bool pruefen, bool automatisch) {
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    const int32_t W = l.breite_i(), H = l.hoehe_i();
    // Leaves at least 24 pixels on both sides: a width of 600 gives P = 552 and X = 24, a width of
    // 800 gives 680 and 60.
    const int32_t P = std::min(W - 48, 680);
    const int32_t X = (W - P) / 2;
    const int32_t Y = std::max(16, (H - 420) / 2);
    const int32_t I = X + 24, E = I + (P - 48);
    UpdatesAktion aktion = UpdatesAktion::Keine;

    hintergrund_zeichnen(l, o.takt);
    const std::string_view titel = txt(TextKennung::UpdatesTitle);
    text_zeichnen(o, l, W / 2 - textbreite(o, titel, 22, 1) / 2, Y + 28, titel, 22, FARBE_AKZENT, 1);
    tafel_zeichnen(l, X, Y + 50, P, 260, FARBE_AKZENT);

    int32_t K = 0, U = 0;
    if (einstellungszeile(o, l, X, I, E, P, Y + 76, txt(TextKennung::UpdatesCheck), pruefen, K))
        aktion = UpdatesAktion::PruefenUmschalten;
    // K comes from the call above, so this row has to be drawn second; it starts 10 pixels below
    // the end of the first.
    if (einstellungszeile(o, l, X, I, E, P, Y + K + 86, txt(TextKennung::UpdatesAuto), automatisch, U))
        aktion = UpdatesAktion::InstallierenUmschalten;

    const std::vector<std::string> hinweis = zeilen_umbrechen(o, txt(TextKennung::UpdatesHint), P - 48, 13);
    for (size_t j = 0; j < hinweis.size(); ++j)
        text_zeichnen(o, l, I, Y + K + U + 120 + 18 * int32_t(j), hinweis[j], 13, FARBE_GEDAEMPFT, 1);

    // The status lines stay in place; a long row label may push the rows
    // into them.
    const Platzhalterpaar version{"{v}", stand.version};
    const std::string status = platzhalter_ersetzen(txt(stand.status), {&version, 1});
    const std::vector<std::string> zeilen = zeilen_umbrechen(o, status, P - 48, 13);
    const uint32_t farbe = stand.status == TextKennung::UpdatesFailed ? FARBE_BERNSTEIN : FARBE_HELL;
    // Three lines at most, at Y + 250, 268 and 286, which stay above the panel's lower edge at Y +
    // 310.
    for (size_t j = 0; j < std::min<size_t>(zeilen.size(), 3); ++j)
        text_zeichnen(o, l, I, Y + 250 + 18 * int32_t(j), zeilen[j], 13, farbe, 1);

    struct Knopf {
        TextKennung text;
        UpdatesAktion aktion;
    };
    std::vector<Knopf> knoepfe = {{TextKennung::UpdatesNow, UpdatesAktion::JetztPruefen}};
    if (stand.installierbar) knoepfe.push_back({TextKennung::UpdatesInstall, UpdatesAktion::Installieren});
    knoepfe.push_back({TextKennung::Back, UpdatesAktion::Zurueck});
    const int32_t n = int32_t(knoepfe.size());
    // n buttons and n - 1 gaps of 10 share the width P: at 680, two buttons get 335 each and three
    // get 220.
    const int32_t bw = (P + 10 - 10 * n) / n;
    for (int32_t i = 0; i < n; ++i) {
        const EingepassterText e = text_einpassen(o, txt(knoepfe[size_t(i)].text), bw - 16);
        if (knopf(o, l, {X + i * (bw + 10), Y + 332, bw, 38}, e.text, FARBE_AKZENT, e.groesse, e.abstand))
            aktion = knoepfe[size_t(i)].aktion;
    }
    return aktion;
}

}  // namespace vx
