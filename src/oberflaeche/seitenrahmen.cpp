#include "src/oberflaeche/seitenrahmen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/verbindungsstatus.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

int64_t ganze_sekunden(Zeitpunkt seit, Zeitpunkt jetzt) {
    return jetzt <= seit ? 0 : duration_cast<seconds>(jetzt - seit).count();
}

// The session's status text: its status key's text, else its message.
std::optional<std::string> statustext(const Sitzungsstand& s, const Sprache& sprache) {
    if (s.lagekennung) return std::string(text_nachschlagen(sprache, *s.lagekennung));
    if (s.hinweis) return text_einsetzen(*s.hinweis, sprache);
    return std::nullopt;
}

AutostartStand anmeldung_abbilden(int antwort) {
    switch (antwort) {
        case 0: return AutostartStand::NichtInProgramme;
        case 2: return AutostartStand::An;
        case 3: return AutostartStand::FreigabeNoetig;
        default: return AutostartStand::Aus;
    }
}

AutostartStand anmeldung_gecacht(Fensterstand& app, Seitendienste& d, Zeitpunkt jetzt) {
    if (!app.anmeldung_gefragt || jetzt < *app.anmeldung_gefragt || jetzt - *app.anmeldung_gefragt >= milliseconds(500)) {
        app.anmeldung = anmeldung_abbilden(d.anmeldung_stand());
        app.anmeldung_gefragt = jetzt;
    }
    return app.anmeldung;
}

std::optional<StartAktion> startseite(Fensterstand& app, Seitendienste& d, Leinwand& l, Zeitpunkt jetzt) {
    const Sprache& sprache = *app.sprache;
    d.bekannte_hosts_laden(app);
    std::vector<GefundenesGeraet> gefunden;
    if (Geraeteliste* g = d.geraeteliste()) {
        std::lock_guard sperre(g->sperre);
        gefunden = geraeteliste_sammeln(*g, jetzt);
    }
    const std::vector<HostlistenEintrag> zeilen = hostliste_bauen(gefunden, app.bekannte_hosts);
    std::optional<std::string> status;
    if (Sitzungsstand* s = d.sitzung()) {
        std::lock_guard sperre(s->sperre);
        status = statustext(*s, sprache);
    }
    const StartHinweis hinweis = start_hinweis(app.hinweis, sprache, jetzt);
    std::optional<EigenesGeraet> eigenes;
    if (const auto rolle = d.hostrolle()) {
        const Ruhezustand ruhe = d.ruhezustand();
        eigenes = EigenesGeraet{rolle->id_bekannt ? 1u : 0u,
                                rolle->eigene_id,
                                d.geraetename(),
                                ruhe.hinweis,
                                uint8_t(d.einstellungen().freigabe && rolle->freigabe_laeuft),
                                uint8_t(ruhe.an),
                                anmeldung_gecacht(app, d, jetzt)};
    }
    const TextKennung schliessen =
        d.einstellungen().tray && d.menueleiste_steht() ? TextKennung::CloseWindow : TextKennung::Quit;
    app.listen_versatz = std::min<uint64_t>(app.listen_versatz, zeilen.size() > 4 ? zeilen.size() - 4 : 0);
    return startseite_zeichnen(app.oberflaeche, l, sprache, zeilen, app.listen_versatz, app.adresse, status, hinweis,
                               app.sprachliste_offen ? 1 : 0, eigenes ? &*eigenes : nullptr, schliessen);
}

// Connection status panel, and the password dialog over it while the host
// asks for access.
void sitzung_ohne_bild(Fensterstand& app, Seitendienste& d, Leinwand& l, Zeitpunkt jetzt, OberflaechenAktionen& a) {
    Oberflaeche& o = app.oberflaeche;
    StatusAngaben angaben;
    std::optional<Zugangsfrage> frage;
    if (Sitzungsstand* s = d.sitzung()) {
        std::lock_guard sperre(s->sperre);
        angaben.meldung = statustext(*s, *app.sprache);
        angaben.vergleichscode = s->vergleichscode_text;
        angaben.verbunden = s->codec_bekannt;
        frage = s->zugangsfrage;
    }
    const Position zeiger{o.zeiger_x, o.zeiger_y};
    const uint8_t klick = o.klick;
    if (frage) {
        o.zeiger_x = o.zeiger_y = -10000;
        o.klick = 0;
    }
    a.trennen = verbindungsstatus_zeichnen(o, l, *app.sprache, zieltext(*app.sprache, app.ziel_id, app.adresse), angaben);
    o.zeiger_x = zeiger.x;
    o.zeiger_y = zeiger.y;
    o.klick = klick;
    if (!frage) return;
    // A new attempt starts with an empty field.
    if (app.gemerkter_versuch && *app.gemerkter_versuch != frage->fehlversuche) {
        app.passwort.clear();
        app.schreibmarke = 0;
    }
    app.gemerkter_versuch = frage->fehlversuche;
    a.dialog = passwortdialog_zeichnen(o, l, *app.sprache, *frage, app.passwort, app.schreibmarke, app.passwort_zeigen,
                                       jetzt);
}

