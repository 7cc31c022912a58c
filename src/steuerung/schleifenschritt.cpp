#include "src/steuerung/schleifenschritt.h"

#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/seitenrahmen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/bildschirmbericht.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/hosteinstellungen.h"
#include "src/steuerung/maus.h"
#include "src/steuerung/startrate.h"
#include "src/steuerung/tastentap.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/updatepflege.h"
#include "src/steuerung/verbinden.h"
#include "src/steuerung/zeichnen.h"
#include "src/verbindung/bildtakt.h"
#include "src/verbindung/tasten.h"
#include "src/verbindung/uhrabgleich.h"
#include "src/verbindung/wuensche.h"

namespace vx {

namespace {

using Zeit = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto ID_SUCHE_FRIST = std::chrono::seconds(5);
constexpr auto ESC_HALTEN = std::chrono::seconds(2);
constexpr auto ANIMATION = milliseconds(33);

void erststart_sperre(App& app) {
    if (!app.ui.erststart_stand || (app.ui.seite != Seite::Sitzung && !app.id_suche)) return;
    protokoll_schreiben(0, "Erster Start: eine Sitzung kam vor den angenommenen Bedingungen - getrennt");
    trennen(app, false);
    app.ui.seite = Seite::Erststart;
}

}  // namespace

// The session ended on its own: its target is gone. Its last notice (why it
// ended) stays for the home page, which `trennen` would otherwise clear.
void sitzungsziel_pruefen(App& app) {
    if (app.ui.seite != Seite::Sitzung || app.ui.erststart_stand || app.id_suche) return;
    std::optional<std::string> ziel;
    {
        std::lock_guard lock(app.sitzung->sperre);
        ziel = app.sitzung->verbindungsziel;
    }
    if (ziel) {
        if (*ziel != app.sitzungsziel_kopie) app.sitzungsziel_kopie = *ziel;
        return;
    }
    {
        std::lock_guard lock(app.eingabe->sperre);
        eingabekanal_neu(*app.eingabe, std::string());
    }
    std::optional<Meldung> grund;
    {
        std::lock_guard lock(app.sitzung->sperre);
        grund = app.sitzung->hinweis;
    }
    trennen(app, false);
    if (!grund) return;
    std::lock_guard lock(app.sitzung->sperre);
    if (!app.sitzung->verbindungsziel) app.sitzung->hinweis = std::move(grund);
}

namespace {

void passwortfeld_pflegen(App& app) {
    if (app.ui.seite != Seite::Sitzung) return;
    bool frage = false;
    {
        std::lock_guard lock(app.sitzung->sperre);
        frage = app.sitzung->zugangsfrage.has_value();
    }
    if (!frage && (!app.ui.passwort.empty() || app.ui.schreibmarke != 0 || app.ui.passwort_zeigen ||
                   app.ui.gemerkter_versuch)) {
        passwortfeld_leeren(app);
        app.ganz_neu_zeichnen = true;
    }
    // The host asks again: its old picture must not stand behind the dialog.
    if (frage && (app.ui.bild_gezeigt || app.ui.prozessorbild)) bild_vergessen(app);
}

void id_suche_pflegen(App& app, Zeit::time_point jetzt) {
    if (!app.id_suche) return;
    const uint32_t id = app.id_suche->id;
    std::optional<GefundenesGeraet> gefunden;
    if (app.geraete) {
        std::lock_guard lock(app.geraete->sperre);
        gefunden = geraet_nach_id(*app.geraete, id);
    }
    if (gefunden) {
        verbindung_starten(app, Verbindungsziel{gefunden->adresse.text(), gefunden->name, id});
        app.ui.ziel_id = id;
        return;
    }
    if (jetzt - app.id_suche->seit < ID_SUCHE_FRIST) return;
    app.id_suche.reset();
    app.ui.seite = Seite::Start;
    const std::string text = geraete_id_formatieren(id);
    Meldung m;
    m.kennung = TextKennung::MsgIdNotFound;
    m.werte.emplace_back("{i}", text);
    m.detail = "Start: ID " + text + " meldet sich nicht im Netz";
    statusmeldung_setzen(*app.sitzung, std::move(m));
    app.ganz_neu_zeichnen = true;
}

void esc_pflegen(App& app, Zeit::time_point jetzt) {
    if (app.esc_loslassen_um && jetzt >= *app.esc_loslassen_um) {
        std::lock_guard lock(app.eingabe->sperre);
        taste_von_fenster(*app.eingabe, 0x29, false, false);
        app.esc_loslassen_um.reset();
    }
    if (app.ui.esc_seit && !app.ui.esc_erledigt && jetzt - *app.ui.esc_seit >= ESC_HALTEN) {
        app.ui.esc_erledigt = true;
        {
            std::lock_guard lock(app.eingabe->sperre);
            maustasten_loslassen(*app.eingabe);
        }
        app.modifikatoren = 0;
        app.ui.menue_offen = true;
        app.ui.menue_reiter = 0;
    }
}

// The input channel follows the session: its target and the video
// channel's binding, without which it cannot connect, and the host's key
// flags.
void eingabekanal_abgleichen(App& app) {
    std::optional<std::string> ziel;
    std::optional<Kanalbindung> bindung;
    Hosttasten h;
    {
        std::lock_guard lock(app.sitzung->sperre);
        ziel = app.sitzung->verbindungsziel;
        bindung = app.sitzung->kanalbindung;
        h = hosttasten_lesen(*app.sitzung);
    }
    std::lock_guard lock(app.eingabe->sperre);
    Eingabekanal& k = *app.eingabe;
    if (!ziel) return;
    eingabekanal_neu(k, zweitkanal_adresse(*ziel));
    // Settings that waited for the old binding are dropped with it: the
    // new channel gets them again.
    if (eingabe_bindung_setzen(k, bindung) && k.strom.senden.spielmodus != 2) einstellungen_senden(k, k.strom.senden);
    if (!bindung) return;
    hosttasten_uebernehmen(k, h);
    eingabekanal_pflegen(k);
    tastenstand_pflegen(k, k.uhr());
}

// How the display meets release times: both presenters here show a frame
// when the loop draws it (a GL swap puts it on the window at once; there
// is no present at a requested time), so pictures are released at their
// time and the redraw's lead is what the loop learns.
Taktgeber taktgeber_waehlen(const App&) { return {2, 0}; }

void taktgeber_pflegen(App& app) {
    const Taktgeber neu = taktgeber_waehlen(app);
    if (const auto& alt = app.taktgeber) {
        const uint64_t abstand = alt->vorlauf_us > neu.vorlauf_us ? alt->vorlauf_us - neu.vorlauf_us
                                                                    : neu.vorlauf_us - alt->vorlauf_us;
        if (alt->art == neu.art && abstand <= 999) return;
    }
    app.taktgeber = neu;
    const uint32_t n = ++app.taktgeber_wechsel;
    if (n <= 20 || n % 100 == 0)
        protokoll_schreiben(0, "Bildtakt: Uhr " + taktgeber_text(neu) + " (" + std::to_string(n) + ". Wechsel)");
    const auto hz = app.fenster ? app.fenster->bildwiederholrate() : std::nullopt;
    std::lock_guard lock(app.sitzung->sperre);
    anzeigeabstand_setzen(app.sitzung->bildtakt, hz);
}

// Releases the picture whose time has come into the display slot; a
// picture due within 2 ms moves the wake-up to its time.
void bilder_freigeben(App& app, Zeit::time_point jetzt, Zeit::time_point& wecken) {
    taktgeber_pflegen(app);
    Freigabe f;
    const uint64_t jetzt_mikro = jetzt_us();
    {
        std::lock_guard lock(app.sitzung->sperre);
        f = bildtakt_freigeben(*app.sitzung, jetzt_mikro, app.taktgeber);
    }
    if (f.freigegeben) {
        app.bild_freigegeben = true;
        app.letztes_bild = jetzt;
        app.redraw.bildzeit_offen.reset();
        if (f.bildschirmzeit)
            app.redraw.bildzeit_offen =
                Bildzeit{f.hat_aufnahme ? std::optional(f.aufnahme) : std::nullopt, *f.bildschirmzeit, jetzt_mikro};
    }
    if (f.wecken_um) {
        const uint64_t warten = *f.wecken_um > jetzt_mikro ? *f.wecken_um - jetzt_mikro : 0;
        wecken = std::min(wecken, jetzt + std::chrono::microseconds(warten));
    }
}

// The interface moves on every page but a session page that shows only
// the host's picture.
bool animiert(const App& app, Zeit::time_point jetzt) {
    if (app.ui.seite != Seite::Sitzung || !(app.ui.bild_gezeigt || app.ui.prozessorbild)) return true;
    return app.ui.menue_offen || app.ui.statistik_an || app.ui.esc_seit || app.ui.hdr_tafel_seit ||
           app.ui.maus_gefangen || (app.letztes_bild && jetzt - *app.letztes_bild < std::chrono::seconds(8)) ||
           tastenhinweis_offen(app, jetzt);
}

// The host's missing sound device becomes the window's panel, the
// session's message its box over the picture, a codec or screen change its
// hint: each is drawn anew when it comes or goes, also over a picture that
// no longer changes. Whether a file-transfer notice shows, whose progress
// keeps the interface moving.
bool sitzungshinweise_lesen(App& app, Zeit::time_point jetzt) {
    bool ohne_ton = false, dateien = false;
    std::optional<std::string> box;
    std::optional<TextKennung> umschalten;
    {
        std::lock_guard lock(app.sitzung->sperre);
        const Sitzungsstand& s = *app.sitzung;
        ohne_ton = s.host_ohne_ton;
        dateien = !juengste_eintraege(s.dateislots, jetzt).empty();
        box = meldungsbox_text(s, *app.ui.sprache);
        umschalten = umschalt_hinweis(s, jetzt);
    }
    if (ohne_ton != app.ui.kein_ton || box != app.meldungsbox || umschalten != app.umschalthinweis ||
        dateien != app.dateihinweise) {
        app.ui.kein_ton = ohne_ton;
        app.meldungsbox = std::move(box);
        app.umschalthinweis = umschalten;
        app.dateihinweise = dateien;
        app.ganz_neu_zeichnen = true;
    }
    return dateien;
}

void titel_setzen(App& app) {
    std::string titel = fenstertitel_bauen(app);
    if (titel == app.titel) return;
    app.titel = titel;
    if (app.fenster) app.fenster->titel_setzen(titel);
}

}  // namespace

std::optional<Zeit::time_point> schleifenschritt(App& app) {
    const auto jetzt = Zeit::now();
    if (app.beenden) {
        if (app.ui.maus_gefangen) maus_freigeben(app, "Ende");
        return std::nullopt;
    }
    menueleiste_takt(app);
    vollbild_abgleichen(app);
    updates_pflegen(app, jetzt);
    freigabe_vorbereitung_pruefen(app);
    if (!app.fenster) return jetzt + milliseconds(500);
    tastentap_pflegen(app, jetzt);
    // Whichever way the menu closed, no press on it is held any more.
    if (!app.ui.menue_offen) druck_vergessen(app.ui.oberflaeche);
    auto wecken = jetzt + (app.abgelegt ? milliseconds(250) : milliseconds(2));
    erststart_sperre(app);
    sitzungsziel_pruefen(app);
    passwortfeld_pflegen(app);
    id_suche_pflegen(app, jetzt);
    vollbild_abgleichen(app);
    esc_pflegen(app, jetzt);
    eingabekanal_abgleichen(app);
    aufloesung_melden(app, hosteinstellungen_pflegen(app, jetzt), jetzt);
    startrate_pflegen(app, jetzt);
    benchmark_pflegen(app, jetzt);
    titel_setzen(app);
    // A new emergency exit is awaited only while the Shortcuts tab shows.
    if (!app.ui.menue_offen || app.ui.menue_reiter != 3) app.notausgang_aufnahme = false;
    maus_pflegen(app);
    if (app.abgelegt) return wecken;
    bilder_freigeben(app, jetzt, wecken);
    const bool hinweis = sitzungshinweise_lesen(app, jetzt);
    const bool faellig = !app.letztes_zeichnen || jetzt - *app.letztes_zeichnen >= ANIMATION;
    if (app.bild_freigegeben || app.ganz_neu_zeichnen || (faellig && (hinweis || animiert(app, jetzt)))) {
        app.bild_freigegeben = false;
        neu_zeichnen(app);
    }
    if (app.beenden) return std::nullopt;
    return wecken;
}

}  // namespace vx
