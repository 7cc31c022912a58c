/*
 * Draws the device list with its explanations, paging and buttons, and applies those clicks that
 * change only the page's own state. Drawing takes the state as const and returns at most one
 * action; vor_anmeldung_anwenden then changes a selection or the first row shown, and the next
 * drawing shows the result. Both halves ask aenderbar, so the list is locked by the same rule when
 * it is drawn and when a click is applied. Paging actions carry the number of rows that fitted,
 * since only the drawing knows it.
 */
#include "src/oberflaeche/vor_anmeldung_seite.h"

#include <algorithm>
#include <string_view>

#include "src/kern/geraetename.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

// The one rule for editing: the list belongs to this account, no request is running and nothing
// locks it. Rows, Save and Remove depend on it; paging and Back do not.
bool aenderbar(const VorAnmeldungStand& s) { return s.eigenes_konto && !s.beschaeftigt && !s.gesperrt; }

}  // namespace

VorAnmeldungAktion vor_anmeldung_seite_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache,
                                                const VorAnmeldungStand& stand) {
    using A = VorAnmeldungAktion::Art;
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    const int32_t W = l.breite_i(), H = l.hoehe_i();
    const int32_t P = std::min(W - 48, 680);
    const int32_t X = (W - P) / 2;
    const int32_t T = std::max(16, (H - 590) / 2);
    const uint64_t n = stand.geraete.size();
    const bool offen = aenderbar(stand);
    VorAnmeldungAktion aktion;

    hintergrund_zeichnen(l, o.takt);
    const std::string_view titel = txt(TextKennung::PreloginTitle);
    text_zeichnen(o, l, W / 2 - textbreite(o, titel, 22, 1) / 2, T + 30, titel, 22, FARBE_AKZENT, 1);
    tafel_zeichnen(l, X, T + 50, P, 426, FARBE_AKZENT);

    // The two explanations, the second 26 pixels below the first.
    int32_t y = T + 78;
    // Remembers the last line drawn, because y has already moved on by 18 when a loop ends. If a
    // text yields no lines, the following distance counts from the start value instead.
    int32_t letzte = y;
    for (const std::string& z : zeilen_umbrechen(o, txt(TextKennung::PreloginHint), P - 40, 13)) {
        text_zeichnen(o, l, X + 20, y, z, 13, FARBE_HELL, 1);
        letzte = y;
        y += 18;
    }
    y = letzte + 26;
    for (const std::string& z : zeilen_umbrechen(o, txt(TextKennung::PreloginLimits), P - 40, 13)) {
        text_zeichnen(o, l, X + 20, y, z, 13, FARBE_HELL, 1);
        letzte = y;
        y += 18;
    }
    y = letzte + 30;

    if (stand.eigene_id) {
        const std::string id = geraete_id_text(*stand.eigene_id);
        const Platzhalterpaar paar{"{i}", id};
        const std::string zeile = platzhalter_ersetzen(txt(TextKennung::HostDeviceId), {&paar, 1});
        text_zeichnen(o, l, X + 20, y, zeile, 13, stand.freigabe_an ? FARBE_AKZENT : FARBE_GEDAEMPFT, 1);
        y += 22;
    }
    // Says that another account owns the set-up; before any set-up the ordinary heading stands
    // here, even though the list cannot be edited then either.
    const TextKennung kopf = stand.eingerichtet && !stand.eigenes_konto ? TextKennung::PreloginOtherOwner
                                                                       : TextKennung::HostDevices;
    text_zeichnen(o, l, X + 20, y, text_kuerzen(o, txt(kopf), P - 40, 13, 1), 13, FARBE_GEDAEMPFT, 1);

    int32_t R = y + 12;
    if (n == 0 && !stand.beschaeftigt) {
        int32_t b = y + 30;
        for (const std::string& z : zeilen_umbrechen(o, txt(TextKennung::PreloginEmpty), P - 40, 13)) {
            text_zeichnen(o, l, X + 20, b, z, 13, FARBE_HELL, 1);
            R = b;
            b += 18;
        }
    }

    // As many rows as fit above the paging buttons, one at the least.
    const uint64_t Z = uint64_t(std::min(5, std::max(1, (T - R + 404) / 32)));
    // versatz < n is tested first, since n - versatz would wrap around on unsigned numbers if the
    // offset lay beyond the list.
    for (uint64_t k = 0; k < Z && stand.versatz < n && k < n - stand.versatz; ++k) {
        const uint64_t i = stand.versatz + k;
        const VorAnmeldungGeraet& g = stand.geraete[i];
        const int32_t r = R + 32 * int32_t(k);
        // Includes offen, so a locked list neither lights up under the pointer nor takes a click.
        const bool ueber = offen && zeiger_ueber(o, {X + 20, r, P - 40, 32});
        kontrollkaestchen(l, X + 22, r + 9, g.gewaehlt, ueber || g.gewaehlt ? FARBE_AKZENT : FARBE_GEDAEMPFT);
        const std::string name = anzeigetext_saeubern(g.name);
        const std::string id = geraete_id_text(g.id);
        // A name that is empty after cleaning leaves the id alone, so the row can still be told
        // from others.
        const std::string zeile = name.empty() ? id : name + "  " + id;
        text_zeichnen(o, l, X + 47, r + 22, text_kuerzen(o, zeile, P - 70, 13, 1), 13,
                      offen && g.bekannt ? FARBE_HELL : FARBE_GEDAEMPFT, 1);
        // Passes the index in the whole list and not the row on screen, so the action does not
        // depend on the paging.
        if (ueber && o.klick) aktion = {A::GeraetUmschalten, 0, i};
    }

    if (n > Z) {
        if (stand.versatz > 0 && knopf(o, l, {X + 20, T + 414, 42, 28}, "<", FARBE_AKZENT, 15, 2))
            aktion = {A::Blaettern, 0, Z};
        // Offered only while devices follow the visible ones. With 12 devices and Z = 5 the
        // offsets go 0, 5, 10, and at 10 the button is gone because only 2 remain.
        if (stand.versatz < n && n - stand.versatz > Z && knopf(o, l, {X + 74, T + 414, 42, 28}, ">", FARBE_AKZENT, 15, 2))
            aktion = {A::Blaettern, 1, Z};
    }

    // Looks through the whole list and not just the visible rows: a chosen unknown device on
    // another page also blocks Save and brings up the warning.
    const bool unbekannt_gewaehlt =
        std::any_of(stand.geraete.begin(), stand.geraete.end(), [](const auto& g) { return g.gewaehlt && !g.bekannt; });
    const bool etwas_gewaehlt =
        std::any_of(stand.geraete.begin(), stand.geraete.end(), [](const auto& g) { return g.gewaehlt; });
    if (unbekannt_gewaehlt) {
        const auto zeilen = zeilen_umbrechen(o, txt(TextKennung::PreloginUnknown), P - 40, 12);
        for (size_t j = 0; j < std::min<size_t>(zeilen.size(), 2); ++j)
            text_zeichnen(o, l, X + 20, T + 450 + 15 * int32_t(j), zeilen[j], 12, FARBE_BERNSTEIN, 1);
    } else if (stand.eingerichtet && !stand.freigabe_an) {
        text_zeichnen(o, l, X + 20, T + 457, txt(TextKennung::HostSharingIsOff), 12, FARBE_GEDAEMPFT, 1);
    }

    const int32_t b = (P - 20) / 3;
    // A disabled button is drawn as a field in the same place with the same fitted text and never
    // sets an action.
    const auto knopf_oder_grau = [&](int32_t x, TextKennung k, bool an, A art) {
        const EingepassterText e = text_einpassen(o, txt(k), b - 16);
        const Rechteck r{x, T + 492, b, 38};
        if (!an)
            eingabefeld_zeichnen(o, l, r, e.text, e.groesse, e.abstand);
        else if (knopf(o, l, r, e.text, FARBE_AKZENT, e.groesse, e.abstand))
            aktion = {art, 0, 0};
    };
    // Once set up, an empty selection may be saved too; for the first set-up at least one device
    // must be chosen.
    knopf_oder_grau(X, TextKennung::Save, offen && !unbekannt_gewaehlt && (stand.eingerichtet || etwas_gewaehlt),
                    A::Speichern);
    knopf_oder_grau(X + b + 10, TextKennung::HostRemove, offen && stand.eingerichtet, A::ZugriffEntfernen);
    knopf_oder_grau(X + 2 * b + 20, TextKennung::Back, true, A::Zurueck);

    // While a request runs its progress, else the last status. A failure
    // shows in amber, the progress line never does.
    std::optional<TextKennung> status = stand.beschaeftigt ? TextKennung::PreloginBusy : stand.status;
    if (status) {
        const auto zeilen = zeilen_umbrechen(o, txt(*status), P, 13);
        const uint32_t farbe = *status == TextKennung::PreloginFailed ? FARBE_BERNSTEIN : FARBE_GEDAEMPFT;
        for (size_t j = 0; j < std::min<size_t>(zeilen.size(), 2); ++j)
            text_zeichnen(o, l, W / 2 - textbreite(o, zeilen[j], 13, 1) / 2, T + 555 + 18 * int32_t(j), zeilen[j], 13,
                          farbe, 1);
    }
    return aktion;
}

void vor_anmeldung_anwenden(VorAnmeldungStand& stand, const VorAnmeldungAktion& a) {
    using A = VorAnmeldungAktion::Art;
    const uint64_t n = stand.geraete.size();
    // Checks the lock and the index again, because the action carries only a number and the state
    // may differ from the one that was drawn.
    if (a.art == A::GeraetUmschalten && aenderbar(stand) && a.wert < n) {
        stand.geraete[a.wert].gewaehlt = !stand.geraete[a.wert].gewaehlt;
    } else if (a.art == A::Blaettern && a.richtung == 1) {
        const uint64_t ende = n > 0 ? n - 1 : 0;
        // Compares without forming the sum, which could overflow, and tests wert > ende first so
        // that ende - wert cannot wrap. With 12 devices ende is 11: offset 5 plus 5 gives 10, and
        // from 10 another 5 stops at 11.
        stand.versatz = a.wert > ende || stand.versatz > ende - a.wert ? ende : stand.versatz + a.wert;
    } else if (a.art == A::Blaettern) {
        stand.versatz = stand.versatz > a.wert ? stand.versatz - a.wert : 0;
    }
}

}  // namespace vx
