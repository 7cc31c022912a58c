/*
 * Runs the host's life cycle: set-up, start, pausing and resuming of sharing, and the quit. Set-up
 * loads the key and brings up access control and the interface; the start performs it if needed,
 * then prepares capture, input and file hooks, opens the ports and starts the timers. Set-up and
 * start belong on the main thread, the optional preparation off it. Sharing is switched on the
 * state queue, while the quit runs once in the background with callers waiting a limited time. The
 * flags in Dienststand and the marks in the session tie these paths together.
 */
#include "host/service/dienst.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "draht/draht.h"
#include "host/kodierung/encoderstand.h"
#include "host/capture/systemton.h"
#include "host/capture/dienstanschluss.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/service/injektion.h"
#include "host/ui/oberflaeche.h"
#include "host/service/dateiwege.h"
#include "host/service/dienststand.h"
#include "host/service/geraete.h"
#include "host/service/hostlage.h"
#include "host/service/identitaet.h"
#include "host/service/kanal.h"
#include "host/service/lastbericht.h"
#include "host/service/lauschen.h"
#include "host/basis/lebenslauf.h"
#include "host/basis/protokoll.h"
#include "host/service/schlangen.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "host/service/sitzungsende.h"
#include "host/service/passwort.h"
#include "host/service/vorstellung.h"
#include "host/service/zugang.h"
#include "host/service/zugangsphase.h"
#include "host/service/werkzeug.h"
#include "host/service/zeiger.h"
#include "plattform/dispatch.h"
#include "plattform/freigaben.h"

namespace vx::host {

namespace {

// The video port; input uses the next one, 9002, and the announcement 9003.
constexpr int STANDARD_PORT = 9001;
constexpr auto FREIGABE_TAKT = std::chrono::seconds(3);
constexpr auto STATISTIK_TAKT = std::chrono::seconds(5);
constexpr auto TAKT_SPIELRAUM = std::chrono::milliseconds(250);
constexpr auto BEENDEN_FRIST = std::chrono::seconds(3);
// Woken connection threads end within milliseconds; the rest of the quit
// needs what is left of its three seconds.
constexpr auto VERBINDUNGEN_FRIST = std::chrono::milliseconds(1500);

// The lifecycle's own state: timers, the permissions last seen, the quit.
struct Lebenslauf {
    std::unique_ptr<dispatch::Zeitgeber> freigabe_takt;
    std::unique_ptr<dispatch::Zeitgeber> statistik_takt;
    std::unique_ptr<dispatch::Zeitgeber> namen_takt;
    int aufnahme_gesehen = -1;  // permission timer (state queue) only
    int bedienung_gesehen = -1;

