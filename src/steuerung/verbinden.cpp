/*
 * Turns a typed text, a device ID or a menu wish into a connection target, and starts, switches or
 * ends the session accordingly. Resolving yields either a target or a message: the target goes
 * into the shared session state, where the connection supervisor finds it, and the message becomes
 * the status hint. Disconnecting empties that state, releases held input and returns to the start
 * page. Session state and input channel have separate locks, which are taken here one after the
 * other and not nested.
 */
#include "src/steuerung/verbinden.h"

#include <sys/socket.h>
#include <unistd.h>

#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/kern/utf8.h"
#include "src/oberflaeche/platzhalter.h"
#include "host/vx_host.h"
#include "src/steuerung/app.h"
#include "src/steuerung/benchmarklauf.h"
#include "src/steuerung/maus.h"
#include "src/steuerung/zeichnen.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/leerlauf.h"
#include "src/steuerung/textfelder.h"
#include "src/verbindung/tasten.h"

namespace vx {

namespace {

// Only A to Z change; every other byte, parts of UTF-8 sequences included, passes through whatever
// the locale.
char klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both callers use the result only to see whether a text is blank; the text they pass on keeps its
// spaces.
std::string getrimmt(std::string_view t) {
    const auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && leer(t.front())) t.remove_prefix(1);
    while (!t.empty() && leer(t.back())) t.remove_suffix(1);
    return std::string(t);
}

// The list is gathered under its lock into a vector of its own, so callers can walk it with the
// lock already released. Before the device list exists the result is empty.
std::vector<GefundenesGeraet> geraeteliste_kopieren(App& app) {
    if (!app.geraete) return {};
    std::lock_guard lock(app.geraete->sperre);
    return geraeteliste_sammeln(*app.geraete);
}

// While the updater holds the host's update pause a relaunch may come at
// any moment: no session starts, and the target is dropped.
bool update_pause_gehalten(const App& app) { return app.leerlauf && app.leerlauf->pause_gehalten(); }

// The first-start gate shared by every way of connecting.
bool erststart_sperrt(App& app) {
    // A set value closes the gate, and the refusal also switches to the first-start page. Callers
    // test the update pause first, so a held pause leaves the page as it is.
    if (!app.ui.erststart_stand) return false;
    protokoll_schreiben(0, "Verbinden: erst der erste Start (Bedingungen und Nutzung)");
    app.ui.seite = Seite::Erststart;
    return true;
}

}  // namespace

// This compares spelling, not meaning: "PC:1" equals "pc:1", but a host name does not equal the IP
// address it stands for.
bool adressen_gleich(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (klein(a[i]) != klein(b[i])) return false;
    return true;
}

// The address decides first, then the ID, which recognises the same computer under another
// address. With "a:1" and ID 7 current, "b:1" with ID 7 gives SchonVerbunden; if either ID is
// missing it gives Neuverbinden.
Zielvergleich ziel_vergleichen(const std::optional<AktuellesZiel>& aktuell, std::string_view text,
                               std::optional<uint32_t> id) {
    if (getrimmt(text).empty()) return Zielvergleich::Nichts;
    const std::string ziel = standardport_ergaenzen(text);
    if (!aktuell) return Zielvergleich::Verbinden;
    if (adressen_gleich(standardport_ergaenzen(aktuell->adresse), ziel)) return Zielvergleich::SchonVerbunden;
    if (id && aktuell->geraete_id && *id == *aktuell->geraete_id) return Zielvergleich::SchonVerbunden;
    return Zielvergleich::Neuverbinden;
}

// A current target exists only on the session page. Its ID is derived from the host key in the
// channel binding; without a binding it stays empty and only the address can match.
std::optional<AktuellesZiel> aktuelles_ziel(App& app) {
    if (app.ui.seite != Seite::Sitzung) return std::nullopt;
    AktuellesZiel z{app.ui.adresse, std::nullopt};
    std::lock_guard lock(app.sitzung->sperre);
    if (app.sitzung->kanalbindung) z.geraete_id = geraete_id_von(app.sitzung->kanalbindung->hostschluessel);
    return z;
}

void statusmeldung_setzen(Sitzungsstand& sitzung, Meldung meldung) {
    // Logging has to come before the move below, which takes the detail text away; here it also
    // runs outside the lock.
    protokoll_schreiben(0, meldung.detail);
    std::lock_guard lock(sitzung.sperre);
    sitzung.hinweis = std::move(meldung);
    sitzung.lagekennung.reset();
}

