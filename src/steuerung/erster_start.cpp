#include "src/steuerung/erster_start.h"

#include <algorithm>

#include "host/vx_host.h"
#include "src/kern/erststart.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/verbinden.h"

namespace vx {

bool freigabe_wartet_auf_erststart(const App& app) {
    if (!app.erststart || !app.freigabe) return false;
    const auto& a = app.freigabe->argumente;
    return std::find(a.begin(), a.end(), "--serve") == a.end();
}

void bedingungen_annehmen(App& app, uint8_t aktion) {
    if (!app.erststart) return;
    Erststartstand& e = *app.erststart;
    if (e.blatt == Erststartstand::Blatt::Bedingungen) {
        switch (aktion) {
            case ERSTSTART_ANNEHMEN:
                app.einstellungen.bedingungen = bedingungen_fassung();
                einstellungen_speichern(app.einstellungen);
                protokoll_schreiben(0, "Erster Start: Bedingungen angenommen (Fassung " + bedingungen_fassung() + ")");
                if (e.nutzung_bekannt) {
                    nutzung_setzen(app, NUTZUNG_UNGESETZT);
                } else {
                    e.blatt = Erststartstand::Blatt::Wahl;
                }
                return;
            case ERSTSTART_ABLEHNEN:
                protokoll_schreiben(0, "Erster Start: Bedingungen abgelehnt - Vexandrial endet");
                app.beenden = true;
                return;
            case ERSTSTART_SPRACHE:
                e.deutsch = !e.deutsch;
                e.versatz = 0;
                return;
            default: return;
        }
    }
    if (aktion == ERSTSTART_NUR_CLIENT) nutzung_setzen(app, NUTZUNG_NUR_CLIENT);
    if (aktion == ERSTSTART_VOLLE_NUTZUNG) nutzung_setzen(app, NUTZUNG_VOLL);
}

void erststart_taste(App& app, const fensterschale::Taste& taste) {
    using N = fensterschale::Tastenname;
    if (!app.erststart) {
        app.seite = Seite::Start;
        return;
    }
    Erststartstand& e = *app.erststart;
    if (e.blatt != Erststartstand::Blatt::Bedingungen) return;
    const int64_t seite = static_cast<int64_t>(std::max<uint64_t>(1, std::max<uint64_t>(e.sichtbar, 1) - 1));
    const int64_t ende = static_cast<int64_t>(e.zeilen > e.sichtbar ? e.zeilen - e.sichtbar : 0);
    int64_t v = static_cast<int64_t>(e.versatz);
    switch (taste.name) {
        case N::Leertaste:
        case N::BildRunter: v += seite; break;
        case N::BildHoch: v -= seite; break;
        case N::Runter: v += 1; break;
        case N::Hoch: v -= 1; break;
        case N::Ende: v = ende; break;
        case N::Pos1: v = 0; break;
        default: return;
    }
    e.versatz = static_cast<uint64_t>(std::clamp<int64_t>(v, 0, ende));
}

void nur_client_waehlen(App& app) {
    app.einstellungen.nutzung = NUTZUNG_NUR_CLIENT;
    app.einstellungen.freigabe = false;
    einstellungen_speichern(app.einstellungen);
    if (app.freigabe && app.freigabe->an) {
        app.freigabe->an = false;
        app.freigabe->gewuenscht = false;
        if (app.freigabe->eingerichtet) vx_dienst_anhalten();
        protokoll_schreiben(0, "Freigabe: aus (nur Client)");
    }
}

void nutzung_setzen(App& app, uint8_t wert) {
    const bool freigabe_wartete = freigabe_wartet_auf_erststart(app);
    app.erststart.reset();
    if (wert == NUTZUNG_NUR_CLIENT) {
        nur_client_waehlen(app);
    } else if (wert != NUTZUNG_UNGESETZT) {
        app.einstellungen.nutzung = wert;
        einstellungen_speichern(app.einstellungen);
    }
    // Sharing held back for the terms starts now that they are accepted.
    if (freigabe_wartete && app.freigabe && app.freigabe->gewuenscht) freigabe_anwenden(*app.freigabe, true);
    if (app.seite == Seite::Erststart) app.seite = Seite::Start;
    auto ziel = std::move(app.erststart_ziel);
    app.erststart_ziel.reset();
    if (!ziel || !ziel->hat_ziel()) return;
    protokoll_schreiben(0, "Erster Start durch - jetzt das Ziel des Starts");
    if (!ziel->adresse.empty() || ziel->hostname) {
        verbindung_starten(app, Verbindungsziel{ziel->adresse, ziel->hostname, ziel->geraete_id});
        return;
    }
    app.id_suche = IdSuche{*ziel->geraete_id, std::chrono::steady_clock::now()};
    app.seite = Seite::Sitzung;
}

}  // namespace vx
