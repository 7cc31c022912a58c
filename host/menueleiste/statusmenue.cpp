/*
 * Builds the tray menu from a snapshot and carries out what the user picks. A refresh request runs
 * on the UI queue, reads host and application state into a MenueZustand and hands it to the main
 * thread, which starts the symbol on the first pass and replaces its menu when something in it
 * changed. Choices come back by item number and are dispatched by action; those that change access
 * or the login item run on the UI queue and ask for another refresh. The Leiste belongs to the
 * main thread, while the application's state crosses threads as a copy under one lock.
 */
#include "host/menueleiste/statusmenue.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <mutex>

#include "host/menueleiste/tafelwerk.h"
#include "host/service/dienst.h"
#include "host/service/geraete.h"
#include "host/service/namen.h"
#include "host/service/passwort.h"
#include "host/service/zugang.h"
#include "host/ui/menuetexte.h"
#include "plattform/ablage_x11.h"
#include "plattform/anmeldeobjekt.h"
#include "plattform/dispatch.h"
#include "plattform/krypto.h"
#include "plattform/statussymbol.h"
#include "plattform/utf8.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

constexpr size_t HOSTS_HOECHSTENS = 4;
constexpr size_t TEXT_HOECHSTENS = 4096;

// The copies of the application's state, guarded by one lock.
struct AppKopie {
    bool freigabe = false;
    bool ruhe = false;
    bool sitzungsseite = false;
    std::string ruhe_grund;
    std::vector<std::pair<std::string, std::string>> hosts;
    std::string titel = "Vexandrial";
    std::string fenster_schliessen;
};

std::mutex g_sperre;
AppKopie g_kopie;
// True from a request until the UI queue starts on it, so a burst of requests shares one read of
// the state.
std::atomic<bool> g_ausstehend{false};
// Set by the first vx_oberflaeche_fertig after the start; later calls then return at once.
std::atomic<bool> g_fertig{false};

// Main thread only.
struct Leiste {
    std::unique_ptr<plattform::Statussymbol> symbol;
    // Starting the symbol is tried once. If that failed, `symbol` stays empty and this flag keeps
    // later refreshes from trying again.
    bool symbol_versucht = false;
    // The last snapshot, renewed on each refresh even when the menu stays as it is; the actions
    // read from it.
    std::optional<MenueZustand> zustand;
    std::optional<std::vector<MenuePunkt>> modell;
    std::vector<std::string> zeilen;
    std::string geraete;
    // Each item's number on the bus, kept for the same item (same action
    // and data, or same text) across menus, and what each number does now.
    std::map<std::string, int32_t> ids;
    // Not reset when `ids` is cleared, so a number once given out is not reused for a different
    // item.
    int32_t naechste_id = 1;
    std::map<int32_t, MenuePunkt> nummern;
    Programmmenue programm;
    uint32_t programm_sprache = UINT32_MAX;
    std::unique_ptr<plattform::X11Ablage> ablage;
    bool ablage_versucht = false;
    uint64_t blinken = 0;
};

// Never deleted, so blocks that still run while the process ends do not meet a destroyed object.
Leiste& leiste() {
    static Leiste* l = new Leiste;
    return *l;
}

// A C text from the application: at most a bounded length, NUL-free by
// construction, invalid UTF-8 replaced.
std::string text_von(const char* t, std::string_view sonst = {}) {
    if (t == nullptr) return std::string(sonst);
    return utf8_ersetzen(std::string_view(t, strnlen(t, TEXT_HOECHSTENS)));
}

void auffrischen_anfordern();

bool umschalter(MenueAktion a) {
    return a == MenueAktion::Freigabe || a == MenueAktion::RuheVerhindern || a == MenueAktion::Anmelden;
}

// The identity an item keeps from one menu to the next. Items without a title are told apart by
// their position under the parent, items with an action by its number and data wherever they
// stand, the rest by parent key and text. At the top level an untitled item at index 3 gives `|-3`
// and a plain item named Info gives `|tInfo`.
std::string schluessel(const MenuePunkt& p, const std::string& eltern, size_t stelle) {
    if (!p.titel) return eltern + "|-" + std::to_string(stelle);
    if (p.aktion != MenueAktion::Keine) return "a" + std::to_string(static_cast<int>(p.aktion)) + "|" + p.daten;
    return eltern + "|t" + *p.titel;
}