void verbindung_starten(App& app, const Verbindungsziel& ziel) {
    if (update_pause_gehalten(app) || erststart_sperrt(app)) return;
    const std::string adresse = standardport_ergaenzen(ziel.adresse);
    app.ui.adresse = adresse;
    {
        std::lock_guard lock(app.eingabe->sperre);
        eingabekanal_neu(*app.eingabe, zweitkanal_adresse(adresse));
    }
    {
        std::lock_guard lock(app.sitzung->sperre);
        // Target, wanted ID and name change in one lock scope, so a reader holding the lock never
        // pairs the new address with the previous host's ID or name.
        app.sitzung->verbindungsziel = adresse;
        // The host admitted last says nothing about this target: another
        // host asking for access must get the password dialog.
        app.sitzung->angenommener_schluessel.reset();
        app.sitzung->gewuenschte_id = ziel.geraete_id;
        app.sitzung->zielname = ziel.name;
        app.sitzung->hinweis.reset();
        app.sitzung->lagekennung.reset();
        // A reply given to the previous host must not stand as the answer to this one's access
        // question.
        app.sitzung->zugangsantwort = Zugangsantwort();
    }
    app.id_suche.reset();
    // A caller that wants an ID displayed must set it after this function returns, as
    // verbinden_mit_eingabe does.
    app.ui.ziel_id.reset();
    passwortfeld_leeren(app);
    app.ui.seite = Seite::Sitzung;
    app.ganz_neu_zeichnen = true;
}

void bekannte_hosts_laden(App& app, bool erzwingen) {
    uint64_t zaehler = 0;
    {
        std::lock_guard lock(app.sitzung->sperre);
        // The counter is taken before the file is read. If it moves during the read, the next call
        // sees the difference and loads again.
        zaehler = app.sitzung->hosts_zaehler;
    }
    if (!erzwingen && app.hosts_geladen && zaehler == app.hosts_zaehler) return;
    // Marked as loaded before the attempt: if reading fails, the list stays empty and unforced
    // calls do not retry until the counter moves.
    app.hosts_geladen = true;
    app.hosts_zaehler = zaehler;
    app.ui.bekannte_hosts.clear();
    auto pfad = ablagepfad_bilden("hosts.txt");
    if (!pfad) return;
    auto liste = hosts_lesen(*pfad);
    if (liste) app.ui.bekannte_hosts = std::move(liste.wert().eintraege);
}

std::variant<Verbindungsziel, Meldung> ziel_aufloesen(App& app, std::string_view text, std::optional<uint32_t> id) {
    bekannte_hosts_laden(app, true);
    const auto zeilen = geraeteliste_kopieren(app);
    auto ergebnis = verbindungsziel_aufloesen(text, id, zeilen, app.ui.bekannte_hosts);
    if (auto* m = std::get_if<Meldung>(&ergebnis)) return std::move(*m);
    auto& z = std::get<Zielangabe>(ergebnis);
    Verbindungsziel ziel{z.adresse, z.name, std::nullopt};
    // An ID found by the resolution takes precedence over the one passed in; with neither, the
    // target carries no ID.
    if (z.per_id || id) ziel.geraete_id = z.per_id ? z.geraete_id : id;
    return ziel;
}

void verbinden_mit_eingabe(App& app, std::string text) {
    if (update_pause_gehalten(app) || erststart_sperrt(app)) return;
    if (getrimmt(text).empty()) return;
    const auto gelesen = geraete_id_lesen(text);
    if (gelesen) {
        // The typed ID is compared with the one derived from this computer's host key. If no key
        // can be loaded, the check is skipped and the ID is resolved like any other.
        if (auto eigen = hostschluessel_laden(); eigen && geraete_id_von(*eigen) == *gelesen) {
            Meldung m;
            m.kennung = TextKennung::MsgSelf;
            m.detail = "Verbinden: ID " + geraete_id_formatieren(*gelesen) +
                       ": ist dieser Rechner selbst - kein Verbinden zu sich selbst";
            statusmeldung_setzen(*app.sitzung, std::move(m));
            return;
        }
    }
    // A text that reads as an ID is resolved by that ID alone, with an empty text; anything else
    // is resolved as text without an ID.
    auto ergebnis = gelesen ? ziel_aufloesen(app, "", gelesen) : ziel_aufloesen(app, text, std::nullopt);
    if (auto* ziel = std::get_if<Verbindungsziel>(&ergebnis)) {
        verbindung_starten(app, *ziel);
        // The status panel names a target typed as an ID by that ID.
        if (gelesen && app.ui.seite == Seite::Sitzung) app.ui.ziel_id = gelesen;
    } else {
        statusmeldung_setzen(*app.sitzung, std::get<Meldung>(std::move(ergebnis)));
    }
}

std::optional<uint32_t> host_id_zur_adresse(App& app, std::string_view text) {
    // The text is compared as given, without adding the default port, and the first match in list
    // order wins.
    for (const auto& g : geraeteliste_kopieren(app))
        if (adressen_gleich(g.adresse.text(), text)) return g.geraete_id;
    return std::nullopt;
}

std::string host_eintrag_finden(App& app, std::string_view text) {
    const std::string adresse = standardport_ergaenzen(text);
    for (const auto& g : geraeteliste_kopieren(app))
        if (adressen_gleich(g.adresse.text(), adresse)) return g.name;
    return {};
}

