/*
 * Draws the start page in immediate mode: one pass lays out the page, paints it and tests the
 * pointer and click held in the shared Oberflaeche, then returns a StartAktion for the caller to
 * carry out. Positions hang off the block that startblock derives from the canvas size, while the
 * footer is anchored to the canvas edges. The host list also leaves its geometry and row counts in
 * the Oberflaeche. With the language list open, the page is painted with pointer and click hidden,
 * then both are put back and the list is drawn on top and supplies the result.
 */
#include "src/oberflaeche/startseite.h"

#include <algorithm>
#include <array>

#include "src/kern/geraetename.h"
#include "src/kern/identitaet.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/panelzeilen.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

constexpr std::string_view TITEL = "VEXANDRIAL";
constexpr std::string_view FUSSZEILE = "Vexandrial · Remote Desktop";
constexpr std::string_view FASSUNG = "v1.0";

// Five rows from y - 2 to y + 2 whose opacity falls from 255 to 70 to 25 on both sides, which
// gives a hard line a soft halo. The caller must leave two free pixels above and below.
void glow_linie(Leinwand& l, int32_t x, int32_t y, int32_t n, uint32_t farbe) {
    linie_waagrecht(l, x, y, n, farbe, 255);
    linie_waagrecht(l, x, y - 1, n, farbe, 70);
    linie_waagrecht(l, x, y + 1, n, farbe, 70);
    linie_waagrecht(l, x, y - 2, n, farbe, 25);
    linie_waagrecht(l, x, y + 2, n, farbe, 25);
}

// Size and spacing must be the same for measuring and drawing, otherwise the text sits off the
// middle.
int32_t zentriert(Oberflaeche& o, Leinwand& l, int32_t mitte, int32_t y, std::string_view text, uint32_t groesse,
                  int32_t abstand, uint32_t farbe) {
    return text_zeichnen(o, l, mitte - textbreite(o, text, groesse, abstand) / 2, y, text, groesse, farbe, abstand);
}

// A row matches by its address text or, when the entry has an id, by the address field read as a
// device id. A computer listed under a network address is therefore also highlighted when its id
// was typed in another accepted spelling.
bool zeile_hervorgehoben(const HostlistenEintrag& e, std::string_view adresse) {
    if (adresse == e.adresse) return true;
    if (!e.id) return false;
    const auto id = geraete_id_lesen(adresse);
    return id && *id == *e.id;
}

// A later hit in the drawing order replaces an earlier one, so a frame yields at most one action.
void ersetzen(StartAktion& aktion, StartAktion neu) { aktion = std::move(neu); }

