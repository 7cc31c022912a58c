#include "src/steuerung/aktionen.h"

#include "host/vx_host.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/menueleiste.h"
#include "src/steuerung/textfelder.h"

namespace vx {

void noch_nicht_gebaut(const std::string& was) {
    protokoll_schreiben(0, was + ": in diesem Build noch nicht gebaut - uebergangen");
}

namespace {

void startaktion(App& app, StartAktion& a) {
    switch (a.tag) {
        case 1: verbinden_mit_eingabe(app, a.text); return;
        case 2:
            if (a.ziel) verbindung_starten(app, *a.ziel);
            return;
        case 3: verknuepfung_anlegen(app, a.text); return;
        case 4: freigabe_umschalten(app); return;
        case 5: noch_nicht_gebaut("Geraetename (Fenster der Menueleiste)"); return;
        case 8: noch_nicht_gebaut("Updates-Seite"); return;
        case 9: noch_nicht_gebaut("Ruhezustand verhindern"); return;
        case 10: noch_nicht_gebaut("Beim Anmelden starten"); return;
        case 11: fenster_ablegen(app); return;
        case 12: app.sprachliste_offen = !app.sprachliste_offen; return;
        case 13:
            app.sprache = &sprache_waehlen(a.text);
            app.sprachcode = a.text;
            // Han characters in the language's own forms from the next frame on.
            schriften_fuer_sprache(app.oberflaeche, app.sprache->code);
            app.sprachliste_offen = false;
            app.einstellungen.sprache = a.text;
            einstellungen_speichern(app.einstellungen);
            menueleiste_auffrischen(app);
            return;
        case 14: url_oeffnen(app.sprachcode == "de" ? "https://vexandrial.invalid/de/" : "https://vexandrial.invalid/");
            return;
        default: return;
    }
}

void passwortaktion(App& app, int64_t tag, uint64_t wert) {
    switch (tag) {
        case 0: return;
        case 1: passwort_abschicken(app); return;
        case 2: passwort_abbrechen(app); return;
        case 3: {
            // Ask the host's user to allow this viewer (the dialog's "Allow" request).
            std::lock_guard lock(app.sitzung->sperre);
            if (app.sitzung->zugangsfrage) app.sitzung->zugangsantwort = Zugangsantwort::erbitten();
            return;
        }
        case 4: app.passwort.zeigen = !app.passwort.zeigen; return;
        default: app.passwort.marke = static_cast<size_t>(wert); return;
    }
}

}  // namespace

void aktion_ausfuehren(App& app, OberflaechenAktionen a) {
    if (a.erststart) bedingungen_annehmen(app, *a.erststart);
    if (a.vor_anmeldung == 1) app.seite = Seite::Start;
    else if (a.vor_anmeldung != 0) noch_nicht_gebaut("Zugang vor der Anmeldung");
    if (a.updates == 1) {
        app.seite = Seite::Start;
        app.ganz_neu_zeichnen = true;
    } else if (a.updates != 0) {
        noch_nicht_gebaut("Updates-Seite");
        app.ganz_neu_zeichnen = true;
    }
    if (a.start) startaktion(app, *a.start);
    passwortaktion(app, a.passwort, a.passwort_wert);
    if (a.trennen) trennen(app, false);
    if (a.sitzungsmenue) {
        switch (*a.sitzungsmenue) {
            case 0: break;
            case 2: trennen(app, false); break;
            default: noch_nicht_gebaut("Sitzungsmenue (Aktion " + std::to_string(*a.sitzungsmenue) + ")"); break;
        }
    }
}

}  // namespace vx