void ziel_oeffnen(App& app, Zielwunsch wunsch, const std::string& text) {
    switch (wunsch) {
        case Zielwunsch::NurFenster: fenster_zeigen(app); return;
        case Zielwunsch::Beenden:
            protokoll_schreiben(0, "Menueleiste: Beenden");
            app.beenden = true;
            return;
        case Zielwunsch::Text: break;
    }
    fenster_zeigen(app);
    auto id = host_id_zur_adresse(app, text);
    auto aufgeloest = ziel_aufloesen(app, text, id);
    // If the resolution answers with a message, the raw text remains the target and the attempt
    // goes on with it.
    Verbindungsziel ziel{text, std::nullopt, std::nullopt};
    if (auto* z = std::get_if<Verbindungsziel>(&aufgeloest)) ziel = *z;
    // A target without an ID gets a second lookup by its resolved address, so a session already
    // running to that device under another address can be recognised.
    const auto vergleich_id = ziel.geraete_id ? ziel.geraete_id : host_id_zur_adresse(app, ziel.adresse);
    const std::string adresse = standardport_ergaenzen(ziel.adresse);
    switch (ziel_vergleichen(aktuelles_ziel(app), ziel.adresse, vergleich_id)) {
        case Zielvergleich::Nichts: return;
        case Zielvergleich::SchonVerbunden:
            protokoll_schreiben(0, "Menueleiste: Verbinden mit " + adresse + " - Sitzung dorthin laeuft schon (unter " +
                                       app.ui.adresse + ")");
            return;
        case Zielvergleich::Verbinden:
            protokoll_schreiben(0, "Menueleiste: verbinde mit " + adresse);
            verbindung_starten(app, ziel);
            return;
        case Zielvergleich::Neuverbinden:
            protokoll_schreiben(0, "Menueleiste: trenne " + app.ui.adresse + " und verbinde mit " + adresse);
            // Disconnecting must come first, because it clears the target fields that the start
            // then fills.
            trennen(app, true);
            verbindung_starten(app, ziel);
            return;
    }
}

void trennen(App& app, bool herunterfahren) {
    benchmark_abbrechen(app, false);
    app.id_suche.reset();
    app.ui.ziel_id.reset();
    int socket = -1;
    std::shared_ptr<Dateisendung> sendung;
    {
        std::lock_guard lock(app.sitzung->sperre);
        Sitzungsstand& s = *app.sitzung;
        s.verbindungsziel.reset();
        s.angenommener_schluessel.reset();
        s.zielname.reset();
        s.gewuenschte_id.reset();
        s.hinweis.reset();
        s.lagekennung.reset();
        s.zugangsfrage.reset();
        s.zugangsantwort = Zugangsantwort();
        s.bildbytes = 0;
        s.vollbilder = 0;
        sitzungsdaten_leeren(s);
        // The file send and the socket are only taken out under the lock and are ended after it is
        // released. Leaving -1 behind keeps a second call from closing the same descriptor again.
        sendung = std::move(s.dateisendung);
        socket = std::exchange(s.videosocket, -1);
    }
    // The file sends waiting for the host end with the dropped handle.
    sendung.reset();
    {
        std::lock_guard lock(app.eingabe->sperre);
        // Keys and the three mouse buttons are released while the channel still belongs to the old
        // host. After the renewal with an empty address the releases could no longer reach it, and
        // keys could stay pressed there.
        tasten_loslassen(*app.eingabe);
        for (uint8_t k = 0; k < 3; ++k) maustaste_senden(*app.eingabe, k, false);
        eingabekanal_neu(*app.eingabe, std::string());
    }
    if (socket >= 0) {
        // Shutdown ends the connection in both directions, even for a thread still blocked on the
        // socket; close alone only gives up this descriptor.
        if (herunterfahren) ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
    menue_schliessen(app);
    app.ui.seite = Seite::Start;
    // This also requests the full redraw that the page change needs.
    bild_vergessen(app);
    passwortfeld_leeren(app);
    if (app.ui.maus_gefangen) maus_freigeben(app, "Sitzung beendet");
    app.maus_wunsch = 2;
    app.fokus_verloren = false;
    zeiger_zuruecksetzen(app);
    app.sitzungsziel_kopie.clear();
}

// The host service's ID comes first once its setup has been attempted, with 0 meaning none. Next
// comes a value less than 10 s old, and only then is the host key loaded again.
std::optional<uint32_t> eigene_id(App& app) {
    const auto jetzt = std::chrono::steady_clock::now();
    if (app.freigabe && app.freigabe->einrichtung_versucht) {
        if (const uint32_t id = vx_zugang_eigene_id(); id != 0) {
            app.eigene_id = App::EigeneId{id, jetzt};
            return id;
        }
    }
    if (app.eigene_id && jetzt - app.eigene_id->berechnet < std::chrono::seconds(10)) return app.eigene_id->id;
    // If the key cannot be loaded, the old value and its time stay. A value 11 s old is then still
    // returned, and the next call tries the key again.
    if (auto schluessel = hostschluessel_laden()) app.eigene_id = App::EigeneId{geraete_id_von(*schluessel), jetzt};
    if (app.eigene_id) return app.eigene_id->id;
    return std::nullopt;
}

}  // namespace vx
