/*
 * Paints the password dialog over the darkened picture and reports at most one user action per
 * call. It keeps nothing between frames: password, caret, visibility and the state of the access
 * request are passed in, and the caller carries out the returned action. The texts are wrapped
 * first because their line counts give the panel height, which must be known before the panel can
 * be centred. Drawing then runs downwards with one running position, so the height formula and the
 * drawing steps have to be changed together.
 */
#include "src/oberflaeche/passwortdialog.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

struct Statuszeile {
    std::string text;
    uint32_t farbe;
};

std::string mit_name(std::string_view vorlage, std::string_view name) {
    const Platzhalterpaar paar{"{n}", name};
    return platzhalter_ersetzen(vorlage, {&paar, 1});
}

std::string mit(std::string_view vorlage, std::string_view platz, std::string_view wert) {
    const Platzhalterpaar paar{platz, wert};
    return platzhalter_ersetzen(vorlage, {&paar, 1});
}

// Offsets of the character boundaries of the password as drawn.
std::vector<int32_t> grenzen(Oberflaeche& o, const std::u32string& zeichen, bool zeigen) {
    // One entry more than there are characters: entry i is the left edge of character i, the last
    // one the end of the text. Three hidden characters give 0, 14, 28, 42.
    std::vector<int32_t> off(zeichen.size() + 1, 0);
    for (size_t i = 0; i < zeichen.size(); ++i)
        off[i + 1] = off[i] + (zeigen ? zeichenbreite(o, zeichen[i], 16, 1) : 14);
    return off;
}

void punkt_zeichnen(Leinwand& l, int32_t mx, int32_t my) {
    for (int32_t dy = -4; dy <= 4; ++dy) {
        for (int32_t dx = -4; dx <= 4; ++dx) {
            const int32_t d2 = dx * dx + dy * dy;
            const int32_t x = mx + dx, y = my + dy;
            // Squared distances up to 12 are solid, 13 to 20 form a blended rim, and the rest
            // stays untouched. The bounds are checked per pixel because the row is written
            // directly.
            if (d2 > 20 || x < 0 || y < 0 || x >= l.breite_i() || y >= l.hoehe_i()) continue;
            uint32_t& p = l.zeile(y)[x];
            p = d2 <= 12 ? FARBE_HELL : mischen_exakt(p, FARBE_HELL, 110);
            l.geaendert_erweitern(x, y);
        }
    }
}

}  // namespace

uint64_t wartesekunden(const std::optional<Zeitpunkt>& frist, Zeitpunkt jetzt) {
    if (!frist || *frist <= jetzt) return 0;
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(*frist - jetzt).count();
    // Rounds up, so 1 ns left still counts as 1 second and 0 appears only once the deadline is
    // reached. The connect button relies on this.
    return uint64_t((rest + 999999999) / 1000000000);
}

