#include "src/steuerung/zeichnen.h"

#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/fensterleben.h"

namespace vx {

namespace {

constexpr uint32_t HINTERGRUND = 0x05070D, HELL = 0xD7E3EC, TUERKIS = 0x00E5FF, GOLD = 0xFFB300;

std::string_view text(App& app, TextKennung k) { return text_nachschlagen(*app.sprache, k); }

// A button; true when it was clicked in this frame.
bool knopf(App& app, Leinwand& l, Rechteck r, std::string_view beschriftung, uint32_t farbe) {
    Oberflaeche& o = app.oberflaeche;
    const bool ueber = r.enthaelt(o.zeiger_x, o.zeiger_y);
    rechteck_fuellen(l, r.x, r.y, r.w, r.h, farbe, ueber ? 90 : 50);
    ecken_zeichnen(l, r.x, r.y, r.w, r.h, farbe, 255, 8);
    const int32_t b = textbreite(o, beschriftung, 14, 1);
    text_zeichnen(o, l, r.x + (r.w - b) / 2, r.y + r.h / 2 + 5, beschriftung, 14, HELL, 1);
    return o.klick != 0 && ueber;
}

void zeile(App& app, Leinwand& l, int32_t x, int32_t y, std::string_view t, uint32_t groesse, uint32_t farbe) {
    text_zeichnen(app.oberflaeche, l, x, y, t, groesse, farbe, 1);
}

void erststart_seite(App& app, Leinwand& l, OberflaechenAktionen& a) {
    const int32_t m = l.breite_i() / 2;
    zeile(app, l, 60, 80, text(app, TextKennung::FirstWelcome), 24, HELL);
    if (app.erststart->blatt == Erststartstand::Blatt::Bedingungen) {
        zeile(app, l, 60, 130, text(app, TextKennung::FirstTermsIntro), 14, HELL);
        if (knopf(app, l, {m - 230, 300, 200, 44}, text(app, TextKennung::FirstAccept), TUERKIS))
            a.erststart = ERSTSTART_ANNEHMEN;
        if (knopf(app, l, {m + 30, 300, 200, 44}, text(app, TextKennung::FirstDecline), GOLD))
            a.erststart = ERSTSTART_ABLEHNEN;
        return;
    }
    zeile(app, l, 60, 130, text(app, TextKennung::FirstChoose), 14, HELL);
    if (knopf(app, l, {m - 230, 300, 200, 44}, text(app, TextKennung::StartShare), TUERKIS))
        a.erststart = ERSTSTART_VOLLE_NUTZUNG;
    if (knopf(app, l, {m + 30, 300, 200, 44}, text(app, TextKennung::FirstClientTitle), GOLD))
        a.erststart = ERSTSTART_NUR_CLIENT;
}

void start_seite(App& app, Leinwand& l, OberflaechenAktionen& a) {
    zeile(app, l, 60, 80, "Vexandrial", 28, HELL);
    tafel_zeichnen(l, 60, 120, 520, 48, TUERKIS);
    zeile(app, l, 76, 152, app.adresse_text, 16, HELL);
    if (knopf(app, l, {600, 120, 180, 48}, text(app, TextKennung::Connect), TUERKIS))
        a.start = StartAktion{1, app.adresse_text, std::nullopt};
    if (app.freigabe) {
        const bool an = app.einstellungen.freigabe;
        std::string t(text(app, TextKennung::StartShare));
        t += an ? ": an" : ": aus";
        if (knopf(app, l, {60, 200, 300, 40}, t, an ? TUERKIS : GOLD)) a.start = StartAktion{4, {}, std::nullopt};
    }
    std::optional<Meldung> meldung;
    {
        std::lock_guard lock(app.sitzung->sperre);
        meldung = app.sitzung->hinweis;
    }
    if (meldung) zeile(app, l, 60, 290, text_einsetzen(*meldung, *app.sprache), 14, GOLD);
}

void sitzung_seite(App& app, Leinwand& l, OberflaechenAktionen& a) {
    std::optional<Zugangsfrage> frage;
    std::optional<Meldung> meldung;
    bool verbunden = false;
    {
        std::lock_guard lock(app.sitzung->sperre);
        frage = app.sitzung->zugangsfrage;
        meldung = app.sitzung->hinweis;
        verbunden = app.sitzung->verbunden;
    }
    const std::string ziel = app.id_suche ? "ID " + geraete_id_formatieren(app.id_suche->id) : app.adresse_text;
    zeile(app, l, 60, 80, ziel, 20, HELL);
    zeile(app, l, 60, 120, text(app, verbunden ? TextKennung::Connected : TextKennung::Connecting), 14, TUERKIS);
    if (meldung) zeile(app, l, 60, 150, text_einsetzen(*meldung, *app.sprache), 14, GOLD);
    if (!frage) {
        if (knopf(app, l, {60, 200, 200, 44}, text(app, TextKennung::Disconnect), GOLD)) a.trennen = true;
        return;
    }
    tafel_zeichnen(l, 60, 240, 560, 200, TUERKIS);
    zeile(app, l, 80, 275, frage->hostname + "  " + frage->vergleichscode, 14, HELL);
    zeile(app, l, 80, 305, text(app, TextKennung::AccessPassword), 14, HELL);
    std::string feld = app.passwort.text;
    if (!app.passwort.zeigen) {
        feld.clear();
        for (size_t i = 0, n = zeichen_lesen(app.passwort.text).size(); i < n; ++i) feld += "\u2022";
    }
    zeile(app, l, 80, 340, feld, 16, HELL);
    if (frage->phase == 2) zeile(app, l, 80, 370, text(app, TextKennung::AccessWrong), 12, GOLD);
    if (knopf(app, l, {80, 385, 160, 40}, "OK", TUERKIS)) a.passwort = 1;
    if (knopf(app, l, {260, 385, 160, 40}, text(app, TextKennung::AccessCancel), GOLD)) a.passwort = 2;
}

}  // namespace

OberflaechenAktionen seite_zeichnen(App& app, Leinwand& l) {
    OberflaechenAktionen a;
    rechteck_fuellen(l, 0, 0, l.breite_i(), l.hoehe_i(), HINTERGRUND, 255);
    if (app.erststart) {
        app.seite = Seite::Erststart;
        erststart_seite(app, l, a);
        return a;
    }
    switch (app.seite) {
        case Seite::Erststart: app.seite = Seite::Start; break;
        case Seite::Start: start_seite(app, l, a); break;
        case Seite::Sitzung: sitzung_seite(app, l, a); break;
        default: break;
    }
    return a;
}

void neu_zeichnen(App& app) {
    if (!app.fenster || app.abgelegt) return;
    auto flaeche = app.fenster->flaeche_holen();
    if (!flaeche) {
        anzeige_stand_setzen(app, flaeche.fehler().text);
        return;
    }
    Leinwand leinwand(flaeche->pixel, flaeche->breite, flaeche->hoehe);
    OberflaechenAktionen aktionen = seite_zeichnen(app, leinwand);
    if (auto st = app.fenster->flaeche_zeigen(); !st) anzeige_stand_setzen(app, st.fehler().text);
    app.ganz_neu_zeichnen = false;
    app.letztes_zeichnen = std::chrono::steady_clock::now();
    aktion_ausfuehren(app, std::move(aktionen));
    app.oberflaeche.klick = 0;
}

}  // namespace vx
