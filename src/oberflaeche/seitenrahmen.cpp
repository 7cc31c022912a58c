/*
 * Draws one frame of the window: chooses the page, gathers what it shows and returns the user's
 * actions. oberflaeche_zeichnen takes the time once and passes it down; the session page then
 * splits by whether there is a picture. Session and device data are read under their own locks,
 * mostly copied into plain values and drawn after the lock is released. Drawing also writes back
 * to the window state: expired notice times are cleared, scroll offsets clamped and the password
 * field emptied after a failed attempt.
 */
#include "src/oberflaeche/seitenrahmen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "draht/draht.h"
#include "src/oberflaeche/effekte.h"
#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/statistiktafel.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "src/oberflaeche/verbindungsstatus.h"
#include "src/verbindung/decoderplatz.h"
#include "src/oberflaeche/widgets.h"

namespace vx {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

int64_t ganze_sekunden(Zeitpunkt seit, Zeitpunkt jetzt) {
    // Fractions are cut off, and a start that lies ahead of `jetzt` counts as 0 seconds rather
    // than a negative time.
    return jetzt <= seit ? 0 : duration_cast<seconds>(jetzt - seit).count();
}

// The session's status text: its status key's text, else its message.
std::optional<std::string> statustext(const Sitzungsstand& s, const Sprache& sprache) {
    // The status key wins over the message when both are present.
    if (s.lagekennung) return std::string(text_nachschlagen(sprache, *s.lagekennung));
    if (s.hinweis) return text_einsetzen(*s.hinweis, sprache);
    return std::nullopt;
}

// A codec change the user asked for, until the new stream's description
// arrives and for at most 4 whole seconds; the caller holds the session lock.
bool codecwechsel_laeuft(const Sitzungsstand& s, Zeitpunkt jetzt) {
    return s.codecwechsel_seit && innerhalb(*s.codecwechsel_seit, jetzt, 4);
}

AutostartStand anmeldung_abbilden(int antwort) {
    switch (antwort) {
        // Answer 1 and unknown answers fall through to Aus.
        case 0: return AutostartStand::NichtInProgramme;
        case 2: return AutostartStand::An;
        case 3: return AutostartStand::FreigabeNoetig;
        default: return AutostartStand::Aus;
    }
}

AutostartStand anmeldung_gecacht(Fensterstand& app, Seitendienste& d, Zeitpunkt jetzt) {
    // An answer is reused for 500 ms, so drawing every frame does not query every frame. A stamp
    // ahead of `jetzt` also forces a new query, otherwise the old answer would stay until the
    // clock caught up.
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
    // The list's lock covers the gathering alone; it is released before the session lock is taken
    // below, so the two are not held together here.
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
    // Stays absent without a host role, and the page then gets a null pointer. The sharing flag
    // needs both the setting and sharing actually running.
    std::optional<EigenesGeraet> eigenes;
    if (const auto rolle = d.hostrolle()) {
        const Ruhezustand ruhe = d.ruhezustand();
        // Filled by position, so these values must follow the member order of EigenesGeraet.
        eigenes = EigenesGeraet{rolle->id_bekannt ? 1u : 0u,
                                rolle->eigene_id,
                                d.geraetename(),
                                ruhe.hinweis,
                                uint8_t(d.einstellungen().freigabe && rolle->freigabe_laeuft),
                                uint8_t(ruhe.an),
                                anmeldung_gecacht(app, d, jetzt)};
    }
    // CloseWindow needs both the setting and a menu bar item that is really there; with either
    // missing the label is Quit.
    const TextKennung schliessen =
        d.einstellungen().tray && d.menueleiste_steht() ? TextKennung::CloseWindow : TextKennung::Quit;
    // Ten rows allow an offset up to 6, four or fewer only 0. The size test comes first because
    // the unsigned subtraction would wrap. The result is written back, so a list that shrinks does
    // not leave the offset beyond its end.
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
    // Everything both drawings need is copied here, so neither runs under the session lock.
    if (Sitzungsstand* s = d.sitzung()) {
        std::lock_guard sperre(s->sperre);
        angaben.meldung = statustext(*s, *app.sprache);
        angaben.vergleichscode = s->vergleichscode_text;
        angaben.verbunden = s->codec_bekannt;
        frage = s->zugangsfrage;
    }
    const Position zeiger{o.zeiger_x, o.zeiger_y};
    const uint8_t klick = o.klick;
    // The dialog covers the panel, so the panel is drawn with the pointer far outside and without
    // a click; otherwise one click could reach both layers.
    if (frage) {
        o.zeiger_x = o.zeiger_y = -10000;
        o.klick = 0;
    }
    a.trennen = verbindungsstatus_zeichnen(o, l, *app.sprache, zieltext(*app.sprache, app.ziel_id, app.adresse), angaben);
    // Restored before the dialog is drawn, which needs the real pointer and click.
    o.zeiger_x = zeiger.x;
    o.zeiger_y = zeiger.y;
    o.klick = klick;
    if (!frage) return;
    // A new attempt starts with an empty field.
    if (app.gemerkter_versuch && *app.gemerkter_versuch != frage->fehlversuche) {
        app.passwort.clear();
        app.schreibmarke = 0;
    }
    // Stored only after the comparison above; stored earlier, the count would never differ and the
    // field would keep the wrong password. The first question has nothing to compare with and
    // leaves the field as it is.
    app.gemerkter_versuch = frage->fehlversuche;
    a.dialog = passwortdialog_zeichnen(o, l, *app.sprache, *frage, app.passwort, app.schreibmarke, app.passwort_zeigen,
                                       jetzt);
}

void hinweis_tafel(Oberflaeche& o, Leinwand& l, int32_t w, int32_t y, std::string_view text, uint32_t farbe,
                   uint32_t textfarbe, bool zentriert_zeichnen, int32_t grundlinie) {
    const int32_t tb = textbreite(o, text, 12, 2);
    // 30 pixels of margin on each side of the text and at least 220 in all, but the window limit
    // is applied last and wins: a text of 300 gives 360, while a window of 200 allows only 160.
    const int32_t wp = std::min(std::max(tb + 60, 220), w - 40);
    tafel_zeichnen(l, w / 2 - wp / 2, y, wp, 44, farbe);
    // The centred call takes neither size nor colour, so `textfarbe` matters in the other branch
    // alone.
    if (zentriert_zeichnen)
        text_zentriert_zeichnen(o, l, w / 2, grundlinie, text);
    else
        text_zeichnen(o, l, w / 2 - tb / 2, grundlinie, text, 12, textfarbe, 2);
}

void hinweise_der_sitzung(Fensterstand& app, Seitendienste& d, Leinwand& l, int32_t w, int32_t h, Zeitpunkt jetzt) {
    Oberflaeche& o = app.oberflaeche;
    const auto txt = [&](TextKennung k) { return text_nachschlagen(*app.sprache, k); };
    // The notices at the top sit at fixed heights 40, 96 and 152. Boards are 44 high, which leaves
    // 12 pixels between them, so all three can show at once without any having to know about the
    // others.
    if (app.maus_hinweis_seit) {
        // Losing the mouse capture ends the hint just as the time limit does. The stamp is cleared
        // either way, so the hint returns only when a new one is set.
        if (app.maus_gefangen && innerhalb(*app.maus_hinweis_seit, jetzt, 2))
            hinweis_tafel(o, l, w, 40, txt(TextKennung::MouseCapturedHint), FARBE_AKZENT, FARBE_HELL, true, 67);
        else
            app.maus_hinweis_seit.reset();
    }
    if (app.kein_ton)
        hinweis_tafel(o, l, w, 96, txt(TextKennung::HostNoAudioDevice), FARBE_BERNSTEIN, FARBE_HELL, false, 123);
    // Unlike the mouse hint, this one leaves its stamp in place when the time is over.
    if (app.tastenstatus_seit && ganze_sekunden(*app.tastenstatus_seit, jetzt) < 8) {
        // Status 2 selects the permission text; every other value gives the one about secure
        // input.
        const std::string_view text =
            txt(app.tastenstatus == 2 ? TextKennung::KeysNoPermission : TextKennung::KeysSecureInput);
        // The text wraps at the window width less 120, held between 200 and 640: a window of 500
        // wraps at 380.
        const auto zeilen = zeilen_umbrechen(o, text, std::clamp(w - 120, 200, 640), 12);
        const int32_t wp = textbreite_12(o, zeilen).value_or(0) + 60;
        // The board grows by 18 per line: two lines make it 64 high, with baselines at 177 and
        // 195.
        tafel_zeichnen(l, w / 2 - wp / 2, 152, wp, 18 * int32_t(zeilen.size()) + 28, FARBE_BERNSTEIN);
        for (size_t i = 0; i < zeilen.size(); ++i)
            text_zeichnen(o, l, w / 2 - textbreite(o, zeilen[i], 12, 2) / 2, 177 + 18 * int32_t(i), zeilen[i], 12,
                          FARBE_HELL, 2);
    }
    std::optional<TextKennung> schalten;
    // Only the text key is fetched under the lock; the board is drawn after its release.
    if (Sitzungsstand* s = d.sitzung()) {
        std::lock_guard sperre(s->sperre);
        schalten = umschalt_hinweis(*s, jetzt);
    }
    if (schalten)
        hinweis_tafel(o, l, w, h - 110, txt(*schalten), FARBE_BERNSTEIN, FARBE_BERNSTEIN, false, h - 83);
    // A short press shows nothing; the board appears once the key has been down for 400 ms. It
    // starts at the same height as the switching notice and is drawn later, so it covers that one.
    if (app.esc_seit && !app.esc_erledigt && jetzt >= *app.esc_seit && jetzt - *app.esc_seit >= milliseconds(400)) {
        const double t = std::chrono::duration<double>(jetzt - *app.esc_seit).count();
        tafel_zeichnen(l, w / 2 - 170, h - 110, 340, 58, FARBE_AKZENT);
        text_zentriert_zeichnen(o, l, w / 2, h - 86, txt(TextKennung::HoldEscHint));
        rechteck_fuellen(l, w / 2 - 150, h - 72, 300, 5, FARBE_GEDAEMPFT, 120);
        // The bar is full after two seconds: at 1 s it is 0.5 * 300 = 150 pixels wide, and from 2
        // s on it stays at 300. The maximum keeps the width at 1 or more.
        const int32_t p = std::max(1, int32_t(std::min(t * 0.5, 1.0) * 300));
        rechteck_fuellen(l, w / 2 - 150, h - 72, p, 5, FARBE_AKZENT, 240);
    }
}

// The running stream as the menu reads it.
std::optional<Sitzungsmenuestrom> menuestrom(const std::optional<Strombeschreibung>& b) {
    if (!b) return std::nullopt;
    // Filled by position. Any folding value other than 1 is passed on as 0.
    return Sitzungsmenuestrom{b->breite, b->hoehe, b->bildrate, b->codec, b->voll444,
                              b->zehn_bit, uint8_t(b->gefaltet == 1 ? 1 : 0)};
}

// The computers of the Computers tab, the connected one marked.
std::vector<std::pair<HostlistenEintrag, uint8_t>> menue_hosts(Fensterstand& app, Seitendienste& d, Zeitpunkt jetzt,
                                                               std::optional<uint32_t> verbundene_id) {
    d.bekannte_hosts_laden(app);
    std::vector<GefundenesGeraet> gefunden;
    if (Geraeteliste* g = d.geraeteliste()) {
        std::lock_guard sperre(g->sperre);
        gefunden = geraeteliste_sammeln(*g, jetzt);
    }
    // The ID travels as a flag and a value, so an absent ID stays distinct from an ID of 0.
    return hostliste_markieren(hostliste_bauen(gefunden, app.bekannte_hosts), app.adresse, verbundene_id.has_value(),
                               verbundene_id.value_or(0));
}

// The Picture tab's values; the caller holds the session lock.
void bildwerte_lesen(const Sitzungsstand& s, const Fensterwerte& fenster, const Sprache& sprache, Zeitpunkt jetzt,
                     SitzungsmenueWerte& w) {
    for (const KandidatEintrag& k : s.kandidaten) {
        // Folded candidates only from a host that can fold on its card.
        if (k.gefaltet && !s.faehigkeiten.gpu_444) continue;
        // Appends, so `w` must arrive with an empty list; menue_sammeln builds a fresh one for
        // each call.
        w.codecliste.push_back({k.name, k.gefaltet, uint8_t(k.nutzbar ? 1 : 0), k.nativ444, uint8_t(k.zehn_bit ? 1 : 0),
                                k.index, k.merker});
    }
    w.codec_wechsel = codecwechsel_laeuft(s, jetzt) ? 1 : 0;
    // The candidate number means something only once the codec is known; until then strom_kandidat
    // gets none and has to go by the stream description and the list.
    const auto gemeldet = s.codec_bekannt ? std::optional<uint8_t>(s.kandidat_nr) : std::nullopt;
    const auto kandidat = strom_kandidat(gemeldet, s.strombeschreibung, s.kandidaten);
    w.codec_grund = codecwahl_text(sprache, s.codecwahl, kandidat.has_value(), kandidat.value_or(0), s.codecwahl.encoderart);
    // Any value other than 1 counts as automatic.
    w.codec_manuell = s.gesendeter_codecwunsch.manuell == 1 ? 1 : 0;
    w.codec_kandidat = s.gesendeter_codecwunsch.kandidat;
    w.codec_festgelegt = w.codec_manuell;
    w.bildschirme = s.bildschirme;
    w.wunsch_kennung = s.bildschirmwunsch_kennung;
    w.wunsch_name = s.bildschirmwunsch_name;
    // The choice needs a host that supports it and at least one screen reported.
    w.bildschirme_zeigen = s.faehigkeiten.bildschirmwahl && !s.bildschirme.empty();
    w.bildschirmwechsel = bildschirmwechsel_laeuft(s, jetzt);
    w.aufloesung_zeigen = s.faehigkeiten.aufloesung;
    w.aufloesung = s.aufloesungsbericht;
    // Without a report the rate fields keep their initial values.
    if (s.datenrate) {
        w.rate_bekannt = 1;
        w.rate_kbit = s.datenrate->rate;
        w.rate_modus = s.datenrate->modus;
        w.rate_lage = s.datenrate->lage;
    }
    // Set only when the host's values ask for the automatic rate and its abilities have arrived
    // without it. Before they arrive, an unset ability says nothing about the host, so the notice
    // has to wait.
    w.host_ohne_datenrate = s.hostwerte_bekannt && s.hostwerte.datenrate_auto && s.faehigkeiten_bekannt &&
                            !s.faehigkeiten.datenrate_auto;
    w.host_ohne_ton = s.host_ohne_ton;
    const HdrLage hdr = hdr_lage(s.strombeschreibung, fenster.hdr_aktiv);
    w.hdr_lage = hdr.zustand;
    w.hdr_grund = hdr.grund;
    // The session stores the "off" forms and the menu the "on" forms, hence the negation here and
    // for the resolution below.
    w.hdr_an = !s.hdr_aus;
    w.hdr_wie_host = s.helligkeit_wie_host;
    w.aufloesung_an = !s.aufloesung_nicht_anpassen;
}

// The Shortcuts tab's host values; the caller holds the session lock. The
// swap and the keyboard type are offered for a Windows host only, the type
// only when that host takes both the lock command and Ctrl+Alt+Del.
void tastenwerte_lesen(const Sitzungsstand& s, const Tastenwerte& t, SitzungsmenueWerte& w) {
    // A host system other than 1 or 2 is treated as neither Mac nor Windows.
    const bool windows = s.hostsystem == 2;
    w.host_mac = s.hostsystem == 1;
    w.sperren_windows = windows && s.faehigkeiten.tastenleitung;
    w.strg_alt_entf = s.faehigkeiten.strg_alt_entf;
    w.bildschirmfoto = s.faehigkeiten.drucktaste;
    w.systemtasten = t.systemtasten;
    // 2 marks the swap as not offered; for a Windows host the setting itself is passed on.
    w.strg_cmd = windows ? uint8_t(t.strg_cmd_tauschen) : 2;
    if (w.sperren_windows && w.strg_alt_entf)
        w.tastatur = tastaturtyp_lesen(t.tastaturtyp, t.tastaturfrage, t.tastaturtyp_hier);
}

// Collects the menu's whole input in three steps: window values, settings and keys without a lock,
// then the session's part under its lock, then the calls that must not run while that lock is
// held. The menu can afterwards be drawn from `e` alone.
Sitzungsmenueeingaben menue_sammeln(Fensterstand& app, Seitendienste& d, Zeitpunkt jetzt) {
    const Fensterwerte fenster = d.fensterwerte();
    const Einstellungen& einst = d.einstellungen();
    Sitzungsmenueeingaben e;
    e.reiter = app.menue_reiter;
    e.jetzt = jetzt;
    e.bildrate = fenster.fps;
    e.fps_verlauf = fenster.fps_verlauf;
    e.latenz_verlauf = fenster.latenz_verlauf;
    e.adresse = zieltext(*app.sprache, app.ziel_id, app.adresse);
    SitzungsmenueWerte& w = e.werte;
    w.vollbild = einst.vollbild;
    w.pixelgenau = einst.pixelgenau;
    w.statistik_an = app.statistik_an;
    w.nerd = einst.nerd;
    // Filled by position; a switch inserted in the middle would shift all those after it.
    w.stat = {einst.stat_fps,       einst.stat_latenz, einst.stat_teile, einst.stat_aufloesung,
              einst.stat_codec,     einst.stat_verworfen, einst.stat_code, einst.stat_datenrate};
    w.anzeigewahl = uint8_t(einst.anzeige);
    w.anzeige_in_gebrauch = fenster.anzeige_in_gebrauch;
    w.decoderwahl = uint8_t(einst.decoder);
    w.anzeigestand = fenster.anzeigestand;
    w.versatz = app.listen_versatz;
    // Starts with the ID that was dialled, which is absent for a connection by address.
    std::optional<uint32_t> verbundene_id = app.ziel_id;
    const Tastenwerte tasten = d.tastenwerte();
    e.hinweis_an = tasten.gespeichert ? 1 : 0;
    std::optional<Stromwunsch> in_kraft;
    if (Sitzungsstand* s = d.sitzung()) {
        std::lock_guard sperre(s->sperre);
        // Without a clock comparison the latency stays marked as absent. The display time is the
        // one part taken from the window, not from the session.
        if (s->uhrabgleich) {
            e.latenz.vorhanden = true;
            e.latenz.latenz = s->uhrabgleich->gesamt_ms;
            e.latenz.streuung = s->uhrabgleich->streuung_ms;
            e.latenz.encoderzeit = s->uhrabgleich->kodieren_ms;
            e.latenz.leitungszeit = s->uhrabgleich->netz_ms;
            e.latenz.decoderzeit = s->uhrabgleich->client_ms;
            e.latenz.anzeigezeit = fenster.anzeigezeit_ms;
        }
        e.strom = menuestrom(s->strombeschreibung);
        // Stays absent until the host's values are known, so stromwunsch can tell "nothing in
        // force yet" from real values.
        if (s->hostwerte_bekannt)
            in_kraft = Stromwunsch{s->hostwerte.datenrate_mbit, s->hostwerte.bildrate, s->hostwerte.spielmodus,
                                      s->hostwerte.feste_bildrate, s->hostwerte.ton, s->hostwerte.datenrate_auto};
        e.vergleichscode = s->vergleichscode_text;
        e.fingerabdruck = s->fingerabdruck;
        // 0 leaves the decoder field untouched; any other value that is not the software constant
        // counts as hardware.
        if (s->decoder_art != 0)
            w.decoder = s->decoder_art == DECODERART_SOFTWARE ? DecoderArt::Software : DecoderArt::Hardware;
        if (s->bildrate_begrenzt) {
            w.bildrate_angepasst = 1;
            w.angepasste_bildrate = *s->bildrate_begrenzt;
        }
        // An ID computed from the host's key replaces the dialled one, so a computer reached by
        // address can be marked in the list as well.
        if (s->kanalbindung) verbundene_id = draht::geraete_id_berechnen(s->kanalbindung->hostschluessel);
        bildwerte_lesen(*s, fenster, *app.sprache, jetzt, w);
        tastenwerte_lesen(*s, tasten, w);
    }
    // Outside the session lock: the input channel's lock comes first.
    e.hostwerte = d.stromwunsch(in_kraft);
    // One number holds both parts: the low 16 bits and the four bits above them. 0x50035 splits
    // into 5 and 0x35; the shift binds tighter than the mask, so it needs no parentheses.
    w.notausgang_anzeige = tastenkombination_text(tasten.notausgang >> 16 & 0xF, uint16_t(tasten.notausgang & 0xFFFF),
                                                  false, app.sprache->code == "de");
    w.notausgang_aufnahme = tasten.notausgang_aufnahme;
    w.tastenhinweis = tasten.tapstatus;
    // Tabs 5 and 4 are the only ones to pay for their data. menue_hosts takes the device list's
    // lock, which happens here after the session lock is gone.
    if (e.reiter == 5) w.hosts = menue_hosts(app, d, jetzt, verbundene_id);
    if (e.reiter == 4) {
        w.benchmark_wahl = d.benchmark_wahl();
        w.benchmark = d.benchmark_ansicht();
        w.benchmark_versatz = app.text_versatz;
    }
    return e;
}

// The recent file-transfer reports as notice texts, made under the lock.
std::vector<Hinweistext> dateihinweise(Seitendienste& d, const Sprache& sprache, Zeitpunkt jetzt) {
    std::vector<Hinweistext> aus;
    Sitzungsstand* s = d.sitzung();
    // Without a session there is nothing to lock, and the caller draws no notices for an empty
    // list.
    if (!s) return aus;
    std::lock_guard sperre(s->sperre);
    for (const Dateislot& e : juengste_eintraege(s->dateislots, jetzt)) {
        Beschriftung t = dateistatus_text(dateistand_aus_slot(e), sprache);
        aus.push_back(Hinweistext{std::move(t.text), t.farbe});
    }
    return aus;
}

// Draws from bottom to top: message box, statistics, file notices, HDR board and last the menu or
// the session hints. Later layers cover earlier ones, so the order matters.
void sitzung_mit_bild(Fensterstand& app, Seitendienste& d, Leinwand& l, int32_t w, int32_t h, Zeitpunkt jetzt,
                      OberflaechenAktionen& a) {
    Oberflaeche& o = app.oberflaeche;
    if (Sitzungsstand* s = d.sitzung()) {
        // The box is small; drawing it under the lock saves copying the text.
        std::lock_guard sperre(s->sperre);
        if (const auto text = meldungsbox_text(*s, *app.sprache)) meldung_zeichnen(o, l, w, *text);
    }
    if (app.statistik_an)
        statistik_zeichnen(o, l, *app.sprache,
                           statistik_sammeln(d.sitzung(), d.einstellungen(), d.fensterwerte(), *app.sprache));
    const std::vector<Hinweistext> hinweise = dateihinweise(d, *app.sprache, jetzt);
    if (!hinweise.empty()) hinweise_zeichnen(o, l, w, h, hinweise);
    if (app.hdr_tafel_seit) {
        // A start ahead of `jetzt` counts as 0 ms, the beginning of the fade. Once hdr_deckkraft
        // returns nothing, the stamp is cleared and the board is finished.
        const int64_t t = jetzt <= *app.hdr_tafel_seit ? 0 : duration_cast<milliseconds>(jetzt - *app.hdr_tafel_seit).count();
        if (const auto deckkraft = hdr_deckkraft(t))
            hdr_tafel_zeichnen(o, l, w, *deckkraft);
        else
            app.hdr_tafel_seit.reset();
    }
    if (app.menue_offen) {
        a.menue = sitzungsmenue_zeichnen(o, l, *app.sprache, w, h, menue_sammeln(app, d, jetzt));
        // Checked after the menu is drawn, so row counts set during drawing already apply: 20 rows
        // with 8 visible allow an offset up to 12. This frame used the old offset; the corrected
        // one takes effect with the next.
        if (o.listenbereich) {
            const uint64_t m = o.listenzeilen_gesamt > o.listenzeilen_sichtbar
                                   ? o.listenzeilen_gesamt - o.listenzeilen_sichtbar
                                   : 0;
            app.listen_versatz = std::min(app.listen_versatz, m);
        }
        // An open menu suppresses the session hints, and their stamps are not cleared meanwhile.
        return;
    }
    hinweise_der_sitzung(app, d, l, w, h, jetzt);
}

}  // namespace