// Converts the menu tree for the symbol and on the way records what each number does. `vergeben`
// holds the numbers used in this build and is shared by all levels, so a number stays unique
// across submenus too.
void symbolpunkte(const std::vector<MenuePunkt>& m, const std::string& eltern, std::set<int32_t>& vergeben,
                  std::vector<plattform::SymbolPunkt>& aus) {
    Leiste& l = leiste();
    for (size_t i = 0; i < m.size(); ++i) {
        const MenuePunkt& p = m[i];
        const std::string k = schluessel(p, eltern, i);
        auto [it, neu] = l.ids.try_emplace(k, 0);
        // Two items with the same key must not share a number: the second takes a fresh one, which
        // also replaces the stored one. If a key holds 5 and the counter stands at 9, the first
        // item gets 5 and its duplicate 9; in the next build the first gets 9 and the duplicate a
        // new number.
        if (neu || vergeben.count(it->second)) it->second = l.naechste_id++;
        vergeben.insert(it->second);
        plattform::SymbolPunkt s;
        s.nummer = it->second;
        s.titel = p.titel;
        // An item marked `kopf` is offered as inactive even when `aktiv` is set.
        s.aktiv = p.aktiv && !p.kopf;
        s.umschalter = umschalter(p.aktion);
        s.haken = p.haken;
        s.gemischt = p.gemischt;
        // Stored without its submenu, as the recursion below gives each child an entry of its own.
        MenuePunkt ohne_unter = p;
        ohne_unter.unter.clear();
        l.nummern[s.nummer] = std::move(ohne_unter);
        symbolpunkte(p.unter, k, vergeben, s.unter);
        aus.push_back(std::move(s));
    }
}

// Appends a short notice to the title and takes it back after `dauer`. Without a symbol there is
// no title to change.
void titel_blinken(uint32_t text_id, std::chrono::milliseconds dauer) {
    Leiste& l = leiste();
    if (!l.symbol) return;
    std::string titel;
    {
        std::lock_guard lock(g_sperre);
        titel = g_kopie.titel;
    }
    l.symbol->titel_setzen(titel + " – " + std::string(vx_text(text_id)));
    // Each notice takes a new round number. If notice 5 starts while 4 is still showing, the timer
    // of 4 finds 5 in `blinken` and leaves the title alone; the timer of 5 restores it. Otherwise
    // the older timer would cut the newer notice short.
    const uint64_t runde = ++l.blinken;
    dispatch::hauptschlange().nach(dauer, [runde] {
        Leiste& l2 = leiste();
        if (l2.blinken != runde || !l2.symbol) return;
        // The title is read again here, since the application may have set another one while the
        // notice was up.
        std::lock_guard lock(g_sperre);
        l2.symbol->titel_setzen(g_kopie.titel);
    });
}

// A copy the user asked for: plain, or concealed for a password.
void ablage_kopieren(const std::string& text, plattform::Ablagemarke marke) {
    Leiste& l = leiste();
    // Opened on first use and tried only once: after a failure later copies do nothing, and the
    // log line is not repeated.
    if (!l.ablage_versucht) {
        l.ablage_versucht = true;
        l.ablage = plattform::X11Ablage::oeffnen();
        if (!l.ablage) ui_protokoll("Oberflaeche: keine Zwischenablage (X11) - nichts kopiert");
    }
    if (l.ablage) l.ablage->text_setzen(text, marke);
}

void wahl_melden(int code, const char* text = nullptr) {
    const OberflaecheVorgabe& v = oberflaeche_vorgabe();
    // Without a callback the choice goes nowhere, so the menu items can report theirs without
    // checking first.
    if (v.wahl) v.wahl(code, text);
}

// An access action on the UI queue; a failure is logged and flashed.
void zugang_ausfuehren(const char* name, std::function<int()> aktion, std::optional<uint32_t> fehlertext) {
    // Anything but 0 from `aktion` counts as failure. The refresh follows either way, so the menu
    // shows the state actually reached.
    ui_schlange().asynchron([name, aktion = std::move(aktion), fehlertext] {
        const int r = aktion();
        if (r != 0) {
            ui_protokoll("Oberflaeche: %s gescheitert (%d)", name, r);
            if (fehlertext)
                dispatch::hauptschlange().asynchron([t = *fehlertext] { titel_blinken(t, 4000ms); });
        }
        auffrischen_anfordern();
    });
}

void anmeldung_umschalten_mit(int stand);

