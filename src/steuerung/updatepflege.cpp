/*
 * Connects the App to the updater guard. Setup has to run first, since the other entry points
 * return without a guard. The loop step gathers the App's state, hands it to the paced pass and
 * saves choices that come back changed. The start flag in updates_takt is shared with the page's
 * check button, so whichever comes first starts the updater and the other does not repeat it.
 */
#include "src/steuerung/updatepflege.h"

#include <mutex>

#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "src/steuerung/leerlauf.h"

namespace vx {

namespace {

// The first start still has to learn how the program is used.
bool erststart_offen(const App& app) { return !app.einstellungen.nutzung && app.ui.erststart_stand; }

// The session lock covers its two fields alone and is released before the host is asked for
// viewers, which happens only while sharing is on.
bool beschaeftigt(App& app, const Updatehost& host) {
    if (app.ui.seite == Seite::Sitzung || app.id_suche) return true;
    {
        std::lock_guard lock(app.sitzung->sperre);
        if (app.sitzung->verbindungsziel || app.sitzung->verbunden) return true;
    }
    return app.freigabe && host.zuschauer_da();
}

// Without an updater the page says so instead of promising checks.
void status_abgleichen(App& app) {
    if (app.updates_takt.gestartet && app.updates->einstellungen_lesen() < 0)
        app.ui.updates.status = TextKennung::UpdatesUnavailable;
}

}  // namespace

void updates_einrichten(App& app) {
    // The guard works through this environment, so the App stores it before creating the guard.
    app.update_umgebung = updateumgebung_dieses_prozesses();
    app.updates = std::make_unique<Updatewache>(app.updater, *app.update_umgebung);
    app.leerlauf = std::make_shared<Leerlaufpruefung>(app.sitzung, updatehost_dieses_builds());
    const uint32_t wort = updates_leerlauf_einrichten(*app.updates, app.einstellungen.updates_pruefen,
                                                      app.einstellungen.updates_auto, erststart_offen(app),
                                                      app.leerlauf);
    if (wort & UPDATES_ERSTSTART_OFFEN) protokoll_schreiben(0, "Update: keine Pruefung, bis der erste Start die Nutzung kennt");
    protokoll_schreiben(0, "Updates: in diesem Build nicht verfuegbar");
}

void updates_pflegen(App& app, std::chrono::steady_clock::time_point jetzt) {
    // Tested here as well as in updates_takt, so that loop steps in between do not gather the
    // state and take the session lock for nothing.
    if (!app.updates || !updates_faellig(app.updates_takt, jetzt)) return;
    Updatelage lage;
    lage.erststart = erststart_offen(app);
    lage.beschaeftigt = beschaeftigt(app, updatehost_dieses_builds());
    lage.pruefen = app.einstellungen.updates_pruefen;
    lage.installieren = app.einstellungen.updates_auto;
    // There is a value just when the updater's choices differ from the stored ones, so the
    // settings are not saved on every pass.
    if (const auto wahl = updates_takt(app.updates_takt, *app.updates, lage, jetzt)) {
        app.einstellungen.updates_pruefen = wahl->pruefen;
        app.einstellungen.updates_auto = wahl->installieren;
        einstellungen_sichern(app.einstellungen);
    }
    status_abgleichen(app);
}

void updates_einstellungen_weitergeben(App& app) {
    // Before the start there is nothing to pass on, as starting hands over the stored settings
    // itself.
    if (!app.updates || !app.updates_takt.gestartet) return;
    if (erststart_offen(app))
        app.updates->einstellungen(false, false);
    else
        app.updates->einstellungen(app.einstellungen.updates_pruefen, app.einstellungen.updates_auto);
}

void updates_jetzt_pruefen(App& app) {
    if (!app.updates) return;
    if (!app.updates_takt.gestartet) {
        app.updates_takt.gestartet = true;
        const bool erst = erststart_offen(app);
        // During the first start both automatic settings go in as off; the check asked for below
        // still goes out.
        app.updates->starten(!erst && app.einstellungen.updates_pruefen, !erst && app.einstellungen.updates_auto);
    }
    app.updates->pruefen();
    app.ui.updates.status = TextKennung::UpdatesChecking;
    // Has to follow the line above: it replaces the checking text when there is no updater.
    status_abgleichen(app);
}

}  // namespace vx