// The limit is inclusive on truncated seconds: with n = 4, 4.9 s count as 4 and pass, 5.0 s do
// not.
bool innerhalb(Zeitpunkt seit, Zeitpunkt jetzt, int64_t n) { return ganze_sekunden(seit, jetzt) <= n; }

std::optional<std::string> meldungsbox_text(const Sitzungsstand& s, const Sprache& sprache) {
    if (s.lagekennung) return std::string(text_nachschlagen(sprache, *s.lagekennung));
    // Stricter than statustext: a message is shown only while not connected, whereas a status key
    // shows in either case.
    if (!s.verbunden && s.hinweis) return text_einsetzen(*s.hinweis, sprache);
    return std::nullopt;
}

bool bildschirmwechsel_laeuft(const Sitzungsstand& s, Zeitpunkt jetzt) {
    const Bildschirmwunsch& b = s.bildschirmwunsch_offen;
    // Less than 5 truncated seconds is the same span as innerhalb with 4, so screen and codec
    // changes time out alike.
    return b.art != Bildschirmwunsch::Art::Keiner && ganze_sekunden(b.seit, jetzt) < 5;
}

std::optional<TextKennung> umschalt_hinweis(const Sitzungsstand& s, Zeitpunkt jetzt) {
    // When both changes are pending, the codec change is the one shown.
    if (codecwechsel_laeuft(s, jetzt)) return TextKennung::CodecSwitching;
    if (bildschirmwechsel_laeuft(s, jetzt)) return TextKennung::ScreenSwitching;
    return std::nullopt;
}