// The open language list; returns its action (the page below is inert).
StartAktion sprachliste_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache) {
    const int32_t w = l.breite_i(), h = l.hoehe_i();
    const auto alle = sprachen();
    const int32_t anzahl = int32_t(alle.size());
    int32_t breiteste = 0;
    for (const Sprache& s : alle) breiteste = std::max(breiteste, textbreite(o, s.name, 13, 1));
    // Column pitch: the cell is the widest name plus 22, and 8 more separate it from the next
    // column. Measuring all names first keeps the columns equal.
    const int32_t z = breiteste + 30;
    const int32_t passend = std::max(1, (w - 76) / std::max(z, 1));
    const int32_t zeilen_passend = std::max(1, (h - 84) / 30);
    const int32_t noetig = (zeilen_passend + anzahl - 1) / zeilen_passend;
    // Four columns are preferred, fewer if the width lacks room, more if the rows would not fit
    // the height. With z = 120 on a 1280 x 720 canvas, 10 columns and 21 rows fit; 30 languages
    // need 2 columns, so k stays 4 and reihen becomes 8. With 100 languages noetig is 5, and k
    // follows it.
    const int32_t k = std::min(passend, std::max(std::min(passend, 4), noetig));
    const int32_t reihen = (k + anzahl - 1) / k;
    rechteck_fuellen_schnell(l, 0, 0, w, h, FARBE_DUNKEL, 170);
    const int32_t pw = k * z + 44, ph = reihen * 30 + 68;
    // If the panel is taller than the canvas, its top stays at 8 and the overflow goes off the
    // bottom.
    const int32_t x = (w - pw) / 2, y = std::max(8, (h - ph) / 2);
    // The opaque fill covers the dimmed page inside the panel, so page text does not show through
    // between the names.
    rechteck_fuellen_schnell(l, x, y, pw, ph, FARBE_DUNKEL, 255);
    tafel_zeichnen(l, x, y, pw, ph, FARBE_AKZENT);
    text_zeichnen(o, l, x + 22, y + 30, text_nachschlagen(sprache, TextKennung::Language), 12, FARBE_GEDAEMPFT, 2);
    StartAktion aktion;
    bool zelle_geklickt = false;
    for (int32_t i = 0; i < anzahl; ++i) {
        const Sprache& s = alle[size_t(i)];
        const Rechteck zelle{x + 22 + z * (i % k), y + 46 + 30 * (i / k), breiteste + 22, 24};
        const bool aktuell = s.code == sprache.code;
        const bool ueber = zeiger_ueber(o, zelle);
        if (ueber) rechteck_fuellen_schnell(l, zelle.x, zelle.y, zelle.w, zelle.h, FARBE_AKZENT, 26);
        // The current language keeps its accent colour even under the pointer; the hover then
        // shows in the cell's background alone.
        const uint32_t farbe = aktuell ? FARBE_AKZENT : ueber ? FARBE_HELL : FARBE_GEDAEMPFT;
        text_zeichnen(o, l, zelle.x + 10, zelle.y + 16, s.name, 13, farbe, 1);
        if (aktuell) linie_waagrecht(l, zelle.x + 10, zelle.y + 22, textbreite(o, s.name, 13, 1), FARBE_AKZENT, 160);
        if (ueber && o.klick) {
            // The action carries the language code, not the displayed name. Clicking the current
            // language reports it as well.
            aktion = {StartAktion::Art::SpracheWaehlen, std::string(s.code), {}, {}};
            zelle_geklickt = true;
        }
    }
    // A click outside the panel closes the list. One inside it that misses the cells, such as in
    // the 6 pixel gap between rows, leaves the action empty and the list open.
    if (o.klick && !zelle_geklickt && !Rechteck{x, y, pw, ph}.enthaelt(o.zeiger_x, o.zeiger_y))
        aktion = {StartAktion::Art::SprachlisteUmschalten, {}, {}, {}};
    return aktion;
}

}  // namespace

