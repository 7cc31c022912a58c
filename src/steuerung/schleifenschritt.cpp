#include "src/steuerung/schleifenschritt.h"

#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/steuerung/app.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/verbinden.h"
#include "src/steuerung/zeichnen.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;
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
    if (!frage && (!app.ui.passwort.empty() || app.ui.schreibmarke != 0 || app.ui.passwort_zeigen)) {
        passwortfeld_leeren(app);
        app.ganz_neu_zeichnen = true;
    }
}

void id_suche_pflegen(App& app, Uhr::time_point jetzt) {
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

void esc_pflegen(App& app, Uhr::time_point jetzt) {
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
        app.menue_reiter = 0;
    }
}

// The input channel follows the session: its target and the video
// channel's binding, without which it cannot connect.
void eingabekanal_abgleichen(App& app) {
    std::optional<std::string> ziel;
    std::optional<Kanalbindung> bindung;
    {
        std::lock_guard lock(app.sitzung->sperre);
        ziel = app.sitzung->verbindungsziel;
        bindung = app.sitzung->kanalbindung;
    }
    std::lock_guard lock(app.eingabe->sperre);
    if (!ziel) return;
    eingabekanal_neu(*app.eingabe, zweitkanal_adresse(*ziel));
    eingabe_bindung_setzen(*app.eingabe, bindung);
    if (bindung) eingabekanal_pflegen(*app.eingabe);
}

void titel_setzen(App& app) {
    std::string titel = fenstertitel_bauen(app);
    if (titel == app.titel) return;
    app.titel = titel;
    if (app.fenster) app.fenster->titel_setzen(titel);
}

}  // namespace

std::optional<Uhr::time_point> schleifenschritt(App& app) {
    const auto jetzt = Uhr::now();
    if (app.beenden) return std::nullopt;
    vollbild_abgleichen(app);
    if (!app.fenster) return jetzt + milliseconds(500);
    auto wecken = jetzt + (app.abgelegt ? milliseconds(250) : milliseconds(2));
    erststart_sperre(app);
    sitzungsziel_pruefen(app);
    passwortfeld_pflegen(app);
    id_suche_pflegen(app, jetzt);
    vollbild_abgleichen(app);
    esc_pflegen(app, jetzt);
    eingabekanal_abgleichen(app);
    titel_setzen(app);
    if (app.abgelegt) return wecken;
    // Without a picture every page counts as animated.
    const bool faellig = !app.letztes_zeichnen || jetzt - *app.letztes_zeichnen >= ANIMATION;
    if (app.ganz_neu_zeichnen || faellig) neu_zeichnen(app);
    if (app.beenden) return std::nullopt;
    return wecken;
}

}  // namespace vx