std::optional<uint32_t> hdr_deckkraft(int64_t t) {
    // A curve that starts and ends flat: s = 0.5 gives 0.25 * 2 * 255 = 127.5, rounded to 128.
    const auto rampe = [](double s) { return uint32_t(std::lround(s * s * (3 - 2 * s) * 255)); };
    // Fades in until 250 ms, holds 255 until 2200 and fades out until 3000. Both ramps reach 255
    // where they meet the hold, so there is no jump; 125 ms and 2600 ms both give 128. Negative
    // times count as 0.
    if (t < 250) return rampe(double(std::max<int64_t>(t, 0)) / 250.0);
    if (t < 2200) return 255u;
    if (t < 3000) return rampe(double(3000 - t) / 800.0);
    return std::nullopt;
}

std::string zieltext(const Sprache& sprache, std::optional<uint32_t> ziel_id, std::string_view adresse) {
    if (!ziel_id) return std::string(adresse);
    // Must be a named variable: the pair holds only views, and a temporary string would be gone
    // before the replacement reads it.
    const std::string id = geraete_id_text(*ziel_id);
    const Platzhalterpaar paar{"{i}", id};
    return platzhalter_ersetzen(text_nachschlagen(sprache, TextKennung::StartId), {&paar, 1});
}

StartHinweis start_hinweis(const std::optional<AppHinweis>& hinweis, const Sprache& sprache, Zeitpunkt jetzt) {
    // A notice that is absent or older than 5 whole seconds gives a default StartHinweis.
    if (!hinweis || !innerhalb(hinweis->seit, jetzt, 5)) return {};
    const TextKennung k = hinweis->meldung.kennung;
    // Only these two failures are amber; all other notices take the accent colour.
    const bool bernstein = k == TextKennung::AutostartFailed || k == TextKennung::DesktopShortcutFailed;
    return {text_einsetzen(hinweis->meldung, sprache), bernstein ? FARBE_BERNSTEIN : FARBE_AKZENT};
}

