#include "src/steuerung/zeichnen.h"

#include "host/menueleiste/statusmenue.h"
#include "src/kern/geraetename.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/seitenrahmen.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/statistik.h"
#include "src/steuerung/tastentap.h"
#include "src/steuerung/tastenwahl.h"
#include "src/steuerung/verbinden.h"
#include "src/verbindung/uhrabgleich.h"

namespace vx {

namespace {

class Appdienste final : public Seitendienste {
public:
    explicit Appdienste(App& app) : app_(app) {}

    const Einstellungen& einstellungen() override { return app_.einstellungen; }
    Sitzungsstand* sitzung() override { return app_.sitzung.get(); }
    Geraeteliste* geraeteliste() override { return app_.geraete.get(); }
    void bekannte_hosts_laden(Fensterstand&) override { vx::bekannte_hosts_laden(app_, false); }
    std::string geraetename() override { return geraetename_ermitteln(); }
    bool menueleiste_steht() override { return app_.menue_stand && vx::menueleiste_steht(); }
    int anmeldung_stand() override { return vx_anmeldung_stand(); }
    Ruhezustand ruhezustand() override {
        const bool an = app_.einstellungen.ruhezustand_verhindern;
        return {an, ruhezustand_hinweis(app_.ruhe, an, *app_.ui.sprache)};
    }
    Fensterwerte fensterwerte() override {
        const Anzeigestatistik& st = app_.statistik;
        Fensterwerte f;
        f.fps_verlauf.assign(st.bildraten.begin(), st.bildraten.end());
        f.latenz_verlauf.assign(st.ketten.begin(), st.ketten.end());
        f.anzeige_in_gebrauch = app_.anzeige_in_gebrauch;
        f.fps = st.bilder_je_s;
        f.anzeigestand = app_.anzeige_text.value_or(app_.anzeige_name);
        if (!st.bildraten.empty()) f.takt = st.takt;
        f.letzte_abweichung_us = st.letzte_abweichung_us;
        f.monitor_hz = st.bildwiederholrate;
        f.nicht_bereit = app_.redraw.uebersprungen;
        f.client_cpu = st.rechnerlast;
        f.anzeigezeit_ms = app_.redraw.anzeigezeit_ms.value_or(0.0f);
        f.hdr_aktiv = app_.anzeigeweg && app_.anzeigeweg->gl() && app_.anzeigeweg->gl()->hdr_aktiv;
        return f;
    }
    Tastenwerte tastenwerte() override {
        Tastenwerte t;
        t.systemtasten = app_.tastenwahl.systemtasten;
        t.strg_cmd_tauschen = app_.tastenwahl.strg_cmd_tauschen;
        t.gespeichert = tastenwahl_gespeichert(app_);
        t.tastaturtyp = app_.tastenwahl.tastaturtyp;
        t.tastaturtyp_hier = app_.tastaturtyp_hier;
        t.notausgang = app_.tastentap.kuerzel;
        t.notausgang_aufnahme = app_.notausgang_aufnahme;
        // The tap's last problem, also while the open menu keeps the keys
        // from being taken; else what the tap reports now.
        if (app_.ui.tastenstatus_seit)
            t.tapstatus = app_.ui.tastenstatus;
        else if (app_.tastentap.status_gezeigt)
            t.tapstatus = uint8_t(*app_.tastentap.status_gezeigt);
        return t;
    }
    std::optional<Stromwunsch> stromwunsch(const std::optional<Stromwunsch>& in_kraft) override {
        std::optional<Stromeinstellungen> host;
        if (in_kraft)
            host = Stromeinstellungen{in_kraft->mbit, in_kraft->fps, in_kraft->spielmodus, in_kraft->fest, in_kraft->ton,
                                      in_kraft->rate_auto};
        const auto s = stromwunsch_lesen(app_, host, std::chrono::steady_clock::now());
        if (!s) return std::nullopt;
        return Stromwunsch{s->datenrate_mbit, s->bildrate, s->spielmodus, s->feste_bildrate, s->ton, s->datenrate_auto};
    }
    BenchmarkPlan benchmark_wahl() override { return app_.benchmark_wahl; }
    std::optional<BenchmarkAnsicht> benchmark_ansicht() override { return benchmark_ansicht_bauen(app_); }
    std::optional<Hostrolle> hostrolle() override {
        if (!app_.freigabe) return std::nullopt;
        Hostrolle r;
        r.freigabe_laeuft = app_.freigabe->an && app_.freigabe->eingerichtet;
        if (const auto id = eigene_id(app_)) {
            r.id_bekannt = true;
            r.eigene_id = *id;
        }
        return r;
    }

private:
    App& app_;
};

// The interface's clock: whole 8-ms ticks since the application began.
uint64_t takt_seit_start(const App& app) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - app.gestartet);
    return uint64_t(ms.count()) / 8;
}

}  // namespace