PasswortAktion passwortdialog_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache,
                                       const Zugangsfrage& stand, std::string_view passwort, size_t schreibmarke,
                                       bool passwort_zeigen, Zeitpunkt jetzt) {
    Oberflaeche& o = ui;
    Leinwand& l = leinwand;
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    const int32_t W = l.breite_i(), H = l.hoehe_i();
    // Leaves 16 pixels beside the panel in a narrow window and 28 inside it on either side. A
    // width of 1280 gives w = 560, spalte = 504 and x = 360.
    const int32_t w = std::min(W - 32, 560), spalte = w - 56, x = (W - w) / 2;
    const std::string_view name = stand.hostname;

    const std::string titel = text_kuerzen(o, mit_name(txt(TextKennung::AccessTitle), name), spalte, 18, 1);
    const auto koerper = zeilen_umbrechen(o, mit_name(txt(TextKennung::AccessText), name), spalte, 13);
    std::vector<std::string> neu_zeilen, schluessel_zeilen, bitte_zeilen;
    // The ID goes in before the name, so a host name that contains "{i}" is not itself filled in.
    if (stand.neue_identitaet)
        neu_zeilen = zeilen_umbrechen(
            o, mit_name(mit(txt(TextKennung::AccessNewIdentity), "{i}", geraete_id_text(stand.geraete_id, "\u00A0")), name),
            spalte, 13);
    if (stand.alter_schluessel)
        schluessel_zeilen = zeilen_umbrechen(o, mit_name(txt(TextKennung::AccessDeviceKeyChanged), name), spalte, 13);
    const bool bitte = stand.zulassen_angeboten && stand.frage != Zulassfrage::Entfallen;
    if (bitte)
        bitte_zeilen = zeilen_umbrechen(
            o, mit_name(txt(stand.frage == Zulassfrage::Erbeten ? TextKennung::AccessAsked : TextKennung::AccessOrAllow), name),
            spalte, 13);
    const uint64_t s = wartesekunden(stand.frist, jetzt);
    // Holds at most two lines, since the phase can match only one of the first two cases; the
    // space reserved further down counts on that.
    std::vector<Statuszeile> status;
    if (stand.phase == Zugangsschritt::Pruefung) status.push_back({std::string(txt(TextKennung::AccessChecking)), FARBE_GEDAEMPFT});
    if (stand.phase == Zugangsschritt::Falsch) status.push_back({std::string(txt(TextKennung::AccessWrong)), FARBE_BERNSTEIN});
    if (s > 0) status.push_back({mit(txt(TextKennung::AccessWait), "{s}", std::to_string(s)), FARBE_BERNSTEIN});

    // Must equal what `block` adds to `p`: 27 + 19n - 19 = 19n + 8.
    const auto abschnitt = [](size_t n) { return n > 0 ? 19 * int32_t(n) + 8 : 0; };
    // The drawing below starts at 60, and the password block with its buttons takes 188 more; 66 +
    // 214 therefore leaves 32 pixels under the buttons. Two body lines alone give 318, with the
    // buttons ending at 286.
    const int32_t hoehe = 66 + 19 * int32_t(koerper.size()) + abschnitt(neu_zeilen.size()) +
                          abschnitt(schluessel_zeilen.size()) +
                          (bitte ? 19 * int32_t(bitte_zeilen.size()) + (stand.frage == Zulassfrage::AufBitte ? 56 : 40) : 0) +
                          214;
    // In a low window the top edge stays visible and the panel runs out at the bottom.
    const int32_t y = std::max(8, (H - hoehe) / 2);

    rechteck_fuellen_schnell(l, 0, 0, W, H, FARBE_DUNKEL, 170);
    rechteck_fuellen_schnell(l, x, y, w, hoehe, FARBE_DUNKEL, 255);
    tafel_zeichnen(l, x, y, w, hoehe, FARBE_AKZENT);
    text_zeichnen(o, l, x + 28, y + 44, titel, 18, FARBE_AKZENT, 1);

    int32_t p = y + 60;
    for (const std::string& z : koerper) {
        p += 19;
        text_zeichnen(o, l, x + 28, p, z, 13, FARBE_HELL, 1);
    }
    // Expects `p` on the baseline of the last line drawn and leaves it there again; an empty block
    // takes no space.
    const auto block = [&](const std::vector<std::string>& zeilen, uint32_t farbe) {
        if (zeilen.empty()) return;
        p += 27;
        for (const std::string& z : zeilen) {
            text_zeichnen(o, l, x + 28, p, z, 13, farbe, 1);
            p += 19;
        }
        p -= 19;
    };
    block(neu_zeilen, FARBE_BERNSTEIN);
    block(schluessel_zeilen, FARBE_AKZENT);

    bool bitte_gedrueckt = false;
    if (bitte) {
        // The 56 covers the gap and the 36-pixel button in advance, so the lines are drawn 27
        // above `p`. With a comparison code instead of the button, 16 are given back, which makes
        // the 40 in the height formula.
        p += 56;
        for (const std::string& z : bitte_zeilen) {
            text_zeichnen(o, l, x + 28, p - 27, z, 13, stand.frage == Zulassfrage::Erbeten ? FARBE_AKZENT : FARBE_GEDAEMPFT, 1);
            p += 19;
        }
        if (stand.frage == Zulassfrage::AufBitte) {
            const std::string_view frage = txt(TextKennung::AccessAsk);
            const int32_t bw = std::min(std::max(textbreite(o, frage, 13, 1) + 36, 140), spalte);
            const Rechteck r{x + 28, p - 36, bw, 36};
            // While a password is being checked, the same label appears in a plain field that
            // reports no press.
            if (stand.phase == Zugangsschritt::Pruefung)
                eingabefeld_zeichnen(o, l, r, frage, 13, 1);
            else
                bitte_gedrueckt = knopf(o, l, r, frage, FARBE_AKZENT, 13, 1);
        } else {
            p -= 16;
            text_zeichnen(o, l, x + 28, p, mit(txt(TextKennung::AccessCode), "{c}", stand.vergleichscode), 17,
                          FARBE_AKZENT, 3);
        }
    }

    // Password block.
    text_zeichnen(o, l, x + 30, p + 28, txt(TextKennung::AccessPassword), 11, FARBE_GEDAEMPFT, 2);
    rechteck_fuellen(l, x + 28, p + 34, w - 56, 40, 0x0A1018, 200);
    linie_waagrecht(l, x + 28, p + 73, w - 56, FARBE_AKZENT, 255);
    linie_waagrecht(l, x + 28, p + 72, w - 56, FARBE_AKZENT, 70);
    linie_waagrecht(l, x + 28, p + 74, w - 56, FARBE_AKZENT, 70);
    linie_waagrecht(l, x + 28, p + 71, w - 56, FARBE_AKZENT, 25);
    linie_waagrecht(l, x + 28, p + 75, w - 56, FARBE_AKZENT, 25);
    // Measured over both labels, so the button and the text space beside it keep their width when
    // the visibility is switched.
    const int32_t bs = std::clamp(std::max(textbreite(o, txt(TextKennung::AccessShow), 12, 1),
                                           textbreite(o, txt(TextKennung::AccessHide), 12, 1)) +
                                      24,
                                  70, 150);
    const Rechteck zeigen_r{x + 28 + (w - 56) - bs - 4, p + 38, bs, 32};
    const bool zeigen_gedrueckt =
        knopf(o, l, zeigen_r, txt(passwort_zeigen ? TextKennung::AccessHide : TextKennung::AccessShow),
              passwort_zeigen ? FARBE_AKZENT : FARBE_GEDAEMPFT, 12, 1);

    const std::u32string zeichen = zeichen_lesen(passwort);
    const size_t n = zeichen.size();
    const std::vector<int32_t> off = grenzen(o, zeichen, passwort_zeigen);
    // The caret counts characters, not bytes, and is held to the end of the text.
    const size_t k = std::min(schreibmarke, n);
    const int32_t innen_a = w - 84 - bs, innen_b = w - 80 - bs;
    // Finds the first visible character anew each frame: the smallest index from which the caret
    // still fits. With w = 560 and bs = 70, 406 pixels are free; a caret after 40 hidden
    // characters lies at 560, so drawing starts at character 11 (offset 154).
    size_t f = k;
    for (size_t i = 0; i <= k; ++i) {
        if (off[k] - off[i] <= innen_a) {
            f = i;
            break;
        }
    }
    // Only whole characters are drawn, and the limit ends 8 pixels before the show button.
    for (size_t j = f; j < n && off[j + 1] - off[f] <= innen_b; ++j) {
        const int32_t zx = x + 40 + off[j] - off[f];
        if (passwort_zeigen)
            text_zeichnen(o, l, zx, p + 60, zeichen_schreiben(std::u32string_view(&zeichen[j], 1)), 16, FARBE_HELL, 1);
        else
            punkt_zeichnen(l, zx + 5, p + 54);
    }
    if ((o.takt / 30) % 2 == 0) rechteck_fuellen(l, x + 40 + off[k] - off[f], p + 43, 2, 22, FARBE_AKZENT, 230);

    bool feld_geklickt = false;
    uint64_t neue_marke = 0;
    // The area ends where the show button begins, so a press there does not move the caret.
    if (o.klick && o.zeiger_x >= x + 28 && o.zeiger_x < zeigen_r.x && o.zeiger_y >= p + 34 && o.zeiger_y < p + 74) {
        feld_geklickt = true;
        // Converts the pointer into the offsets of the whole text, including the scrolled-off
        // part. From character 11, a click 20 pixels into the text gives 174, nearest to 168, so
        // the caret goes to 12.
        const int64_t ziel = int64_t(off[f]) + o.zeiger_x - (x + 40);
        int64_t bester = -1;
        for (size_t i = 0; i <= n; ++i) {
            const int64_t abstand = std::llabs(int64_t(off[i]) - ziel);
            // On a tie the earlier boundary stays, because only a strictly smaller distance
            // replaces it.
            if (bester < 0 || abstand < bester) {
                bester = abstand;
                neue_marke = i;
            }
        }
    }

    int32_t q = p + 88;
    for (const Statuszeile& z : status) {
        q += 19;
        text_zeichnen(o, l, x + 28, q, z.text, 13, z.farbe, 1);
    }
    // Fills up to two status lines, so the buttons do not jump when a message comes or goes.
    q += (std::max<int32_t>(2, int32_t(status.size())) - int32_t(status.size())) * 19 + 18;

    // Two buttons with a gap of 20 share the column; the second takes the odd pixel, for example
    // 241 and 242 at w = 559.
    const int32_t halb = (w - 76) / 2;
    const Rechteck verbinden_r{x + 28, q, halb, 44};
    const bool verfuegbar = stand.phase != Zugangsschritt::Pruefung && !passwort.empty() && s == 0;
    bool verbinden_gedrueckt = false;
    if (verfuegbar)
        verbinden_gedrueckt = knopf(o, l, verbinden_r, txt(TextKennung::Connect), FARBE_AKZENT, 15, 2);
    else
        eingabefeld_zeichnen(o, l, verbinden_r, txt(TextKennung::Connect), 15, 2);
    const bool abbrechen_gedrueckt = knopf(o, l, {x + 28 + halb + 20, q, (w - 76) - halb, 44},
                                           txt(TextKennung::AccessCancel), FARBE_PINK, 15, 2);

    // The order decides if several controls report in one frame: cancelling comes before
    // submitting, and both before the rest.
    if (abbrechen_gedrueckt) return {PasswortAktion::Abbrechen, 0};
    if (verbinden_gedrueckt) return {PasswortAktion::Abschicken, 0};
    if (feld_geklickt) return {PasswortAktion::Schreibmarke, neue_marke};
    if (zeigen_gedrueckt) return {PasswortAktion::Anzeigen, 0};
    if (bitte_gedrueckt) return {PasswortAktion::Erbitten, 0};
    return {};
}

}  // namespace vx