// Puts one snapshot on the symbol. The model is rebuilt on each call, but the symbol is given a
// new menu only when the flattened lines or the device records differ, which leaves an unchanged
// menu alone.
void menue_zeigen(MenueZustand z) {
    Leiste& l = leiste();
    if (!l.symbol_versucht) {
        l.symbol_versucht = true;
        plattform::SymbolWege w;
        w.gewaehlt = [](int32_t n) {
            // Posted to the main queue, since the number table may be read only there. A number
            // the current menu no longer has is dropped.
            dispatch::hauptschlange().asynchron([n] {
                Leiste& l2 = leiste();
                const auto it = l2.nummern.find(n);
                if (it == l2.nummern.end()) return;
                // A copy, so that the item does not depend on the table staying unchanged while
                // its action runs.
                const MenuePunkt p = it->second;
                menuepunkt_waehlen(p);
            });
        };
        w.aktiviert = [] {
            dispatch::hauptschlange().asynchron([] {
                const OberflaecheVorgabe& v = oberflaeche_vorgabe();
                if (v.eingebettet && v.oeffnen) v.oeffnen();
            });
        };
        // Opening the menu asks for a fresh snapshot, which arrives a little later through both
        // queues.
        w.oeffnet = [] { auffrischen_anfordern(); };
        w.protokoll = [](const std::string& zeile) { ui_protokoll("%s", zeile.c_str()); };
        std::string titel;
        {
            std::lock_guard lock(g_sperre);
            titel = g_kopie.titel;
        }
        l.symbol = plattform::Statussymbol::starten(std::move(w), titel);
        // Gives the tray three seconds to answer before the log points to another way in. The
        // check has to run on the main queue, because vx_menueleiste_steht answers 0 on other
        // threads.
        dispatch::hauptschlange().nach(3s, [] {
            if (vx_menueleiste_steht()) return;
            ui_protokoll("Oberflaeche: Symbol in der Menueleiste nicht sichtbar - Doppelklick auf die App zeigt %s",
                         oberflaeche_vorgabe().oeffnen ? "das Fenster" : "das Menue");
        });
    }
    std::vector<MenuePunkt> modell = menue_modell(z);
    std::vector<std::string> zeilen;
    menue_abflachen(modell, "", zeilen);
    const bool viewer = z.zuschauer.has_value();
    // The raw device records are compared as well as the lines, so a changed record rebuilds the
    // menu even if its text reads the same.
    if (!l.modell || zeilen != l.zeilen || z.geraete != l.geraete) {
        l.zeilen = std::move(zeilen);
        l.geraete = z.geraete;
        l.modell = std::move(modell);
        // Emptied before the rebuild, so numbers of items that are gone no longer lead to an
        // action.
        l.nummern.clear();
        // Texts that came and went (viewer names) are not kept for ever.
        if (l.ids.size() > 4096) l.ids.clear();
        std::vector<plattform::SymbolPunkt> punkte;
        std::set<int32_t> vergeben;
        symbolpunkte(*l.modell, "", vergeben, punkte);
        if (l.symbol) {
            l.symbol->menue_setzen(std::move(punkte));
            l.symbol->punkt_setzen(viewer);
        }
    }
    // Has to come last, as `z` is moved from here. It also runs when the menu was left alone, so
    // actions work with the newest snapshot.
    l.zustand = std::move(z);
}

void auffrischen_anfordern() {
    // The exchange sets the flag and tells whether it was set before; only the caller that found
    // it clear queues work. Before the start, the first condition returns without touching the
    // flag.
    if (!oberflaeche_gestartet() || g_ausstehend.exchange(true)) return;
    ui_schlange().asynchron([] {
        // Cleared before the state is read, not after. A change during the read can then queue
        // another refresh; with the flag still set, its request would be dropped and the menu
        // would stay out of date.
        g_ausstehend.store(false);
        MenueZustand z = menue_zustand_lesen();
        dispatch::hauptschlange().asynchron([z = std::move(z)]() mutable { menue_zeigen(std::move(z)); });
    });
}

// What the reader returns is not looked at; only the buffer counts. An empty text or invalid UTF-8
// becomes `?`.
std::string zustandstext(int (*lesen)(char*, size_t)) {
    char puffer[129] = {};
    lesen(puffer, 128);
    // strnlen keeps the length within the 128 bytes the reader was offered, even if it wrote no
    // NUL.
    const std::string_view t(puffer, strnlen(puffer, 128));
    return t.empty() || !utf8_gueltig(t) ? std::string("?") : std::string(t);
}