std::unique_ptr<Seitendienste> seitendienste_fuer(App& app) { return std::make_unique<Appdienste>(app); }

namespace {

// Whether the interface has anything to show over the host's picture: on
// the session page with a picture and nothing else to say, it is skipped.
bool oberflaeche_noetig(App& app, bool bild_bekannt, bool lage) {
    if (app.ui.seite != Seite::Sitzung || !bild_bekannt) return true;
    return app.ui.menue_offen || app.ui.statistik_an || app.ui.esc_seit || app.ui.hdr_tafel_seit ||
           app.ui.maus_hinweis_seit || app.ui.kein_ton || tastenhinweis_offen(app, std::chrono::steady_clock::now()) ||
           lage;
}

// Takes the picture out of the display slot with what drawing it needs;
// the lock is let go before anything is drawn.
Redrawauftrag auftrag_nehmen(App& app, bool& lage) {
    Redrawauftrag a;
    std::lock_guard lock(app.sitzung->sperre);
    Sitzungsstand& s = *app.sitzung;
    a.bild = std::move(s.anzeige_bild);
    s.anzeige_bild.leeren();
    a.rueckgabe = &s.rgb_rueckgabe;
    if (const auto& b = s.strombeschreibung) {
        a.gefaltet = b->gefaltet == 1;
        if (b->hdr_marke != 2) {
            a.hdr = StromHdrWerte{b->weiss, b->mastering_max, b->max_cll};
            a.strom_hdr = StromHdr{b->hdr_marke, b->transfer,      b->primaer,       b->matrix,
                                   b->weiss,     b->mastering_max, b->mastering_min, b->max_cll};
        }
    }
    a.spielmodus = s.hostwerte_bekannt && s.hostwerte.spielmodus != 0;
    // The message box, the file-transfer notices and the switching hint are
    // drawn by the interface.
    const auto jetzt = std::chrono::steady_clock::now();
    lage = meldungsbox_text(s, *app.ui.sprache).has_value() || !juengste_eintraege(s.dateislots, jetzt).empty() ||
           umschalt_hinweis(s, jetzt).has_value();
    return a;
}

Bildrechteck als_bildrechteck(const std::optional<Rechteck>& r) {
    if (!r) return {};
    return {r->x, r->y, r->w, r->h};
}

// What the redraw left on screen, as the pages and the input routing read it.
void bildstand_uebernehmen(App& app) {
    const Redrawstand& r = app.redraw;
    const bool gl = app.anzeigeweg && app.anzeigeweg->art() == Anzeigeweg::Art::Gl;
    std::optional<std::pair<uint32_t, uint32_t>> groesse;
    if (gl)
        groesse = r.bildgroesse_bekannt;
    else if (r.letztes_cpu_bild)
        groesse = std::pair{r.letztes_cpu_bild->breite, r.letztes_cpu_bild->hoehe};
    app.ui.bild_gezeigt = gl && groesse.has_value();
    app.ui.prozessorbild = !gl && groesse.has_value();
    app.bild_groesse = groesse;
    if (!app.anzeigeweg) {
        app.anzeige = Anzeigeart::Keine;
        return;
    }
    const auto art = app.anzeigeweg->art();
    app.anzeige = art == Anzeigeweg::Art::Gl ? Anzeigeart::Gl
                  : art == Anzeigeweg::Art::Software ? Anzeigeart::Software
                                                     : Anzeigeart::Keine;
    if (art != Anzeigeweg::Art::Gl && app.anzeige_name != "Software") app.anzeige_name = "Software";
}

// What reached the screen feeds pacing: the redraw's lead into `vorlauf`,
// and (capture, on screen) pairs into the deviation of the period; the GL
// presenter reports its pairs when the frames are confirmed. The display
// time goes to the session too, where the benchmark adds it to the chain.
void takt_fuettern(App& app) {
    std::optional<Bildgezeigt> g = std::exchange(app.redraw.gezeigt, std::nullopt);
    std::vector<std::pair<uint64_t, uint64_t>> paare;
    if (app.anzeigeweg && app.anzeigeweg->gl()) paare = std::exchange(app.anzeigeweg->gl()->anzeigezeiten, {});
    const std::optional<float> anzeigezeit = app.redraw.anzeigezeit_ms;
    if (!g && paare.empty() && !anzeigezeit) return;
    std::lock_guard lock(app.sitzung->sperre);
    if (anzeigezeit) app.sitzung->anzeigezeit_ms = *anzeigezeit;
    Bildtakt& t = app.sitzung->bildtakt;
    if (g && g->freigabe) vorlauf_messen(t, *g->freigabe, g->jetzt);
    if (g && g->aufnahme) abweichung_melden(t, *g->aufnahme, g->jetzt);
    for (const auto& [aufnahme, bildschirm] : paare) abweichung_melden(t, aufnahme, bildschirm);
}

// Logged when the kind of picture handed to the display changes: straight
// from the decoder, or converted on the processor.
void bildart_melden(App& app, const AnzeigeBild& b) {
    if (b.leer()) return;
    const bool roh = std::holds_alternative<DecoderBild>(b.bild);
    if (app.decoderbilder == roh) return;
    app.decoderbilder = roh;
    protokoll_schreiben(0, roh ? "Anzeige: Decoderbilder ohne Wandlung" : "Anzeige: Bilder auf dem Prozessor gewandelt");
}

}  // namespace