StartAktion startseite_zeichnen(Oberflaeche& ui, Leinwand& leinwand, const Sprache& sprache,
                                const std::vector<HostlistenEintrag>& zeilen, uint64_t versatz,
                                std::string_view adresse, const std::optional<std::string>& statustext,
                                const StartHinweis& hinweis, uint8_t sprachliste_offen, const EigenesGeraet* eigenes,
                                TextKennung schliessen_text) {
    Oberflaeche& o = ui;
    Leinwand& l = leinwand;
    const int32_t w = l.breite_i(), h = l.hoehe_i();
    const auto [B, L, T] = startblock(w, h);
    const auto txt = [&](TextKennung k) { return text_nachschlagen(sprache, k); };
    StartAktion aktion;
    std::optional<std::string> tipp;

    // Under an open language list nothing of the page reacts.
    const bool liste_offen = sprachliste_offen & 1;
    // The real pointer and click are kept here because the open list needs them after the page is
    // drawn, and the caller's state must not stay altered.
    const Position zeiger{o.zeiger_x, o.zeiger_y};
    const uint8_t klick = o.klick;
    if (liste_offen) {
        // Far outside the canvas no hover test of the page can hit, so the drawing code below
        // needs no special case for the open list.
        o.zeiger_x = o.zeiger_y = -10000;
        o.klick = 0;
    }

    hintergrund_zeichnen(l, o.takt);
    zentriert(o, l, w / 2, T + 52, TITEL, 46, 10, FARBE_AKZENT);
    glow_linie(l, w / 2 - 160, T + 64, 320, FARBE_PINK);
    zentriert(o, l, w / 2, T + 88, txt(TextKennung::AppSubtitle), 13, 2, FARBE_GEDAEMPFT);

    // Host list.
    tafel_zeichnen(l, L, T + 130, B, 188, FARBE_AKZENT);
    const int64_t n = int64_t(zeilen.size());
    const std::string_view kopf = txt(n > 0 ? TextKennung::FoundHosts : TextKennung::SearchingHosts);
    text_zeichnen(o, l, L + 18, T + 158, kopf, 13, FARBE_GEDAEMPFT, 3);
    if (n == 0) {
        // Zero to three dots, one more every 20 ticks: a tick count of 70 gives 70 / 20 = 3 dots,
        // and at 80 it starts again with none.
        const std::string punkte((o.takt / 20) % 4, '.');
        text_zeichnen(o, l, L + 26 + textbreite(o, kopf, 13, 3), T + 158, punkte, 13, FARBE_AKZENT, 3);
        zentriert(o, l, w / 2, T + 240, txt(TextKennung::NoHostsFound), 13, 1, FARBE_GEDAEMPFT);
    }
    // Four rows at a pitch of 34 less the last gap of 4 make the 132 pixels. These fields have to
    // agree with the row rectangles drawn below; the scroll offset itself comes in as versatz and
    // is not changed here.
    o.listenbereich = Rechteck{L, T + 174, B, 132};
    o.listen_zeilenhoehe = 34;
    o.listenzeilen_sichtbar = 4;
    o.listenzeilen_gesamt = uint64_t(n);
    const int64_t m = std::max<int64_t>(0, n - 4);
    if (n > 4) {
        rechteck_fuellen(l, L + B - 8, T + 174, 3, 132, FARBE_GEDAEMPFT, 60);
        // The thumb takes the visible share of the track, 132 * 4 / n, but at least 12 pixels. For
        // 10 rows it is 52 high, and an offset of 3 out of m = 6 puts it 80 * 3 / 6 = 40 below the
        // top. More than 4 rows means m is at least 1, so the division has a divisor.
        const int32_t daumen = int32_t(std::max<int64_t>(12, 528 / n));
        const int64_t v = std::min<int64_t>(int64_t(std::min<uint64_t>(versatz, uint64_t(m))), m);
        const int32_t oben = T + 174 + int32_t((132 - daumen) * v / m);
        rechteck_fuellen(l, L + B - 8, oben, 3, daumen, FARBE_AKZENT, 200);
    }
    // The offset is limited while still unsigned, so a huge value cannot turn negative in the
    // cast. If the list has shrunk since the last scroll, the last four rows are shown instead of
    // blank space.
    const int64_t erste = std::min<int64_t>(int64_t(std::min<uint64_t>(versatz, uint64_t(m))), m);
    for (int64_t k = 0; k < 4 && erste + k < n; ++k) {
        const HostlistenEintrag& e = zeilen[size_t(erste + k)];
        const Rechteck r{L + 12, T + 174 + 34 * int32_t(k), B - 24, 30};
        if (hostzeile_zeichnen(o, l, sprache, r, e, zeile_hervorgehoben(e, adresse), std::nullopt))
            ersetzen(aktion, {StartAktion::Art::HostWaehlen, e.adresse, e.name, e.id});
        if (zeiger_ueber(o, r)) tipp = e.adresse;
    }

    textfeld(o, l, {L, T + 354, B, 40}, adresse, txt(TextKennung::HostAddress), true);

    // Button row.
    const int32_t zy = T + 416;
    // Without a device of its own the row holds two equal buttons, Connect and close, with 20
    // pixels between them.
    int32_t c = (B - 20) / 2, s = 0, q = c;
    if (eigenes) {
        const std::string_view teilen = txt(TextKennung::StartShareMac);
        const int32_t w278 = teilen.empty() ? 0 : textbreite(o, teilen, 13, 1);
        // Text plus 62 leaves room for the checkbox and margins. The cap of about half the block
        // keeps space for the other two buttons.
        s = std::min(std::max(150, w278 + 62), std::max(B / 2, 20) - 20);
        const int32_t qb = textbreite(o, txt(schliessen_text), 13, 1) + 24;
        const int32_t cb = textbreite(o, txt(TextKennung::Connect), 13, 1);
        // Close gets at least half of what remains, and more if its text needs it, as long as
        // Connect keeps its own text plus 24. With B = 560, s = 182, qb = 200 and cb = 60, half is
        // 169 and the limit 254, so q is 200 and c is 138. The three widths and two gaps add up to
        // B.
        q = std::max(std::min(B - s - cb - 64, qb), (B - s - 40) / 2);
        c = (B - s - 40) - q;
    }
    {
        const EingepassterText e = text_einpassen(o, txt(TextKennung::Connect), c - 16);
        // The button is drawn before the address is tested, so it stays visible with an empty
        // field, where a click does nothing.
        if (knopf(o, l, {L, zy, c, 44}, e.text, FARBE_AKZENT, e.groesse, e.abstand) && !adresse.empty())
            ersetzen(aktion, {StartAktion::Art::EingabeVerbinden, std::string(adresse), {}, {}});
    }
    const int32_t teilen_x = L + c + 20;
    if (eigenes) {
        const Rechteck r{teilen_x, zy, s, 44};
        const bool ueber = zeiger_ueber(o, r);
        // The button gets no label of its own because the checkbox and text are painted over it
        // afterwards, centred as one group.
        const bool gedrueckt = knopf(o, l, r, "", FARBE_AKZENT, 13, 1);
        const std::string text = text_kuerzen(o, txt(TextKennung::StartShareMac), s - 38, 13, 1);
        const int32_t t = textbreite(o, text, 13, 1);
        // The box takes 22 pixels ahead of the text: s = 182 and t = 120 leave 40, so the group
        // starts 20 in. Long text is already cut to s - 38, and the start never falls below 8.
        const int32_t kx = teilen_x + std::max(8, (s - t - 22) / 2);
        kontrollkaestchen(l, kx, T + 431, eigenes->freigabe_an != 0, FARBE_AKZENT);
        text_zeichnen(o, l, kx + 22, T + 442, text, 13, ueber ? FARBE_WEISS : FARBE_HELL, 1);
        if (ueber) tipp = std::string(txt(eigenes->freigabe_an ? TextKennung::StartSharing : TextKennung::HostSharingIsOff));
        if (gedrueckt) ersetzen(aktion, {StartAktion::Art::FreigabeUmschalten, {}, {}, {}});
    }
    {
        // Without the sharing button, close moves into its place.
        const int32_t zu_x = eigenes ? teilen_x + s + 20 : teilen_x;
        const EingepassterText e = text_einpassen(o, txt(schliessen_text), q - 16);
        if (knopf(o, l, {zu_x, zy, q, 44}, e.text, FARBE_PINK, e.groesse, e.abstand))
            ersetzen(aktion, {StartAktion::Art::FensterZu, {}, {}, {}});
    }

    if (eigenes) {
        const std::string_view umbenennen = txt(TextKennung::DeviceNameRename);
        // Rename grows with its text between 84 and 160 but takes at most a third of the block.
        // The line beside it is shortened to what is left, so a long device name cannot run under
        // the button.
        const int32_t r = umbenennen.empty()
                              ? std::min(B / 3, 84)
                              : std::min(B / 3, std::clamp(textbreite(o, umbenennen, 12, 1) + 28, 84, 160));
        // Until the id is known a dash fills its place in the sentence.
        const std::string id = eigenes->id_bekannt == 1 ? geraete_id_text(eigenes->eigene_id) : std::string("-");
        const std::string name = anzeigetext_saeubern(eigenes->geraetename);
        const std::array<Platzhalterpaar, 2> paare{Platzhalterpaar{"{n}", name}, Platzhalterpaar{"{i}", id}};
        const std::string zeile = platzhalter_ersetzen(txt(TextKennung::ThisComputer), paare);
        text_zeichnen(o, l, L + 2, T + 487, text_kuerzen(o, zeile, B - r - 12, 13, 1), 13, FARBE_HELL, 1);
        if (knopf(o, l, {L + B - r, T + 470, r, 24}, text_kuerzen(o, umbenennen, r - 16, 12, 1), FARBE_AKZENT, 12, 1))
            ersetzen(aktion, {StartAktion::Art::GeraetenameAendern, {}, {}, {}});

        std::optional<Notiz> ruhe_notiz;
        if (eigenes->ruhe_hinweis) ruhe_notiz = Notiz{*eigenes->ruhe_hinweis, FARBE_BERNSTEIN};
        if (kaestchen_zeile(L, B, o, l, {L, T + 498, B, 24}, txt(TextKennung::PreventSleep), eigenes->ruhe_an != 0,
                            false, ruhe_notiz, false))
            ersetzen(aktion, {StartAktion::Art::RuhezustandUmschalten, {}, {}, {}});

        // Two of the autostart states get a note giving the reason; FreigabeNoetig is passed to
        // the row as a flag of its own, and the box counts as ticked in the state An alone.
        std::optional<Notiz> start_notiz;
        if (eigenes->autostart == AutostartStand::NichtInProgramme)
            start_notiz = Notiz{txt(TextKennung::HostMoveToApps), FARBE_GEDAEMPFT};
        else if (eigenes->autostart == AutostartStand::KeinAdmin)
            start_notiz = Notiz{txt(TextKennung::AutostartNeedsAdmin), FARBE_GEDAEMPFT};
        if (kaestchen_zeile(L, B, o, l, {L, T + 526, B, 24}, txt(TextKennung::HostStartLogin),
                            eigenes->autostart == AutostartStand::An,
                            eigenes->autostart == AutostartStand::FreigabeNoetig, start_notiz, start_notiz.has_value()))
            ersetzen(aktion, {StartAktion::Art::AutostartUmschalten, {}, {}, {}});
    }

    // Message lines: the notice wins over the session's status text.
    std::optional<std::string> nachricht;
    uint32_t nachricht_farbe = FARBE_BERNSTEIN;
    if (hinweis.text) {
        nachricht = hinweis.text;
        nachricht_farbe = hinweis.farbe;
    } else if (statustext) {
        nachricht = statustext;
    }
    if (nachricht) {
        // Without the rename line and the two checkbox rows the message moves up by 80.
        const int32_t y0 = T + (eigenes ? START_MELDUNG_OBEN : START_MELDUNG_OBEN - 80);
        auto zeilen_text = zeilen_umbrechen(o, *nachricht, w - 60, 13);
        // Lines that would reach the footer are left out; the last one shown
        // ends in an ellipsis.
        const int32_t unten = h - START_FUSS_HOEHE - START_MELDUNG_ABSTAND;
        // Counts the baselines from y0 down to unten, both included: 45 pixels at a step of 20
        // would give 45 / 20 + 1 = 3. At least one line is shown even when y0 already lies below
        // the limit.
        const size_t passen = size_t(std::max(1, (unten - y0) / START_MELDUNG_ZEILE + 1));
        if (zeilen_text.size() > passen) {
            zeilen_text.resize(passen);
            // The ellipsis is appended before shortening, so it marks the cut even when the last
            // line would have fitted whole.
            zeilen_text.back() = text_kuerzen(o, zeilen_text.back() + " …", w - 60, 13, 1);
        }
        for (size_t j = 0; j < zeilen_text.size(); ++j)
            zentriert(o, l, w / 2, y0 + START_MELDUNG_ZEILE * int32_t(j), zeilen_text[j], 13, 1, nachricht_farbe);
    }

    {
        const EingepassterText e = text_einpassen(o, txt(TextKennung::UpdatesTitle), 114);
        if (knopf(o, l, {w - 150, 16, 130, 28}, e.text, FARBE_AKZENT, e.groesse, e.abstand))
            ersetzen(aktion, {StartAktion::Art::UpdatesOeffnen, {}, {}, {}});
    }

    // Footer.
    linie_waagrecht(l, 0, h - 60, w, FARBE_AKZENT, 30);
    const int32_t cw = textbreite(o, FUSSZEILE, 11, 2), lw = textbreite(o, WEBADRESSE, 11, 2);
    const int32_t x0 = w / 2 - (cw + lw + 22) / 2, x1 = x0 + cw + 22;
    text_zeichnen(o, l, x0, h - 38, FUSSZEILE, 11, FARBE_GEDAEMPFT, 2);
    // The link reacts 6 pixels beyond its text on both sides.
    const bool link_ueber = o.zeiger_x >= x0 + cw + 16 && o.zeiger_x < x0 + cw + lw + 28 && o.zeiger_y >= h - 50 &&
                            o.zeiger_y < h - 32;
    text_zeichnen(o, l, x1, h - 38, WEBADRESSE, 11, link_ueber ? FARBE_AKZENT : FARBE_GEDAEMPFT, 2);
    linie_waagrecht(l, x1, h - 34, lw, link_ueber ? FARBE_AKZENT : FARBE_GEDAEMPFT, link_ueber ? 200 : 70);
    if (link_ueber && o.klick) ersetzen(aktion, {StartAktion::Art::WebseiteOeffnen, {}, {}, {}});

    text_zeichnen(o, l, 20, h - 22, FASSUNG, 11, FARBE_GEDAEMPFT, 2);
    const int32_t g = textbreite(o, sprache.name, 12, 2);
    {
        // The four places take the texts in order; a text holding "{}" is not
        // scanned again.
        std::string kurz;
        const std::array<std::string_view, 4> tasten{"F9 ", "   F10 ", "   F11 ", "   F12 "};
        const std::array<TextKennung, 4> texte{TextKennung::ShowOverlay, TextKennung::Settings,
                                               TextKennung::Fullscreen, TextKennung::PixelExact};
        for (size_t i = 0; i < 4; ++i) {
            kurz += tasten[i];
            kurz += txt(texte[i]);
        }
        const int32_t sb = textbreite(o, kurz, 11, 1);
        // Centred, unless that would bring the text within 12 pixels of the heart; then it shifts
        // left. With w = 720, g = 60 and sb = 500 the centre gives 110 and the limit 86, so it
        // starts at 86.
        const int32_t kx = std::min(w / 2 - sb / 2, w - g - sb - 74);
        // On a narrow canvas the key hints are dropped rather than drawn into the version text,
        // which starts at 20.
        if (kx > 32 + textbreite(o, FASSUNG, 11, 2)) text_zeichnen(o, l, kx, h - 22, kurz, 11, FARBE_GEDAEMPFT, 1);
    }
    herz_zeichnen(o, l, {w - g - 62, h - 34, 26, 24});
    const bool sprache_ueber =
        o.zeiger_x >= w - g - 34 && o.zeiger_x < w - 12 && o.zeiger_y >= h - 38 && o.zeiger_y < h - 16;
    text_zeichnen(o, l, w - g - 24, h - 22, sprache.name, 12, sprache_ueber ? FARBE_AKZENT : FARBE_GEDAEMPFT, 2);
    if (sprache_ueber) linie_waagrecht(l, w - g - 34, h - 16, g + 22, FARBE_AKZENT, 160);
    if (sprache_ueber && o.klick) ersetzen(aktion, {StartAktion::Art::SprachlisteUmschalten, {}, {}, {}});

    // The tip comes after the rest of the page so that nothing covers it.
    if (!liste_offen && tipp) zeilen_zeichnen(o, l, *tipp, o.zeiger_x, o.zeiger_y, w, h, 11, 1);

    if (liste_offen) {
        // Restoring has to come before the list is drawn, since its cells test the same pointer
        // and click. Its result replaces the page's action outright.
        o.zeiger_x = zeiger.x;
        o.zeiger_y = zeiger.y;
        o.klick = klick;
        aktion = sprachliste_zeichnen(o, l, sprache);
    }
    return aktion;
}

}  // namespace vx
