#include "src/steuerung/fensterstart.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/vx_host.h"
#include "plattform/dispatch.h"
#include "plattform/parallel.h"
#include "plattform/signale.h"
#include "plattform/x11.h"
#include "src/kern/erststart.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/endsignale.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/tafelfenster.h"
#include "src/steuerung/tastenwahl.h"
#include "src/steuerung/updatepflege.h"
#include "src/verbindung/waechter.h"

namespace vx {

namespace {

// A session sees its target gone within its next receive timeout.
constexpr auto WAECHTER_FRIST = std::chrono::seconds(10);

void start_ziel_setzen(App& app, Fensterstart& s) {
    if (app.ui.erststart_stand) {
        app.ui.seite = Seite::Erststart;
        if (s.ziel.hat_ziel()) {
            app.erststart_ziel = s.ziel;
            protokoll_schreiben(0, "Verbinden: das Ziel des Starts wartet auf den ersten Start");
        }
        return;
    }
    if (!s.ziel.adresse.empty()) {
        const std::string adresse = standardport_ergaenzen(s.ziel.adresse);
        {
            std::lock_guard lock(app.sitzung->sperre);
            app.sitzung->verbindungsziel = adresse;
            app.sitzung->zielname = s.ziel.hostname;
            app.sitzung->gewuenschte_id = s.ziel.geraete_id;
        }
        app.ui.adresse = adresse;
        app.ui.seite = Seite::Sitzung;
    } else if (s.ziel.geraete_id) {
        app.id_suche = IdSuche{*s.ziel.geraete_id, s.id_suche_seit.value_or(std::chrono::steady_clock::now())};
        app.ui.ziel_id = s.ziel.geraete_id;
        app.ui.seite = Seite::Sitzung;
    }
}

// Pictures are paced for this window, and a picture the pacing hands over
// at once wakes the loop.
void bildweg_anschliessen(App& app, const fensterschale::Wecker& schalenwecker) {
    auto wecker = std::make_shared<Wecker>();
    wecker->wecken = [schalenwecker] { return schalenwecker.wecken(); };
    std::lock_guard lock(app.sitzung->sperre);
    app.sitzung->fenster_takt = true;
    app.sitzung->wecker = std::move(wecker);
}

void schleife(App& app, fensterschale::Schale& schale, Ereigniskanal& kanal, Tafelfenster& tafeln) {
    fortgesetzt(app);
    while (true) {
        auto bis = schleifenschritt(app);
        if (!bis) return;
        if (auto frist = dispatch::hauptschlange_naechste_frist()) bis = std::min(*bis, *frist);
        for (auto& e : schale.warten(bis)) {
            if (const auto* t = std::get_if<fensterschale::Tafelereignis>(&e)) {
                tafeln.ereignis(*t);
                continue;
            }
            if (!std::holds_alternative<fensterschale::Geweckt>(e)) {
                ereignis_behandeln(app, e);
                continue;
            }
            for (auto& wert : kanal.alle_nehmen()) benutzerereignis_behandeln(app, std::move(wert));
        }
        // The host engine's main-queue work runs on this thread too.
        dispatch::hauptschlange_abarbeiten();
    }
}

// SIGTERM and SIGINT end the application as its own quit does: the loop
// ends, and the teardown says goodbye to a viewer and restores the display.
// Once that goodbye runs, a further signal ends the process at once.
plattform::Endsignale::Empfaenger signal_empfaenger(Schleifenposter poster, std::shared_ptr<Endsignalwache> wache) {
    return [poster = std::move(poster), wache = std::move(wache)](int signal) {
        const std::string name = plattform::signalname(signal);
        switch (wache->empfangen()) {
            case Endsignalwache::Antwort::Nichts: return;
            case Endsignalwache::Antwort::SofortEnde:
                protokoll_schreiben(0, "Oberflaeche: Signal " + name + " waehrend des Abschieds - beende sofort");
                std::_Exit(SOFORTENDE_STATUS);
            case Endsignalwache::Antwort::Beenden:
                protokoll_schreiben(0, "Oberflaeche: Signal " + name + " - beende");
                poster.posten(ereignis::Programmende{"Signal " + name});
                return;
        }
    };
}

constexpr const char* ABSCHIED = "Verbindung zum Zuschauer wird geschlossen";

// The display went away: the program ends without its loop, but a viewer
// still hears the host's goodbye (the quit gives up after 3 s).
void abschied_ohne_anzeige() {
    if (vx_dienst_gestartet() == 0) return;
    protokoll_schreiben(0, std::string("Oberflaeche: Beenden ohne Rueckfrage - ") + ABSCHIED);
    vx_dienst_beenden();
}

}  // namespace

Fensterende fensteranwendung_laufen(Fensterstart s) {
    // The data-parallel pool is set up and named before any session uses
    // it, so that none of its workers carries a session thread's name.
    plattform::parallel_faeden_benennen();

    // The event loop.
    auto schale = fensterschale::Schale::anlegen();
    if (!schale) {
        protokoll_schreiben(0, "Ereignisschleife: " + schale.fehler().text);
        std::fprintf(stderr, "Ereignisschleife: %s\n", schale.fehler().text.c_str());
        return Fensterende{1, false};
    }
    const fensterschale::Wecker wecker = schale.wert()->wecker();
    dispatch::hauptschlange_wecker_setzen([wecker] { wecker.wecken(); });
    plattform::x11_verlust_abschied_setzen(abschied_ohne_anzeige);
    Ereigniskanal kanal(wecker);
    auto signalwache = std::make_shared<Endsignalwache>();
    auto signale = plattform::Endsignale::anmelden(signal_empfaenger(kanal.poster(), signalwache));
    if (!signale) protokoll_schreiben(0, signale.fehler().text + " - SIGTERM und SIGINT beenden ohne Abschied");

    // Second starts reach the loop through the relay.
    if (s.einzel_anfragen) weiterleitung_starten(std::move(*s.einzel_anfragen), kanal.poster());

    App app;
    app.poster = kanal.poster();
    app.geraete = s.geraete ? s.geraete : std::make_shared<Geraeteliste>();
    app.sitzung = s.sitzung;
    app.eingabe = s.eingabe;
    if (!app.sitzung || !app.eingabe) {
        // A start whose road made no supervisor gets one here; like the
        // road's own it lives as long as the process.
        app.sitzung = std::make_shared<Sitzungsstand>();
        app.eingabe = std::make_shared<Eingabekanal>();
        std::thread([s = app.sitzung, k = app.eingabe, g = app.geraete] {
            ::pthread_setname_np(::pthread_self(), "vx-waechter");
            verbindung_halten(s, k, g);
        }).detach();
    }
    bildweg_anschliessen(app, wecker);
    {
        // This computer's keyboard: its layout type goes with every key, its
        // Caps Lock state with the key line's statements.
        std::shared_ptr<plattform::Feststellleser> feststell = plattform::Feststellleser::oeffnen();
        std::lock_guard lock(app.eingabe->sperre);
        app.tastaturtyp_hier = plattform::tastaturtyp_dieses_systems();
        app.eingabe->tastaturtyp = app.tastaturtyp_hier;
        if (feststell) app.eingabe->feststelltaste_lesen = [feststell] { return feststell->an(); };
    }
    app.ui.sprache = &sprache_waehlen(s.sprachwunsch);

    // First start, start page and target.
    const auto entscheidung = erststart_entscheiden(s.einstellungen, app.ui.sprache->code == "de");
    if (!entscheidung.entschieden) {
        Erststartstand e;
        e.seite = entscheidung.seite.value_or(ErststartSeite::Bedingungen);
        e.nutzung_bekannt = s.einstellungen.nutzung.has_value();
        e.deutsch = entscheidung.deutsch;
        app.ui.erststart_stand = e;
    }
    app.einstellungen = s.einstellungen;
    start_ziel_setzen(app, s);

    // The host role. "--serve" asks for sharing whatever the setting says.
    const bool serve = std::find(s.argumente.begin(), s.argumente.end(), "--serve") != s.argumente.end();
    const bool wunsch = s.einstellungen.freigabe || serve;
    app.freigabe = freigabe_einrichten(s.argumente, wunsch);
    app.freigabe->wecken = [poster = kanal.poster()] { ui_wecken(poster); };
    protokoll_schreiben(0, std::string("Freigabe gewuenscht (einstellungen.txt): ") + (wunsch ? "an" : "aus") +
                               (serve ? " (--serve)" : "") +
                               " - eingebaute Host-Engine, laeuft mit der Ereignisschleife an, Protokoll in "
                               "host-protokoll.txt");

    // Hidden start and sleep prevention.
    app.hintergrundstart = s.versteckt;
    if (s.versteckt)
        protokoll_schreiben(0, std::string("Start im Hintergrund") + (s.hintergrund ? " (Autostart bzw. --host)" : "") +
                                   " - das Fenster kommt mit \"Vexandrial oeffnen\"");
    if (s.einstellungen.ruhezustand_verhindern) ruhezustand_umschalten(app.ruhe, true, *app.ui.sprache);
    updates_einrichten(app);

    // The App, and the loop on the main thread.
    app.ui.oberflaeche = schriften_laden();
    schriften_fuer_sprache(app.ui.oberflaeche, app.ui.sprache->code);
    app.vorgaben = s.vorgaben;
    app.ui.statistik_an = s.einstellungen.overlay;
    app.pixelgenau = s.einstellungen.pixelgenau;
    app.tastentap.kuerzel = tastenkuerzel(s.einstellungen.notausgang);
    // The host engine's panels get windows of their own beside the main one.
    Tafelfenster tafeln(*schale.wert(), app.ui.oberflaeche);
    tafeln.anmelden();
    schleife(app, *schale.wert(), kanal, tafeln);

    // Teardown.
    kanal.schliessen();
    dispatch::hauptschlange_wecker_setzen({});
    // No session may start while the host says goodbye.
    waechter_anhalten(*app.sitzung);
    signalwache->abschied_beginnt();
    if (app.freigabe && app.freigabe->eingerichtet) {
        protokoll_schreiben(0, std::string("Oberflaeche: Beenden - ") + ABSCHIED);
        // Questions left open would outlive the goodbye by up to 3 s.
        vx_tafeln_schliessen();
        vx_dienst_beenden();
    }
    // A session ends with its target gone; its decoding, sound and data-
    // parallel work must be over before the process tears down what it
    // uses. A session that does not end in time is left to the process's end.
    waechter_abwarten(*app.sitzung, WAECHTER_FRIST);
    {
        std::lock_guard lock(app.sitzung->sperre);
        app.sitzung->wecker.reset();
        app.sitzung->anzeige_bild.leeren();
    }
    app.anzeigeweg.reset();  // the GL context goes before its window
    gpu_anzeige_abgleichen(app);
    app.fenster.reset();
    // A start still being made ready is inside the codecs, which the
    // process would tear down beneath it.
    const bool vorbereitung_offen = app.freigabe && app.freigabe->vorbereitung && !app.freigabe->vorbereitung->fertig;
    return Fensterende{app.endstatus, vorbereitung_offen};
}

}  // namespace vx
