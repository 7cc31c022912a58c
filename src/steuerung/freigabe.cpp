/*
 * Runs sharing through the embedded host engine: it reduces the program's arguments to those
 * passed on to the engine, sets the engine up once, and starts, halts or resumes the service as
 * the wish changes. The state lives in FreigabeStand; until the engine is set up, a changed wish
 * is only recorded there. A first start is made ready on a detached thread, which wakes the loop
 * when done. freigabe_vorbereitung_pruefen then collects the result and starts the service if the
 * wish still holds.
 */
#include "src/steuerung/freigabe.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "host/vx_host.h"
#include "src/kern/datenordner.h"
#include "src/kern/geraetename.h"
#include "src/kern/protokoll.h"
#include "src/kern/start.h"
#include "src/steuerung/app.h"
#include "src/steuerung/erster_start.h"
#include "src/steuerung/menueleiste.h"

namespace vx {

namespace {

// Only a leading "--" counts, so a value such as "-5" still passes as a value.
bool ist_option(const std::string& a) { return a.rfind("--", 0) == 0; }

// An optional '+', then 1 to 5 digits of value at most 65535.
bool ist_port(const std::string& a) {
    std::string_view z = a;
    if (!z.empty() && z.front() == '+') z.remove_prefix(1);
    // The five-character limit also keeps wert from overflowing; "65536" gets through here and
    // fails the last comparison, while a lone "+" is already empty.
    if (z.empty() || z.size() > 5) return false;
    uint32_t wert = 0;
    for (char c : z) {
        if (c < '0' || c > '9') return false;
        wert = wert * 10 + static_cast<uint32_t>(c - '0');
    }
    return wert <= 65535;
}

}  // namespace

// A text with an embedded NUL becomes an empty one instead of being cut short, so the other
// arguments keep their positions.
EngineVorgabe::EngineVorgabe(const std::vector<std::string>& argumente) {
    for (const auto& t : argumente) texte_.push_back(t.find('\0') == std::string::npos ? t : std::string());
    // Pointers are taken only once texte_ is complete, because a growing vector moves its strings.
    // They point into this object and are valid no longer than it is.
    for (const auto& t : texte_) zeiger_.push_back(t.c_str());
    // The closing null pointer is not included in argument_anzahl.
    zeiger_.push_back(nullptr);
    vorgabe_.eingebettet = 1;
    vorgabe_.argument_anzahl = static_cast<int32_t>(texte_.size());
    vorgabe_.argumente = zeiger_.data();
    vorgabe_.oeffnen = oeffnen_rueckruf;
    vorgabe_.wahl = menue_wahl_rueckruf;
    vorgabe_.name_pruefen = name_pruefen_rueckruf;
}

// Anything not recognised is dropped: "--fps 60 --foo --serve 5000" becomes "vexandrial --fps 60
// --serve 5000".
std::vector<std::string> host_engine_argumente(std::span<const std::string> a) {
    std::vector<std::string> v{"vexandrial"};
    bool mit_serve = false;
    // Looked up beforehand, so that "--capture" is also kept when it stands before "--serve".
    for (const auto& x : a) mit_serve = mit_serve || x == "--serve";
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& o = a[i];
        const bool hat_naechstes = i + 1 < a.size();
        if (o == "--fps" || o == "--out" || o == "--mbit" || o == "--display") {
            // An option without its value is dropped, and the next argument is examined in its own
            // right: "--fps --serve" leaves just "--serve".
            if (hat_naechstes && !ist_option(a[i + 1])) {
                v.push_back(o);
                v.push_back(a[++i]);
            }
        } else if (o == "--fest" || o == "--fixed") {
            v.push_back(o);
        } else if (o == "--serve") {
            v.push_back(o);
            if (hat_naechstes && ist_port(a[i + 1])) v.push_back(a[++i]);
        } else if (o == "--capture") {
            // Needs both values as well as "--serve"; otherwise the option is dropped, and its
            // stray values fall away in the following rounds.
            if (mit_serve && i + 2 < a.size() && !ist_option(a[i + 1]) && !ist_option(a[i + 2])) {
                v.push_back(o);
                v.push_back(a[i + 1]);
                v.push_back(a[i + 2]);
                i += 2;
            }
        }
    }
    return v;
}

FreigabeStand freigabe_einrichten(std::span<const std::string> argumente, bool wunsch) {
    FreigabeStand s;
    s.argumente = host_engine_argumente(argumente);
    s.serve = std::find(argumente.begin(), argumente.end(), "--serve") != argumente.end();
    s.gewuenscht = wunsch;
    s.an = wunsch;
    return s;
}

void freigabe_starten(const std::vector<std::string>& argumente) {
    const EngineVorgabe c(argumente);
    const int r = vx_dienst_starten(&c.vorgabe());
    if (r == 0) {
        protokoll_schreiben(0, "Freigabe: an - der Host lauscht");
    } else if (r == 1) {
        protokoll_schreiben(0, "Freigabe: ein anderer Vexandrial-Host dieses Nutzers laeuft - diese bleibt aus");
    } else {
        protokoll_schreiben(0, "Freigabe: Host nicht gestartet (" + std::to_string(r) + ")");
    }
}

