/*
 * Leads through the first start: accept the terms, choose the usage, then resume what was held
 * back. A set `erststart_stand` means the first start is pending; `nutzung_setzen` clears it,
 * stores the choice, starts waiting sharing and then follows the kept start target. Declining the
 * terms only asks the application to end and saves nothing.
 */
#include "src/steuerung/erster_start.h"

#include <algorithm>
#include <cstdint>

#include "host/vx_host.h"
#include "src/kern/erststart.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/verbinden.h"

namespace vx {

bool freigabe_wartet_auf_erststart(const App& app) {
    if (!app.ui.erststart_stand || !app.freigabe) return false;
    const auto& a = app.freigabe->argumente;
    // Only an argument equal to "--serve" counts; "--serve=1" would not.
    return std::find(a.begin(), a.end(), "--serve") == a.end();
}

void bedingungen_annehmen(App& app, ErststartAktion aktion) {
    if (!app.ui.erststart_stand) return;
    Erststartstand& e = *app.ui.erststart_stand;
    if (e.seite == ErststartSeite::Bedingungen) {
        switch (aktion) {
            case ErststartAktion::Annehmen:
                app.einstellungen.bedingungen = bedingungen_fassung();
                einstellungen_sichern(app.einstellungen);
                protokoll_schreiben(0, "Erster Start: Bedingungen angenommen (Fassung " + bedingungen_fassung() + ")");
                if (e.nutzung_bekannt) {
                    // The usage was known before, so accepting the terms is enough. This call
                    // destroys the state `e` refers to, so `e` must not be used afterwards.
                    nutzung_setzen(app, NUTZUNG_UNGESETZT);
                } else {
                    e.seite = ErststartSeite::Wahl;
                }
                return;
            case ErststartAktion::Ablehnen:
                protokoll_schreiben(0, "Erster Start: Bedingungen abgelehnt - Vexandrial endet");
                app.beenden = true;
                return;
            case ErststartAktion::Sprachwechsel:
                e.deutsch = !e.deutsch;
                // The other language's text starts at its top again.
                e.versatz = 0;
                return;
            default: return;
        }
    }
    // Reached only off the terms page, since every case above returns; a usage cannot be chosen
    // before the terms are accepted.
    if (aktion == ErststartAktion::NurClient) nutzung_setzen(app, NUTZUNG_NUR_CLIENT);
    if (aktion == ErststartAktion::VolleNutzung) nutzung_setzen(app, NUTZUNG_VOLL);
}

void erststart_taste(App& app, const fensterschale::Taste& taste) {
    using N = fensterschale::Tastenname;
    if (!app.ui.erststart_stand) {
        app.ui.seite = Seite::Start;
        return;
    }
    Erststartstand& e = *app.ui.erststart_stand;
    if (e.seite != ErststartSeite::Bedingungen) return;
    // A page is one line less than is visible, but at least one: 20 visible lines give 19, while 1
    // or 0 give 1. The inner maximum keeps 0 - 1 from wrapping around in the unsigned type.
    const int64_t seite = static_cast<int64_t>(std::max<uint64_t>(1, std::max<uint64_t>(e.sichtbar, 1) - 1));
    switch (taste.name) {
        case N::Leertaste:
        case N::BildRunter: bedingungen_blaettern(e, seite); return;
        case N::BildHoch: bedingungen_blaettern(e, -seite); return;
        case N::Runter: bedingungen_blaettern(e, 1); return;
        case N::Hoch: bedingungen_blaettern(e, -1); return;
        case N::Ende: bedingungen_blaettern(e, INT64_MAX); return;
        case N::Pos1: e.versatz = 0; return;
        default: return;
    }
}

void nur_client_waehlen(App& app) {
    app.einstellungen.nutzung = NUTZUNG_NUR_CLIENT;
    app.einstellungen.freigabe = false;
    einstellungen_sichern(app.einstellungen);
    if (app.freigabe && app.freigabe->an) {
        app.freigabe->an = false;
        app.freigabe->gewuenscht = false;
        if (app.freigabe->eingerichtet) vx_dienst_anhalten();
        protokoll_schreiben(0, "Freigabe: aus (nur Client)");
    }
}

void nutzung_setzen(App& app, uint8_t wert) {
    // Must be read before the reset below, after which the answer would be false in every case.
    const bool freigabe_wartete = freigabe_wartet_auf_erststart(app);
    app.ui.erststart_stand.reset();
    // 255 matches neither branch, so the stored usage stays as it is.
    if (wert == NUTZUNG_NUR_CLIENT) {
        nur_client_waehlen(app);
    } else if (wert != NUTZUNG_UNGESETZT) {
        app.einstellungen.nutzung = wert;
        einstellungen_sichern(app.einstellungen);
    }
    // Sharing held back for the terms starts now that they are accepted.
    if (freigabe_wartete && app.freigabe && app.freigabe->gewuenscht) freigabe_anwenden(*app.freigabe, true);
    if (app.ui.seite == Seite::Erststart) app.ui.seite = Seite::Start;
    auto ziel = std::move(app.erststart_ziel);
    // A moved-from optional still holds a value; the reset is what makes the kept target count
    // only once.
    app.erststart_ziel.reset();
    if (!ziel || !ziel->hat_ziel()) return;
    protokoll_schreiben(0, "Erster Start durch - jetzt das Ziel des Starts");
    // An address or host name connects directly. Otherwise only the device ID is left, and the
    // dereference below relies on `hat_ziel()` having vouched for it. That ID starts a search,
    // timed from now, with the session page already open.
    if (!ziel->adresse.empty() || ziel->hostname) {
        verbindung_starten(app, Verbindungsziel{ziel->adresse, ziel->hostname, ziel->geraete_id});
        return;
    }
    app.id_suche = IdSuche{*ziel->geraete_id, std::chrono::steady_clock::now()};
    app.ui.ziel_id = ziel->geraete_id;
    app.ui.seite = Seite::Sitzung;
}

}  // namespace vx