void bild_vergessen(App& app) {
    app.redraw.bildgroesse_bekannt.reset();
    app.redraw.bildstempel.reset();
    app.redraw.letztes_cpu_bild.reset();
    app.ui.bild_gezeigt = false;
    app.ui.prozessorbild = false;
    app.bild_groesse.reset();
    app.letztes_bild.reset();
    app.ganz_neu_zeichnen = true;
}

void neu_zeichnen(App& app) {
    if (!app.fenster || app.abgelegt || !app.anzeigeweg) return;
    bool lage = false;
    Redrawauftrag a = auftrag_nehmen(app, lage);
    // A picture that arrives after the session page was left is not shown.
    if (app.ui.seite != Seite::Sitzung) app.sitzung->rgb_rueckgabe.abgeben(a.bild);
    bildart_melden(app, a.bild);
    const bool bild_bekannt = app.redraw.bildgroesse_bekannt || app.redraw.letztes_cpu_bild || !a.bild.leer();
    a.seite_sitzung = app.ui.seite == Seite::Sitzung;
    a.pixelgenau = app.pixelgenau;
    a.oberflaeche_noetig = oberflaeche_noetig(app, bild_bekannt, lage);
    if (app.ganz_neu_zeichnen) app.redraw.ganz_zeichnen = true;

    std::optional<OberflaechenAktionen> aktionen;
    if (a.oberflaeche_noetig) {
        a.oberflaeche_zeichnen = [&](std::span<uint32_t> pixel, uint32_t w, uint32_t h) -> std::optional<Bildrechteck> {
            Leinwand leinwand(pixel, w, h);
            app.ui.oberflaeche.takt = takt_seit_start(app);
            Appdienste dienste(app);
            aktionen = oberflaeche_zeichnen(app.ui, dienste, leinwand, leinwand.breite_i(), leinwand.hoehe_i());
            if (!leinwand.geaendert()) return std::nullopt;
            return als_bildrechteck(leinwand.geaendert());
        };
    }
    const auto protokoll = [](const std::string& zeile) { protokoll_schreiben(0, zeile); };
    vx::neu_zeichnen(*app.anzeigeweg, app.redraw, a, protokoll, &jetzt_us);
    takt_fuettern(app);
    anzeige_statistik(app);
    if (app.redraw.anzeigestand && app.anzeige_text != app.redraw.anzeigestand)
        app.anzeige_text = app.redraw.anzeigestand;
    bildstand_uebernehmen(app);
    // A fallback or a lost card during the redraw ends unconverted pictures.
    gpu_anzeige_abgleichen(app);
    const bool rueckfall = app.redraw.rueckfall.has_value();
    rueckfall_melden(app);
    app.ganz_neu_zeichnen = rueckfall;
    app.letztes_zeichnen = std::chrono::steady_clock::now();
    if (aktionen && !app.redraw.aktionen_verworfen) {
        aktion_ausfuehren(app, std::move(*aktionen));
        app.ui.oberflaeche.klick = 0;
    }
}

}  // namespace vx