MenuePunkt punkt(std::string titel, MenueAktion aktion, std::string taste) {
    MenuePunkt p;
    p.titel = std::move(titel);
    p.aktion = aktion;
    p.aktiv = true;
    p.taste = std::move(taste);
    return p;
}

void programmmenue_auffrischen(bool sitzungsseite, const std::string& fenster_schliessen) {
    Leiste& l = leiste();
    l.programm = programmmenue_bauen(sitzungsseite, fenster_schliessen);
    // Remembered so that vx_app_stand_setzen can tell when the labels are in an outdated language.
    l.programm_sprache = vx_texte_aktuell();
}

}  // namespace

MenueZustand menue_zustand_lesen() {
    MenueZustand z;
    z.eigene_id = vx_zugang_eigene_id();
    {
        char pw[129] = {};
        // A negative result leaves `passwort` unset, and the item that copies it then does
        // nothing. The stack buffer is wiped below; the snapshot keeps its own copy for that item.
        if (vx_zugang_passwort(pw, sizeof pw) >= 0) z.passwort = std::string(pw, strnlen(pw, 128));
        krypto::loeschen(pw, sizeof pw);
    }
    {
        std::vector<Geraeteeintrag> feld(MENUE_GERAETE_HOECHSTENS);
        const int n = vx_zugang_geraete(feld.data(), static_cast<int>(feld.size()));
        // Capped at the room in `feld`, so the byte copy below stays inside it even if the call
        // reports more entries. A negative result is kept as the count and leaves `geraete` empty.
        z.geraete_anzahl = std::min<int>(n, static_cast<int>(MENUE_GERAETE_HOECHSTENS));
        if (n > 0)
            z.geraete.assign(reinterpret_cast<const char*>(feld.data()),
                             static_cast<size_t>(z.geraete_anzahl) * GERAETEEINTRAG_GROESSE);
    }
    {
        char puffer[129] = {};
        // Only 1 means there is a viewer. One whose name is empty or not valid UTF-8 still counts
        // and is shown as `?`.
        if (vx_zustand_zuschauer(puffer, 128) == 1) {
            const std::string_view t(puffer, strnlen(puffer, 128));
            z.zuschauer = t.empty() || !utf8_gueltig(t) ? std::string("?") : std::string(t);
        }
    }
    z.bildschirm = vx_zustand_bildschirmfreigabe() != 0;
    z.bedienung = vx_zustand_bedienungshilfen() != 0;
    z.anmelden = static_cast<AnmeldeStand>(vx_anmeldung_stand());
    z.port_belegt = vx_zustand_port_belegt();
    z.encoder_steht = vx_zustand_encoder_steht() == 1;
    // A `wahl` callback means an application is attached; without one these fields keep their
    // defaults. The device name is read before the lock is taken, so the lock covers only the
    // copies.
    if (oberflaeche_vorgabe().wahl) {
        z.app = true;
        z.geraetename = zustandstext(vx_zustand_geraetename);
        std::lock_guard lock(g_sperre);
        z.freigabe = g_kopie.freigabe;
        z.ruhe = g_kopie.ruhe;
        if (!g_kopie.ruhe_grund.empty()) z.ruhe_grund = g_kopie.ruhe_grund;
        z.hosts = g_kopie.hosts;
    }
    return z;
}

Programmmenue programmmenue_bauen(bool sitzungsseite, const std::string& fenster_schliessen) {
    // While a session shows, the keys go to the remote computer.
    const std::string q = sitzungsseite ? "" : "q";
    MenuePunkt app = punkt("Vexandrial", MenueAktion::Keine, "");
    // This title is empty but set, unlike that of an item without one. The missing action is what
    // makes programmmenue_taste answer Verbergen.
    MenuePunkt verbergen = punkt("", MenueAktion::Keine, sitzungsseite ? "" : "h");
    app.unter.push_back(std::move(verbergen));
    // Both branches use the same key, so `q` closes the window when the application supplied a
    // text for that and quits otherwise.
    if (!fenster_schliessen.empty()) {
        app.unter.push_back(punkt(fenster_schliessen, MenueAktion::FensterSchliessen, q));
    } else {
        app.unter.push_back(punkt(std::string(vx_text(T_BEENDEN)), MenueAktion::Beenden, q));
    }
    Programmmenue m;
    m.punkte.push_back(std::move(app));
    // Kept apart from `punkte`, so programmmenue_taste does not find these keys.
    for (const char* taste : {"z", "Z", "x", "c", "v", "a"}) m.bearbeiten.push_back(punkt("", MenueAktion::Keine, taste));
    return m;
}