void hinweis_tafel(Oberflaeche& o, Leinwand& l, int32_t w, int32_t y, std::string_view text, uint32_t farbe,
                   uint32_t textfarbe, bool zentriert_zeichnen, int32_t grundlinie) {
    const int32_t tb = textbreite(o, text, 12, 2);
    const int32_t wp = std::min(std::max(tb + 60, 220), w - 40);
    tafel_zeichnen(l, w / 2 - wp / 2, y, wp, 44, farbe);
    if (zentriert_zeichnen)
        text_zentriert_zeichnen(o, l, w / 2, grundlinie, text);
    else
        text_zeichnen(o, l, w / 2 - tb / 2, grundlinie, text, 12, textfarbe, 2);
}

void hinweise_der_sitzung(Fensterstand& app, Seitendienste& d, Leinwand& l, int32_t w, int32_t h, Zeitpunkt jetzt) {
    Oberflaeche& o = app.oberflaeche;
    const auto txt = [&](TextKennung k) { return text_nachschlagen(*app.sprache, k); };
    if (app.maus_hinweis_seit) {
        if (app.maus_gefangen && innerhalb(*app.maus_hinweis_seit, jetzt, 2))
            hinweis_tafel(o, l, w, 40, txt(TextKennung::MouseCapturedHint), FARBE_AKZENT, FARBE_HELL, true, 67);
        else
            app.maus_hinweis_seit.reset();
    }
    if (app.kein_ton)
        hinweis_tafel(o, l, w, 96, txt(TextKennung::HostNoAudioDevice), FARBE_BERNSTEIN, FARBE_HELL, false, 123);
    if (app.tastenstatus_seit && ganze_sekunden(*app.tastenstatus_seit, jetzt) < 8) {
        const std::string_view text =
            txt(app.tastenstatus == 2 ? TextKennung::KeysNoPermission : TextKennung::KeysSecureInput);
        const auto zeilen = zeilen_umbrechen(o, text, std::clamp(w - 120, 200, 640), 12);
        const int32_t wp = textbreite_12(o, zeilen).value_or(0) + 60;
        tafel_zeichnen(l, w / 2 - wp / 2, 152, wp, 18 * int32_t(zeilen.size()) + 28, FARBE_BERNSTEIN);
        for (size_t i = 0; i < zeilen.size(); ++i)
            text_zeichnen(o, l, w / 2 - textbreite(o, zeilen[i], 12, 2) / 2, 177 + 18 * int32_t(i), zeilen[i], 12,
                          FARBE_HELL, 2);
    }
    if (const auto schalten = d.umschalt_hinweis(jetzt))
        hinweis_tafel(o, l, w, h - 110, txt(*schalten), FARBE_BERNSTEIN, FARBE_BERNSTEIN, false, h - 83);
    if (app.esc_seit && !app.esc_erledigt && jetzt >= *app.esc_seit && jetzt - *app.esc_seit >= milliseconds(400)) {
        const double t = std::chrono::duration<double>(jetzt - *app.esc_seit).count();
        tafel_zeichnen(l, w / 2 - 170, h - 110, 340, 58, FARBE_AKZENT);
        text_zentriert_zeichnen(o, l, w / 2, h - 86, txt(TextKennung::HoldEscHint));
        rechteck_fuellen(l, w / 2 - 150, h - 72, 300, 5, FARBE_GEDAEMPFT, 120);
        const int32_t p = std::max(1, int32_t(std::min(t * 0.5, 1.0) * 300));
        rechteck_fuellen(l, w / 2 - 150, h - 72, p, 5, FARBE_AKZENT, 240);
    }
}

