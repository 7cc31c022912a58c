#include "src/steuerung/aktionen.h"

#include "host/vx_host.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/textfelder.h"
#include "src/steuerung/verbinden.h"

namespace vx {

void noch_nicht_gebaut(const std::string& was) {
    protokoll_schreiben(0, was + ": in diesem Build noch nicht gebaut - uebergangen");
}

namespace {

void startaktion(App& app, StartAktion& a) {
    using A = StartAktion::Art;
    switch (a.art) {
        case A::Keine: return;
        case A::EingabeVerbinden: verbinden_mit_eingabe(app, a.text); return;
        case A::HostWaehlen: {
            std::optional<std::string> name;
            if (!a.name.empty()) name = a.name;
            verbindung_starten(app, Verbindungsziel{a.text, name, a.id});
            return;
        }
        case A::FreigabeUmschalten: freigabe_umschalten(app); return;
        case A::GeraetenameAendern: noch_nicht_gebaut("Geraetename (Fenster der Menueleiste)"); return;
        case A::UpdatesOeffnen: noch_nicht_gebaut("Updates-Seite"); return;
        case A::RuhezustandUmschalten: noch_nicht_gebaut("Ruhezustand verhindern"); return;
        case A::AutostartUmschalten: noch_nicht_gebaut("Beim Anmelden starten"); return;
        case A::FensterZu: fenster_ablegen(app); return;
        case A::SprachlisteUmschalten: app.ui.sprachliste_offen = !app.ui.sprachliste_offen; return;
        case A::SpracheWaehlen:
            app.ui.sprache = &sprache_waehlen(a.text);
            app.sprachcode = a.text;
            // Han characters in the language's own forms from the next frame on.
            schriften_fuer_sprache(app.ui.oberflaeche, app.ui.sprache->code);
            app.ui.sprachliste_offen = false;
            app.einstellungen.sprache = a.text;
            einstellungen_speichern(app.einstellungen);
            menueleiste_auffrischen(app);
            return;
        case A::WebseiteOeffnen:
            url_oeffnen("https://" + std::string(WEBADRESSE) + (app.sprachcode == "de" ? "/de/" : "/"));
            return;
    }
}

void passwortaktion(App& app, const PasswortAktion& a) {
    switch (a.tag) {
        case PasswortAktion::Keine: return;
        case PasswortAktion::Abschicken: passwort_abschicken(app); return;
        case PasswortAktion::Abbrechen: passwort_abbrechen(app); return;
        case PasswortAktion::Erbitten: {
            // Ask the host's user to allow this viewer (the dialog's "Allow" request).
            std::lock_guard lock(app.sitzung->sperre);
            if (app.sitzung->zugangsfrage) app.sitzung->zugangsantwort = Zugangsantwort::erbitten();
            return;
        }
        case PasswortAktion::Anzeigen: app.ui.passwort_zeigen = !app.ui.passwort_zeigen; return;
        default: app.ui.schreibmarke = static_cast<size_t>(a.wert); return;
    }
}

}  // namespace

void aktion_ausfuehren(App& app, OberflaechenAktionen a) {
    if (a.erststart) bedingungen_annehmen(app, *a.erststart);
    if (a.vor_anmeldung.tag == 1) app.ui.seite = Seite::Start;
    else if (a.vor_anmeldung.tag != 0) noch_nicht_gebaut("Zugang vor der Anmeldung");
    if (a.updates == 1) {
        app.ui.seite = Seite::Start;
        app.ganz_neu_zeichnen = true;
    } else if (a.updates != 0) {
        noch_nicht_gebaut("Updates-Seite");
        app.ganz_neu_zeichnen = true;
    }
    if (a.startseite) startaktion(app, *a.startseite);
    passwortaktion(app, a.dialog);
    if (a.trennen) trennen(app, false);
    if (a.menue) {
        switch (a.menue->tag) {
            case 0: break;
            case 2: trennen(app, false); break;
            default: noch_nicht_gebaut("Sitzungsmenue (Aktion " + std::to_string(a.menue->tag) + ")"); break;
        }
    }
}

}  // namespace vx