Programmmenue programmmenue() { return leiste().programm; }

bool menueleiste_entschieden() {
    const Leiste& l = leiste();
    // Before the first attempt nothing is decided. After a failed start the answer is final, as no
    // second attempt follows.
    return l.symbol_versucht && (!l.symbol || l.symbol->entschieden());
}

std::optional<std::string> menueleiste_busname() {
    const Leiste& l = leiste();
    if (!l.symbol) return std::nullopt;
    return l.symbol->busname();
}

Programmtaste programmmenue_taste(std::string_view taste) {
    // An empty key would match the outer item, whose `taste` is empty and which has no action, and
    // wrongly answer Verbergen.
    if (taste.empty()) return Programmtaste::Keine;
    const MenuePunkt* gefunden = nullptr;
    // Searches depth first, and the first match in menu order wins. The lambda is handed itself as
    // a parameter because it cannot name itself for the recursion.
    const auto suchen = [&](const auto& selbst, const std::vector<MenuePunkt>& punkte) -> void {
        for (const MenuePunkt& p : punkte) {
            if (gefunden) return;
            if (p.taste == taste) gefunden = &p;
            selbst(selbst, p.unter);
        }
    };
    // A copy, because `gefunden` points into it and the action may lead to the menu being built
    // anew.
    const Programmmenue menue = leiste().programm;
    suchen(suchen, menue.punkte);
    if (!gefunden) return Programmtaste::Keine;
    // The one item with a key but no action of this menu is the hidden Hide
    // item: hiding belongs to the application, as its window is its own.
    if (gefunden->aktion == MenueAktion::Keine) return Programmtaste::Verbergen;
    menuepunkt_waehlen(*gefunden);
    return Programmtaste::Ausgefuehrt;
}

std::optional<std::vector<MenuePunkt>> menueleiste_menue() { return leiste().modell; }

// Works from the last snapshot, not a fresh read. Before the first refresh there is none: the ID
// is then read directly, the password item does nothing and the login item counts as off.
void menuepunkt_waehlen(const MenuePunkt& p) {
    Leiste& l = leiste();
    const std::optional<MenueZustand>& z = l.zustand;
    const bool app = oberflaeche_vorgabe().wahl != nullptr;
    switch (p.aktion) {
        case MenueAktion::Keine: return;
        case MenueAktion::IdKopieren: {
            char id[16];
            // Nine digits with leading zeros: 1234567 is copied as 001234567. The modulo keeps the
            // text to nine characters plus NUL, within the 16 bytes.
            std::snprintf(id, sizeof id, "%09u", (z ? z->eigene_id : vx_zugang_eigene_id()) % 1000000000u);
            ablage_kopieren(id, plattform::Ablagemarke::Keine);
            titel_blinken(T_KOPIERT, 1500ms);
            return;
        }
        case MenueAktion::PasswortKopieren:
            if (z && z->passwort) {
                ablage_kopieren(*z->passwort, plattform::Ablagemarke::Verdeckt);
                titel_blinken(T_KOPIERT, 1500ms);
            }
            return;
        case MenueAktion::PasswortAendern: passwortfenster_zeigen(); return;
        case MenueAktion::Zufallspasswort:
            zugang_ausfuehren("Neues Zufallspasswort", vx_zugang_passwort_zufall, T_NICHT_GESPEICHERT);
            return;
        case MenueAktion::GeraetEntfernen:
            // The call below gets a bare pointer without a length, so the size is checked here.
            // The lambda owns a copy of the data because it runs later on the UI queue.
            if (p.daten.size() == 32) {
                zugang_ausfuehren(
                    "Geraet entfernen",
                    [k = p.daten] { return vx_zugang_geraet_entfernen(reinterpret_cast<const uint8_t*>(k.data())); },
                    std::nullopt);
            }
            return;
        case MenueAktion::AlleEntfernen: {
            FrageInhalt f{std::string(vx_text(T_ALLE_FRAGE)), "", std::string(vx_text(T_ENTFERNEN)),
                          std::string(vx_text(T_ABBRECHEN)), false, false};
            // Nothing is removed until the question is answered, and then only for an answer of 1.
            bestaetigung_zeigen(std::move(f), [](int ja) {
                if (ja == 1) zugang_ausfuehren("Alle Geraete entfernen", vx_zugang_alle_entfernen, std::nullopt);
            });
            return;
        }
        case MenueAktion::ListeZuruecksetzen:
            zugang_ausfuehren("Geraeteliste zuruecksetzen", vx_zugang_liste_zuruecksetzen, std::nullopt);
            return;
        case MenueAktion::Anmelden: anmeldung_umschalten_mit(static_cast<int>(z ? z->anmelden : AnmeldeStand::Aus)); return;
        case MenueAktion::Bildschirmaufnahme:
        case MenueAktion::Bedienungshilfen:
            // This desktop has no privacy pane for these; X11 needs none.
            ui_protokoll("Oberflaeche: Systemeinstellungen (%s) gibt es hier nicht",
                         p.aktion == MenueAktion::Bildschirmaufnahme ? "Bildschirmaufnahme" : "Bedienungshilfen");
            return;
        case MenueAktion::Beenden:
            // With an application attached, quitting is left to it and only reported; on its own
            // the host closes its panels and ends the service.
            if (app) {
                wahl_melden(6);
            } else {
                tafeln_schliessen();
                dienst_beenden_einmal();
            }
            return;
        case MenueAktion::Oeffnen: wahl_melden(1); return;
        case MenueAktion::Verbinden:
            // The cleaned text is a temporary that lives until the call returns, so the callback
            // must copy what it keeps.
            if (app && !p.daten.empty()) wahl_melden(2, utf8_ersetzen(p.daten).c_str());
            return;
        case MenueAktion::NameAendern: vx_geraetename_fenster(); return;
        case MenueAktion::Freigabe: wahl_melden(3); return;
        case MenueAktion::RuheVerhindern: wahl_melden(4); return;
        case MenueAktion::FensterSchliessen: wahl_melden(7); return;
    }
}