    // Guards the two flags below; the condition variable reports ende_fertig.
    std::mutex ende_sperre;
    std::condition_variable ende_cv;
    bool ende_begonnen = false;
    bool ende_fertig = false;
};

Lebenslauf& lebenslauf() {
    // Never deleted, so that a quit still running in the background after its caller stopped
    // waiting finds its lock and flags intact.
    static Lebenslauf* l = new Lebenslauf;
    return *l;
}

// The start probe made ahead of the start, with the options it read; the
// next start takes it.
struct Vorbereitung {
    std::mutex sperre;
    std::optional<std::pair<Werkzeugoptionen, Startprobe>> fertig;
};

Vorbereitung& vorbereitung() {
    static Vorbereitung* v = new Vorbereitung;
    return *v;
}

// Returns an empty string when no path can be had; callers have to check for it.
std::string konfigpfad(const char* name) {
    char pfad[1200];
    if (vx_config_path(name, pfad, sizeof pfad) != 0) return {};
    return pfad;
}

// The record's command line as the capture tool reads one.
std::vector<std::string> argumente_von(const AppVorgabe* v) {
    if (v == nullptr) return argumente_liste(0, nullptr);
    return argumente_liste(v->argument_anzahl, v->argumente);
}

// The port after "--serve": a positive number not beginning with "--" that
// leaves room for P + 2; else the standard port.
int serve_port(const std::vector<std::string>& argumente, bool& gefunden) {
    gefunden = false;
    // The first "--serve" decides; later ones are not looked at.
    for (size_t i = 0; i < argumente.size(); ++i) {
        if (argumente[i] != "--serve") continue;
        gefunden = true;
        if (i + 1 >= argumente.size()) return STANDARD_PORT;
        const std::string& w = argumente[i + 1];
        // The limit of five characters also keeps the number small enough for atoi.
        if (w.empty() || w.size() > 5 || w.rfind("--", 0) == 0) return STANDARD_PORT;
        for (char c : w)
            if (c < '0' || c > '9') return STANDARD_PORT;
        int p = std::atoi(w.c_str());
        // "9100" gives 9100. "65534" falls back to 9001, because 65534 + 2 would exceed the
        // highest port, 65535.
        return p >= 1 && p <= 65533 ? p : STANDARD_PORT;
    }
    return STANDARD_PORT;
}

const char* erteilt(bool ja) { return ja ? "erteilt" : "entzogen"; }

// Polls both permissions every 3 s, logs a change, and doubles as the retry for ports that could
// not be opened.
void freigaben_pruefen() {
    Lebenslauf& l = lebenslauf();
    int aufnahme = plattform::bildschirmaufnahme_erlaubt() ? 1 : 0;
    int bedienung = plattform::bedienungshilfen_erlaubt() ? 1 : 0;
    bool geaendert = false;
    // -1 means not looked at yet: the first run only records the state and reports no change.
    if (l.aufnahme_gesehen >= 0 && aufnahme != l.aufnahme_gesehen) {
        protokoll_zeile("Bildschirmaufnahme-Freigabe jetzt %s", erteilt(aufnahme));
        geaendert = true;
    }
    if (l.bedienung_gesehen >= 0 && bedienung != l.bedienung_gesehen) {
        protokoll_zeile("Bedienungshilfen-Freigabe jetzt %s", erteilt(bedienung));
        geaendert = true;
    }
    l.aufnahme_gesehen = aufnahme;
    l.bedienung_gesehen = bedienung;
    // Tries again while sharing is wanted but nothing listens, for instance because the port was
    // taken at the start.
    if (!dienststand().lauscht.load() && !sitzung().freigabe_aus.load()) lauschen_starten();
    if (geaendert) vx_ui_zustand_geaendert();
}

// The system prompt for the accessibility permission, once per data folder.
void bedienungshilfen_einmal_fragen() {
    if (plattform::bedienungshilfen_erlaubt()) return;
    std::string marke = konfigpfad("host-bedienungshilfen-gefragt");
    // Without a place for the marker the question could not be remembered, so it is not asked.
    if (marke.empty()) return;
    // Creating the file is test and mark in one step: O_EXCL makes the call fail if the marker
    // exists. It is made before the prompt, so an aborted run does not ask again.
    int fd = ::open(marke.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::close(fd);
    plattform::bedienungshilfen_anfragen();
    protokoll_zeile("Bedienungshilfen fehlen - einmal nachgefragt (Systemdialog)");
}

void takte_starten() {
    Lebenslauf& l = lebenslauf();
    // Uses the same queue on which vx_dienst_anhalten and vx_dienst_fortsetzen switch sharing.
    l.freigabe_takt = std::make_unique<dispatch::Zeitgeber>(zustand_schlange(), freigaben_pruefen);
    l.freigabe_takt->starten(FREIGABE_TAKT, FREIGABE_TAKT, TAKT_SPIELRAUM);
}

void fuenf_sekunden_takte_starten() {
    Lebenslauf& l = lebenslauf();
    // Sets the starting point on the timer's own queue and waits for it, so the first statistics
    // line has something to compare with.
    takt_schlange().synchron(statistik_beginnen);
    l.statistik_takt = std::make_unique<dispatch::Zeitgeber>(takt_schlange(), statistik_zeile);
    l.statistik_takt->starten(STATISTIK_TAKT, STATISTIK_TAKT, TAKT_SPIELRAUM);
    l.namen_takt = std::make_unique<dispatch::Zeitgeber>(dispatch::hauptschlange(), [] {
        bildschirmnamen_auffrischen();
        host_hdr_pruefen_einreihen();
    });
    l.namen_takt->starten(STATISTIK_TAKT, STATISTIK_TAKT, TAKT_SPIELRAUM);
}

void zugang_protokoll_weiter(const char* zeile) { zugang_protokoll(zeile); }

// Does the set-up once; a repeated call returns 0 without touching anything. A key that cannot be
// loaded gives 5 before any state is stored, so a later call can try again.
int app_einrichten_intern(const AppVorgabe* v) {
    Dienststand& d = dienststand();
    if (d.eingerichtet.load()) return 0;
    const std::vector<std::string> argumente = argumente_von(v);
    argumente_pruefen(argumente);
    if (host_schluessel_laden(d.privat.data(), d.oeffentlich.data()) != 0) return 5;
    d.argumente = argumente;
    d.eingebettet.store(v != nullptr && v->eingebettet != 0);
    // Set after the arguments are stored, because vx_dienst_vorbereiten checks this flag on
    // another thread and then reads them.
    d.eingerichtet.store(true);

    // On this desktop a mode we set outlives our process: one a crashed run
    // left behind goes back now, whether or not sharing starts.
    aufloesung_beim_einrichten();

    // Both callbacks are registered before access control starts, so that its first messages
    // already reach the log.
    vx_zugang_protokoll_setzen(zugang_protokoll_weiter);
    vx_zugang_entfernt_setzen(geraet_entfernt);
    vx_zugang_start(d.oeffentlich.data());

    char id_text[12], fingerabdruck[24];
    vx_zugang_id_text(vx_zugang_eigene_id(), id_text);
    vx_fingerprint(d.oeffentlich.data(), fingerabdruck);
    // Called without a buffer just for the count; a negative result means the list cannot be read.
    int geraete = vx_zugang_geraete(nullptr, 0);
    if (geraete >= 0)
        protokoll_zeile("Geraete-ID dieses Hosts: %s (Fingerabdruck %s)   erlaubte Geraete: %d", id_text, fingerabdruck,
                        geraete);
    else
        protokoll_zeile("Geraete-ID dieses Hosts: %s (Fingerabdruck %s)   Geraeteliste host-devices.txt NICHT LESBAR "
                        "ODER BESCHAEDIGT - jedes Geraet braucht Passwort oder Zulassen, bis sie im Menue "
                        "zurueckgesetzt ist",
                        id_text, fingerabdruck);

    // Zeroed first, so without a record the three callbacks from the application stay null.
    OberflaecheVorgabe ui{};
    ui.dienst_beenden = dienst_beenden_einmal;
    ui.protokoll = ui_protokoll_weiter;
    ui.eingebettet = d.eingebettet.load() ? 1 : 0;
    if (v != nullptr) {
        ui.oeffnen = v->oeffnen;
        ui.wahl = v->wahl;
        ui.name_pruefen = v->name_pruefen;
    }
    vx_oberflaeche_starten(&ui);
    return 0;
}

void zuschauer_getrennt_melden(const char* wer, int abschied, const char* fingerabdruck) {
    // Negative means there was no viewer to say goodbye to; 1 means the goodbye arrived.
    if (abschied < 0) return;
    protokoll_zeile("%s: Verbindung zum Zuschauer %s geschlossen%s", wer, fingerabdruck,
                    abschied == 1 ? " (Abschied gemeldet)" : " - der Abschied kam nicht an");
}

// Ends sharing but keeps the service ready to resume. The viewer is told first, while its
// connection is still open; then the ports close and the display mode goes back.
void freigabe_aus() {
    Sitzung& s = sitzung();
    char fingerabdruck[24] = "";
    // The mark is set inside the goodbye, as in the quit, so a viewer being admitted meanwhile is
    // turned away in zulassen_und_begruessen.
    int abschied = abschied_senden(draht::ENDE_FREIGABE_AUS, fingerabdruck, [&s] { s.freigabe_aus.store(true); });
    if (abschied >= 0) {
        zuschauer_getrennt_melden("Freigabe aus", abschied, fingerabdruck);
        strom_anhalten_einreihen();
    }
    lauschen_stoppen();
    anzeigemodus_wiederherstellen("Freigabe aus");
    Dienststand& d = dienststand();
    // Moving the generation on is what ends the announcement thread, at its next check.
    d.freigabe_generation.fetch_add(1);
    d.lauscht.store(false);
    d.belegter_port.store(0);
    protokoll_zeile("Freigabe aus: Bild-, Eingabe- und Bekanntgabeport zu");
    vx_ui_zustand_geaendert();
}

void freigabe_an() {
    // Cleared before listening starts, because an arriving viewer would otherwise be refused. It
    // also lets freigaben_pruefen retry if the ports cannot be opened now.
    sitzung().freigabe_aus.store(false);
    if (lauschen_starten()) {
        int p = dienststand().video_port.load();
        protokoll_zeile("Freigabe an: Bild %d, Eingabe %d, Bekanntgabe %d", p, p + 1, p + 2);
    }
    vx_ui_zustand_geaendert();
}

// Takes the host down in a fixed order: goodbye, connections, held keys, display mode, sound,
// encoder, output file. It runs on a background thread through beenden_und_warten, and its waits
// have to fit into the 3 s allowed there.
void host_beenden() {
    Sitzung& s = sitzung();
    char fingerabdruck[24] = "";
    // From here on no viewer is greeted: the mark is set under the session lock.
    int abschied = abschied_senden(draht::ENDE_HOST_BEENDET, fingerabdruck, [&s] { s.host_endet.store(true); });
    // No connection thread may work on while the process ends: handshakes
    // and access phases are ended, an admission turns its viewer away.
    lauschen_beenden();
    zugangsphasen_schliessen();
    // Takes at most half of the quit's 3 s; connections that remain are logged and left behind.
    if (int rest = verbindungen_abwarten(VERBINDUNGEN_FRIST); rest > 0)
        protokoll_zeile("Beenden: %d Verbindung(en) enden nicht rechtzeitig - das Beenden geht weiter", rest);
    // A key the viewer still held would otherwise stay pressed on the desktop after the host has
    // gone.
    if (int tasten = gehaltene_tasten_loslassen(); tasten > 0)
        protokoll_zeile("Beenden: %d gehaltene Taste(n) losgelassen", tasten);
    // The restore below changes the display configuration on this thread:
    // nothing may read the displays then in answer to its notifications.
    bildschirm_umbau_beenden();
    anzeigemodus_hier_wiederherstellen("Host beendet");
    zuschauer_getrennt_melden("Beenden", abschied, fingerabdruck);
    systemton_beenden();
    sperre_beobachten_beenden();
    // A capture start of a viewer admitted a moment ago runs on the
    // life-cycle queue: the stop waits behind it, so that no encoder works
    // on while the process ends.
    if (encoder_beim_beenden_melden()) lebenslauf_schlange().synchron(strom_beim_beenden_anhalten);
    // Closed after the stream stop, since the served stream may be written into this file.
    if (const Status s = ausgabedatei_schliessen(); !s) protokoll_zeile("%s", s.fehler().text.c_str());
    protokoll_zeile("Host beendet");
}

// Runs the quit once (on a thread of its own) and waits for it at most 3 s.
void beenden_und_warten() {
    Lebenslauf& l = lebenslauf();
    std::unique_lock lock(l.ende_sperre);
    if (!l.ende_begonnen) {
        l.ende_begonnen = true;
        dispatch::im_hintergrund([] {
            host_beenden();
            Lebenslauf& l = lebenslauf();
            std::lock_guard lock(l.ende_sperre);
            l.ende_fertig = true;
            l.ende_cv.notify_all();
        });
    }
    // Waiting releases the lock, which the background run needs to report its end. The predicate
    // covers a quit that finished earlier and spurious wake-ups. After a timeout the caller
    // returns while the quit carries on.
    if (!l.ende_cv.wait_for(lock, BEENDEN_FRIST, [&] { return l.ende_fertig; }))
        protokoll_zeile("Beenden: der Abschied ist nach 3 s nicht fertig - das Beenden geht weiter");
}

}  // namespace

void dienst_beenden_einmal() { beenden_und_warten(); }


}  // namespace vx::host

using namespace vx::host;

// Sets up without listening. Returns 0 when done, 2 when it was done before, 3 off the main thread
// and 5 when the key cannot be loaded.
int vx_app_einrichten(const AppVorgabe* v) {
    if (v != nullptr && v->wahl != nullptr) {
        std::string log = konfigpfad("host-protokoll.txt");
        std::string alt = konfigpfad("host-protokoll.alt.txt");
        // Must come before the log is opened below; the paths change only when both could be
        // determined.
        if (!log.empty() && !alt.empty()) hostprotokoll_pfade_setzen(log, alt);
    }
    hostprotokoll_oeffnen();
    if (!vx::dispatch::ist_hauptthread()) {
        protokoll_zeile("Dienst: Einrichten nicht auf dem Hauptfaden - nichts eingerichtet");
        return 3;
    }
    if (dienststand().eingerichtet.load()) return 2;
    protokoll_zeile("Die eine App: Oberflaeche, Schluessel und Zugang eingerichtet - lauschen erst mit der Freigabe");
    return app_einrichten_intern(v);
}

// Starts the service on the main thread. Returns 0 when running, 1 when another host runs for this
// user, 2 when already started and 3 off the main thread; errors of set-up and output file are
// passed through.
int vx_dienst_starten(const AppVorgabe* v) {
    hostprotokoll_oeffnen();
    if (!vx::dispatch::ist_hauptthread()) {
        protokoll_zeile("Dienst: Start nicht auf dem Hauptfaden - nicht gestartet");
        return 3;
    }
    Dienststand& d = dienststand();
    if (d.gestartet.load()) return 2;

    const bool eingerichtet = d.eingerichtet.load();
    // After an earlier set-up its stored values count, and those in the record given here are
    // ignored.
    const bool eingebettet = eingerichtet ? d.eingebettet.load() : (v != nullptr && v->eingebettet != 0);
    const std::vector<std::string> argumente = eingerichtet ? d.argumente : argumente_von(v);
    bool mit_serve = false;
    const int port = serve_port(argumente, mit_serve);

    // 0 means another instance holds the lock; a negative value means locking itself failed, which
    // does not stop the start.
    int instanz = vx_zugang_einzelinstanz();
    if (eingebettet) {
        protokoll_zeile("Host-Dienst im Client-Prozess (eingebettet)");
        if (instanz == 0) {
            // Lets the interface show the port as taken through vx_zustand_port_belegt; switching
            // sharing off resets it to 0.
            d.belegter_port.store(port);
            vx_ui_zustand_geaendert();
            protokoll_zeile("Es laeuft schon ein Vexandrial-Host fuer diesen Nutzer - der Dienst im Client startet nicht");
            return 1;
        }
    } else {
        if (!mit_serve) protokoll_zeile("Host-Modus (ohne Modus-Argument) auf dem Standard-Port");
        if (instanz == 0) {
            protokoll_zeile("Es laeuft schon ein Vexandrial-Host fuer diesen Nutzer - dieser Start endet");
            return 1;
        }
    }
    if (instanz < 0) protokoll_zeile("Einzelinstanz: host-instanz.lock laesst sich nicht sperren - der Host laeuft trotzdem");

    if (int rc = app_einrichten_intern(v); rc != 0) return rc;

    // The capture options of the command line count for the service too;
    // with "--capture S FILE" the served stream also goes into FILE. A
    // preparation read them already, with the probe.
    std::optional<std::pair<Werkzeugoptionen, Startprobe>> vorab;
    {
        std::lock_guard l(vorbereitung().sperre);
        // Taken out and emptied under the lock, so that a prepared probe serves one start only.
        vorab = std::exchange(vorbereitung().fertig, std::nullopt);
    }
    const Werkzeugoptionen optionen = vorab ? vorab->first : optionen_lesen(argumente);
    // Opened before the started flag is set: if it fails, the service counts as not started and
    // the call can be repeated.
    if (int rc = ausgabedatei_oeffnen(optionen.path); rc != 0) return rc;

    // From here on the start no longer fails; a missing permission, display or port is logged and
    // the host waits for it.
    d.gestartet.store(true);
    sitzung().freigabe_aus.store(false);

    if (!vx::plattform::bildschirmaufnahme_erlaubt()) {
        protokoll_zeile("Bildschirmaufnahme nicht freigegeben, frage nach.");
        vx::plattform::bildschirmaufnahme_anfragen();
        protokoll_zeile("Der Host laeuft ohne Bildschirmaufnahme weiter - sie startet, sobald die Freigabe erteilt ist");
    }
    const int bildrate = optionen.fps;
    encoderstand().mbit.store(optionen.mbit);
    // Without a preparation the probe runs here and holds up the main thread for its duration.
    const Startprobe probe = vorab ? vorab->second : startprobe_machen(bildrate, optionen.out_w, optionen.out_h);
    auto bildschirm = aufnahme_einrichten(bildrate, probe);
    if (!bildschirm)
        protokoll_zeile("Kein Bildschirm abrufbar (Freigabe fehlt oder kein Monitor) - der Host laeuft und wartet");
    zeiger_einrichten();
    dateien_einrichten();

    bildschirm_umbau_beobachten();
    sperre_beobachten_starten();
    // Stored before lauschen_starten, which is given no port of its own; resuming reads it again
    // for its log line.
    d.video_port.store(port);

    // The result is not needed here: d.lauscht decides on the log line, and the permission timer
    // retries every 3 s.
    lauschen_starten();
    vx_ui_zustand_geaendert();
    takte_starten();
    bedienungshilfen_einmal_fragen();

    if (d.lauscht.load()) protokoll_zeile("\n=== Dienst laeuft: Bild %d, Eingabe %d, Bekanntgabe %d ===", port, port + 1, port + 2);
    if (bildschirm)
        protokoll_zeile("Bildschirm %s: %s, %.0f Hz -> %dx%d, %d fps%s", bildschirm->beschreibung.c_str(),
                        bildschirm->groesse.c_str(), bildschirm->hz, bildschirm->breite, bildschirm->hoehe, bildrate,
                        bildschirm->wunsch ? (" - Wunsch " + *bildschirm->wunsch).c_str()
                                           : " - Automatik (folgt dem Hauptbildschirm)");
    protokoll_zeile("Bedienungshilfen-Freigabe (fuer Maus und Tastatur): %s",
                    vx::plattform::bedienungshilfen_erlaubt() ? "erteilt" : "FEHLT - Eingaben werden ignoriert");
    fuenf_sekunden_takte_starten();
    return 0;
}

// Makes the start probe ahead of time so that the main thread need not wait for it. Call it off
// the main thread and after the set-up. Returns 0 when a probe is ready, 2 when the service
// already runs, 3 on the main thread and 4 before the set-up.
int vx_dienst_vorbereiten() {
    Dienststand& d = dienststand();
    // Before the set-up the log is not opened: the set-up names its file.
    if (!d.eingerichtet.load()) return 4;
    hostprotokoll_oeffnen();
    if (vx::dispatch::ist_hauptthread()) {
        protokoll_zeile("Dienst: Vorbereitung nicht auf dem Hauptfaden - der Start macht sie selbst");
        return 3;
    }
    if (d.gestartet.load()) return 2;
    // Displays are read on the life-cycle queue, where display modes are
    // set, never beside it.
    std::pair<Werkzeugoptionen, Startprobe> fertig;
    lebenslauf_schlange().synchron([&] {
        fertig.first = optionen_lesen(d.argumente);
        encoderstand().mbit.store(fertig.first.mbit);
        fertig.second = startprobe_machen(fertig.first.fps, fertig.first.out_w, fertig.first.out_h);
    });
    // The lock covers only the handover, not the probe. A start that comes in the meantime finds
    // nothing prepared and probes for itself.
    std::lock_guard l(vorbereitung().sperre);
    vorbereitung().fertig = std::move(fertig);
    return 0;
}

// Returns before the ports are closed, since the work is queued; without a started service it does
// nothing.
void vx_dienst_anhalten() {
    if (!dienststand().gestartet.load()) return;
    protokoll_zeile("Freigabe aus: der Zuschauer bekommt den Abschied (Grund 1), die Ports gehen zu");
    zustand_schlange().asynchron(freigabe_aus);
}

void vx_dienst_fortsetzen() {
    if (!dienststand().gestartet.load()) return;
    zustand_schlange().asynchron(freigabe_an);
}

int vx_dienst_gestartet() { return dienststand().gestartet.load() ? 1 : 0; }

void vx_dienst_beenden() {
    if (!dienststand().gestartet.load()) return;
    beenden_und_warten();
}

// Reserves (nonzero) or releases (0) the pause for an update. A reservation returns 1 only when
// there is neither a viewer nor a connection in progress; 0 means try again later.
int vx_dienst_update_pause(int reservieren) {
    Sitzung& s = sitzung();
    if (reservieren == 0) {
        std::lock_guard tor(s.tor_sperre);
        s.update_pause = false;
        return 1;
    }
    // Does not wait: a session lock held by someone else already means the host is busy. This lock
    // is taken before tor_sperre.
    std::unique_lock lock(s.sperre, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    std::lock_guard tor(s.tor_sperre);
    // Check and mark happen under the same lock, so the connection count read here and the pause
    // set below belong together.
    if (s.zuschauer_socket.load() >= 0 || s.laufende_verbindungen > 0) return 0;
    s.update_pause = true;
    return 1;
}

int vx_zustand_zuschauer(char* puffer, size_t groesse) {
    bool da = zuschauer_da() != 0;
    std::string name = da ? zuschauer_name() : std::string();
    // A name that does not fit is cut off and still terminated. Without a viewer the buffer
    // becomes empty; without a buffer the return value alone tells.
    if (puffer != nullptr && groesse > 0) std::snprintf(puffer, groesse, "%s", name.c_str());
    return da ? 1 : 0;
}

int vx_zustand_bildschirmfreigabe() { return vx::plattform::bildschirmaufnahme_erlaubt() ? 1 : 0; }
int vx_zustand_bedienungshilfen() { return vx::plattform::bedienungshilfen_erlaubt() ? 1 : 0; }
int vx_zustand_port_belegt() { return dienststand().belegter_port.load(); }

int vx_zustand_encoder_steht() {
    Encoderlage e = encoder_lage();
    // A pending probe may still bring the encoder back, so it does not count as stuck; zulassung
    // uses the same rule for its capture start.
    return e.steht && !e.probe_offen ? 1 : 0;
}