void sitzung_mit_bild(Fensterstand& app, Seitendienste& d, Leinwand& l, int32_t w, int32_t h, Zeitpunkt jetzt,
                      OberflaechenAktionen& a) {
    Oberflaeche& o = app.oberflaeche;
    if (Sitzungsstand* s = d.sitzung()) {
        // The box is small; drawing it under the lock saves copying the text.
        std::lock_guard sperre(s->sperre);
        if (s->lagekennung) meldung_zeichnen(o, l, w, text_nachschlagen(*app.sprache, *s->lagekennung));
    }
    if (app.statistik_an) d.statistik(app, l);
    const std::vector<Hinweistext> hinweise = d.juengste_hinweise(*app.sprache, jetzt);
    if (!hinweise.empty()) hinweise_zeichnen(o, l, w, h, hinweise);
    if (app.hdr_tafel_seit) {
        const int64_t t = jetzt <= *app.hdr_tafel_seit ? 0 : duration_cast<milliseconds>(jetzt - *app.hdr_tafel_seit).count();
        if (const auto deckkraft = hdr_deckkraft(t))
            d.hdr_tafel(app, l, w, *deckkraft);
        else
            app.hdr_tafel_seit.reset();
    }
    if (app.menue_offen) {
        a.menue = d.sitzungsmenue(app, l);
        if (o.listenbereich) {
            const uint64_t m = o.listenzeilen_gesamt > o.listenzeilen_sichtbar
                                   ? o.listenzeilen_gesamt - o.listenzeilen_sichtbar
                                   : 0;
            app.listen_versatz = std::min(app.listen_versatz, m);
        }
        return;
    }
    hinweise_der_sitzung(app, d, l, w, h, jetzt);
}

}  // namespace

bool innerhalb(Zeitpunkt seit, Zeitpunkt jetzt, int64_t n) { return ganze_sekunden(seit, jetzt) <= n; }

std::optional<uint32_t> hdr_deckkraft(int64_t t) {
    const auto rampe = [](double s) { return uint32_t(std::lround(s * s * (3 - 2 * s) * 255)); };
    if (t < 250) return rampe(double(std::max<int64_t>(t, 0)) / 250.0);
    if (t < 2200) return 255u;
    if (t < 3000) return rampe(double(3000 - t) / 800.0);
    return std::nullopt;
}

std::string zieltext(const Sprache& sprache, std::optional<uint32_t> ziel_id, std::string_view adresse) {
    if (!ziel_id) return std::string(adresse);
    const std::string id = geraete_id_text(*ziel_id);
    const Platzhalterpaar paar{"{i}", id};
    return platzhalter_ersetzen(text_nachschlagen(sprache, TextKennung::StartId), {&paar, 1});
}

StartHinweis start_hinweis(const std::optional<AppHinweis>& hinweis, const Sprache& sprache, Zeitpunkt jetzt) {
    if (!hinweis || !innerhalb(hinweis->seit, jetzt, 5)) return {};
    const TextKennung k = hinweis->meldung.kennung;
    const bool bernstein = k == TextKennung::AutostartFailed || k == TextKennung::DesktopShortcutFailed;
    return {text_einsetzen(hinweis->meldung, sprache), bernstein ? FARBE_BERNSTEIN : FARBE_AKZENT};
}

uint8_t Seitendienste::updates_seite(Fensterstand& f, Leinwand& l) {
    hintergrund_zeichnen(l, f.oberflaeche.takt);
    return 0;
}

VorAnmeldungAktion Seitendienste::vor_anmeldung_seite(Fensterstand& f, Leinwand& l) {
    hintergrund_zeichnen(l, f.oberflaeche.takt);
    return {};
}

OberflaechenAktionen oberflaeche_zeichnen(Fensterstand& app, Seitendienste& dienste, Leinwand& l, int32_t w,
                                          int32_t h) {
    OberflaechenAktionen a;
    const Zeitpunkt jetzt = dienste.jetzt();
    if (app.erststart_stand) {
        app.seite = Seite::Erststart;
        a.erststart = erststart_zeichnen(app.oberflaeche, l, *app.sprache, *app.erststart_stand);
        return a;
    }
    switch (app.seite) {
        case Seite::VorAnmeldung: a.vor_anmeldung = dienste.vor_anmeldung_seite(app, l); break;
        case Seite::Updates: a.updates = dienste.updates_seite(app, l); break;
        case Seite::Erststart: app.seite = Seite::Start; break;
        case Seite::Start: a.startseite = startseite(app, dienste, l, jetzt); break;
        case Seite::Sitzung:
            if (app.prozessorbild || app.bild_gezeigt)
                sitzung_mit_bild(app, dienste, l, w, h, jetzt, a);
            else
                sitzung_ohne_bild(app, dienste, l, jetzt, a);
            break;
    }
    return a;
}

}  // namespace vx