namespace {

void anmeldung_umschalten_mit(int stand) {
    // Only Aus and An can be toggled; any other state is left alone. `stand` is the state to move
    // away from, so An leads to switching off and Aus to switching on.
    if (stand != static_cast<int>(AnmeldeStand::Aus) && stand != static_cast<int>(AnmeldeStand::An)) return;
    ui_schlange().asynchron([stand] {
        const bool ein = stand != static_cast<int>(AnmeldeStand::An);
        const auto programm = plattform::programmpfad();
        // An unknown program path is turned into a failed Status, so it ends in the same log line
        // as the other failures.
        const Status s = !programm ? Status(Fehler{"Anmeldeobjekt: Programmpfad unbekannt"})
                         : ein     ? plattform::anmeldung_einschalten(*programm)
                                   : plattform::anmeldung_ausschalten();
        if (s) {
            ui_protokoll("Oberflaeche: Beim Anmelden starten %s", ein ? "eingeschaltet" : "ausgeschaltet");
        } else {
            ui_protokoll("Oberflaeche: Beim Anmelden starten liess sich nicht %s (%s)", ein ? "einschalten" : "ausschalten",
                         s.fehler().text.c_str());
        }
        auffrischen_anfordern();
    });
}

}  // namespace
}  // namespace vx::host

using vx::host::leiste;

void vx_app_stand_setzen(const AppStand* s) {
    if (s == nullptr) return;
    using namespace vx::host;
    // Everything is copied before the lock is taken: the caller's texts live only for the call,
    // and the lock then covers just the comparison and the assignment.
    AppKopie k;
    k.freigabe = s->freigabe != 0;
    k.ruhe = s->ruhe != 0;
    k.sitzungsseite = s->sitzungsseite != 0;
    k.ruhe_grund = text_von(s->ruhe_grund);
    k.titel = text_von(s->titel, "Vexandrial");
    k.fenster_schliessen = text_von(s->fenster_schliessen);
    // Stops at four accepted hosts, not four entries: one with an empty target is skipped and uses
    // up no place. If either array is missing, the loop does not run.
    for (int32_t i = 0; i < s->anzahl && s->namen && s->ziele && k.hosts.size() < HOSTS_HOECHSTENS; ++i) {
        std::string ziel = text_von(s->ziele[i]);
        if (ziel.empty()) continue;
        k.hosts.emplace_back(text_von(s->namen[i]), std::move(ziel));
    }
    bool programm_neu = false;
    {
        std::lock_guard lock(g_sperre);
        // Has to come before the assignment, after which both sides would be equal.
        programm_neu = k.sitzungsseite != g_kopie.sitzungsseite || k.fenster_schliessen != g_kopie.fenster_schliessen;
        g_kopie = k;
    }
    if (vx::dispatch::ist_hauptthread()) {
        Leiste& l = leiste();
        if (l.symbol) l.symbol->titel_setzen(k.titel);
        if ((programm_neu || l.programm_sprache != vx_texte_aktuell()) && oberflaeche_vorgabe().wahl)
            programmmenue_auffrischen(k.sitzungsseite, k.fenster_schliessen);
    }
    auffrischen_anfordern();
}