OberflaechenAktionen oberflaeche_zeichnen(Fensterstand& app, Seitendienste& dienste, Leinwand& l, int32_t w,
                                          int32_t h) {
    OberflaechenAktionen a;
    // One time for the whole frame, so the limits checked along the way agree with each other.
    const Zeitpunkt jetzt = dienste.jetzt();
    // While a first-start state exists it overrides whatever page was set. Only the action member
    // of the page drawn is filled; the others keep their defaults.
    if (app.erststart_stand) {
        app.seite = Seite::Erststart;
        a.erststart = erststart_zeichnen(app.oberflaeche, l, *app.sprache, *app.erststart_stand);
        return a;
    }
    switch (app.seite) {
        case Seite::VorAnmeldung:
            a.vor_anmeldung = vor_anmeldung_seite_zeichnen(app.oberflaeche, l, *app.sprache, app.vor_anmeldung);
            break;
        case Seite::Updates: {
            const Einstellungen& e = dienste.einstellungen();
            a.updates = updates_seite_zeichnen(app.oberflaeche, l, *app.sprache, app.updates, e.updates_pruefen,
                                               e.updates_auto);
            break;
        }
        // Reached once the first-start state is gone. This call only switches the page and draws
        // nothing; the start page appears with the next call.
        case Seite::Erststart: app.seite = Seite::Start; break;
        case Seite::Start: a.startseite = startseite(app, dienste, l, jetzt); break;
        case Seite::Sitzung:
            // Either sign of a picture is enough; without both, the status panel is drawn, with
            // the password dialog if the host asks.
            if (app.prozessorbild || app.bild_gezeigt)
                sitzung_mit_bild(app, dienste, l, w, h, jetzt, a);
            else
                sitzung_ohne_bild(app, dienste, l, jetzt, a);
            break;
    }
    return a;
}

}  // namespace vx