void freigabe_vorbereiten(FreigabeStand& stand) {
    if (stand.vorbereitung) return;  // one is at work; sharing starts when it is done
    // Held by the thread and the state together, so the result outlives whichever lets go first.
    auto v = std::make_shared<Startvorbereitung>();
    try {
        std::thread([v, wecken = stand.wecken] {
            ::pthread_setname_np(::pthread_self(), "vx-freigabe");
            // The result is stored before the flag, so a reader that sees fertig set also sees the
            // finished result.
            v->ergebnis.store(vx_dienst_vorbereiten());
            v->fertig.store(true);
            if (wecken) wecken();
        }).detach();
    } catch (const std::system_error& e) {
        // Without a thread of its own the start makes ready itself, as
        // it would without this step.
        protokoll_schreiben(0, "Freigabe: Vorbereitung ohne eigenen Faden (" + fehlertext_einzeilig(e.code()) +
                                   ") - der Start macht sie selbst");
        freigabe_starten(stand.argumente);
        return;
    }
    // Filled only once the thread exists; after a failed thread start the slot stays empty and a
    // later call can try again.
    stand.vorbereitung = std::move(v);
    protokoll_schreiben(0, "Freigabe: Host wird vorbereitet (Bildschirm und Codec-Probe) - das Fenster bleibt bedienbar");
}

void freigabe_vorbereitung_pruefen(App& app) {
    if (!app.freigabe || !app.freigabe->vorbereitung || !app.freigabe->vorbereitung->fertig.load()) return;
    FreigabeStand& f = *app.freigabe;
    // Empties the slot before any start, so that a new preparation is possible afterwards.
    const int r = std::exchange(f.vorbereitung, nullptr)->ergebnis.load();
    // A failed preparation is only logged; the start below is still attempted.
    if (r != 0) protokoll_schreiben(0, "Freigabe: Vorbereitung nicht gemacht (" + std::to_string(r) + ")");
    // Sharing switched off meanwhile, or on again: the wish in force now counts.
    if (f.gewuenscht && f.eingerichtet && vx_dienst_gestartet() == 0 && !freigabe_wartet_auf_erststart(app))
        freigabe_starten(f.argumente);
}

// Switching off does not cancel a preparation under way; its result is collected later and no
// start follows. Off and on again during one preparation therefore still leads to a single start.
bool freigabe_anwenden(FreigabeStand& stand, bool wunsch) {
    stand.an = wunsch;
    stand.gewuenscht = wunsch;
    if (!wunsch) {
        if (stand.eingerichtet) vx_dienst_anhalten();
        return true;
    }
    // The recorded wish is picked up by freigabe_engine_einrichten once the setup succeeds.
    if (!stand.eingerichtet) return true;
    if (vx_dienst_gestartet() == 0) {
        freigabe_vorbereiten(stand);
    } else {
        vx_dienst_fortsetzen();
    }
    return true;
}

void freigabe_umschalten(App& app) {
    // While the access-before-sign-in page saves or loads, sharing stays as
    // that operation found it.
    if (!app.freigabe || app.ui.vor_anmeldung.beschaeftigt) return;
    app.einstellungen.freigabe = !app.einstellungen.freigabe;
    einstellungen_sichern(app.einstellungen);
    freigabe_anwenden(*app.freigabe, app.einstellungen.freigabe);
    protokoll_schreiben(0, std::string("Freigabe: ") + (app.einstellungen.freigabe ? "an" : "aus"));
    menueleiste_auffrischen(app);
}

// No name is passed as a null pointer, whereas a name with an embedded NUL is passed as an empty
// string.
void dienstname_setzen(const std::optional<std::string>& name) {
    if (!name) {
        vx_dienst_name_setzen(nullptr);
        return;
    }
    const std::string c = name->find('\0') == std::string::npos ? *name : std::string();
    vx_dienst_name_setzen(c.c_str());
}

bool freigabe_engine_einrichten(App& app) {
    if (!app.freigabe) return true;
    FreigabeStand& f = *app.freigabe;
    if (f.einrichtung_versucht) return f.eingerichtet;
    // Set before the attempt, so a failure is remembered too and later calls return the first
    // outcome.
    f.einrichtung_versucht = true;
    const EngineVorgabe c(f.argumente);
    const int r = vx_app_einrichten(&c.vorgabe());
    // An engine that was already set up (2) counts as success and takes the same path.
    if (r == 0 || r == 2) {
        protokoll_schreiben(0, r == 0 ? "Freigabe: Host-Engine eingerichtet (Protokoll in host-protokoll.txt)"
                                      : "Freigabe: Host-Engine war schon eingerichtet");
        f.eingerichtet = true;
        // The name is handed over before the preparation, and so before the start that follows it.
        dienstname_setzen(app.einstellungen.geraetename);
        if (f.gewuenscht && !freigabe_wartet_auf_erststart(app)) freigabe_vorbereiten(f);
        return true;
    }
    if (r == 3) {
        protokoll_schreiben(0, "Freigabe: nicht auf dem Hauptfaden - Host-Engine nicht eingerichtet");
    } else if (r == 5 && f.serve) {
        // The host's own line above names the file and the cause.
        protokoll_schreiben(0, "Freigabe: host.key unlesbar oder nicht anlegbar - --serve endet mit Status 1");
        // With "--serve" a missing host key ends the whole program; without it the window carries
        // on with no host.
        app.endstatus = 1;
        app.beenden = true;
    } else if (r == 5) {
        protokoll_schreiben(0, "Freigabe: host.key unlesbar oder nicht anlegbar - ohne Host und ohne Symbol");
    } else {
        protokoll_schreiben(0, "Freigabe: Host-Engine nicht eingerichtet (" + std::to_string(r) + ")");
    }
    return false;
}

}  // namespace vx