void vx_oberflaeche_fertig() {
    using namespace vx::host;
    if (!oberflaeche_gestartet() || g_fertig.exchange(true)) return;
    const OberflaecheVorgabe& v = oberflaeche_vorgabe();
    if (v.wahl) {
        std::lock_guard lock(g_sperre);
        programmmenue_auffrischen(g_kopie.sitzungsseite, g_kopie.fenster_schliessen);
    }
    // From here on vx_ui_zustand_geaendert leads to a menu refresh.
    auffrischen_setzen(auffrischen_anfordern);
    const std::string code(vx_texte_code(vx_texte_aktuell()));
    ui_protokoll("Oberflaeche: Menueleiste, Sprache %s%s", code.c_str(),
                 v.wahl ? " (die eine App)" : (v.eingebettet ? " (eingebettet)" : ""));
    auffrischen_anfordern();
}

// Answers 0 for a missing or empty text, on another thread, without a symbol, or when the symbol
// does not take the notice.
int vx_menueleiste_hinweis(const char* text) {
    if (text == nullptr || !vx::dispatch::ist_hauptthread()) return 0;
    vx::host::Leiste& l = leiste();
    const std::string t = vx::host::text_von(text);
    if (t.empty() || !l.symbol) return 0;
    return l.symbol->hinweis(t) ? 1 : 0;
}

int vx_menueleiste_steht() {
    if (!vx::dispatch::ist_hauptthread()) return 0;
    const vx::host::Leiste& l = leiste();
    return l.symbol && l.symbol->steht() ? 1 : 0;
}

void vx_geraetename_fenster() {
    if (!vx::host::oberflaeche_gestartet()) return;
    // The window belongs to the main thread, so it is shown from the main queue and may not be up
    // yet when this returns.
    vx::dispatch::hauptschlange().asynchron([] { vx::host::namenfenster_zeigen(); });
}

int vx_anmeldung_stand() {
    const auto programm = vx::plattform::programmpfad();
    // An unknown program path is reported as a state that anmeldung_umschalten_mit refuses to
    // toggle.
    if (!programm) return static_cast<int>(vx::host::AnmeldeStand::NichtInProgramme);
    return static_cast<int>(vx::plattform::anmeldung_stand(*programm));
}

// Only queues the switch, so a caller interested in the outcome must read the state again later.
int vx_anmeldung_umschalten() {
    const int s = vx_anmeldung_stand();
    vx::host::anmeldung_umschalten_mit(s);
    return s;
}

void vx_anmeldestart_lesen(Startanlass* a) {
    if (a == nullptr) return;
    *a = Startanlass{};
    // The record was zeroed above; `klasse` and `ereignis` stay that way.
    if (vx::plattform::mit_anmeldemarke()) a->grund = 1;
    a->anmeldestand = vx_anmeldung_stand();
    a->sekunden_seit_anmeldung = vx::plattform::sekunden_seit_anmeldung().value_or(-1);
}

// The marker outranks the time. Without it, a login 90 seconds ago gives 2 if the login item is
// on, one 121 seconds ago gives 0, and the lower bound keeps out the -1 for unknown.
int vx_anmeldestart_bewerten(const Startanlass* a) {
    if (a == nullptr) return 0;
    if (a->grund == 1) return 1;
    if (a->anmeldestand == static_cast<int32_t>(vx::host::AnmeldeStand::An) && a->sekunden_seit_anmeldung >= 0 &&
        a->sekunden_seit_anmeldung <= 120)
        return 2;
    return 0;
}
