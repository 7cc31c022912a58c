/*
 * Links the application and the native menu bar in both directions. Menu choices arrive through
 * the C callbacks as a number and an optional text and go on to `menue_wahl_melden`. The other
 * way, `menue_zustand_bauen` takes a snapshot of the App and `menueleiste_stand_senden` passes it
 * on only when it differs from the last one, kept process-wide. `menueleiste_takt` drives this
 * from the loop; it and the refresh do nothing until `app.menue_stand` is set.
 */
#include "src/steuerung/menueleiste.h"

#include <algorithm>
#include <mutex>

#include "host/menueleiste/statusmenue.h"
#include "host/vx_host.h"
#include "plattform/utf8.h"
#include "src/kern/geraetename.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignisse.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/ruhezustand.h"
#include "src/steuerung/verbinden.h"

namespace vx {

namespace {

constexpr size_t HOSTS_IM_MENUE = 4;

// A std::string may hold NUL bytes, but the C side reads only up to the first one; a space in its
// place keeps the rest of the text visible.
std::string ohne_nul(const std::string& t) {
    std::string c = t;
    std::replace(c.begin(), c.end(), '\0', ' ');
    return c;
}

// "123 456 789" for the tooltip.
std::string id_gruppen(uint32_t id) {
    char t[16];
    // The modulo keeps the last nine digits, so each group fits three places and `t` suffices:
    // 1234567 gives "001 234 567", 4294967295 gives "294 967 295".
    const uint32_t n = id % 1000000000u;
    std::snprintf(t, sizeof t, "%03u %03u %03u", n / 1000000u, n / 1000u % 1000u, n % 1000u);
    return t;
}

}  // namespace

extern "C" {

void oeffnen_rueckruf() { menue_wahl_melden(MenueWahl{MenueBefehl{MenueBefehl::Art::Oeffnen, {}}}); }

void menue_wahl_rueckruf(int wahl_code, const char* text) {
    using A = MenueBefehl::Art;
    // A null text stays distinct from an empty one. Reading stops after 64 KiB, so a longer text
    // is cut there before `utf8_ersetzen` gets it.
    const std::optional<std::string> t =
        text ? std::optional<std::string>(utf8_ersetzen(std::string_view(text, strnlen(text, 64 * 1024))))
             : std::nullopt;
    auto befehl = [](A art, std::string ziel = {}) { return MenueWahl{MenueBefehl{art, std::move(ziel)}}; };
    switch (wahl_code) {
        case 1: menue_wahl_melden(befehl(A::Oeffnen)); return;
        case 2: {
            const std::string ziel = t ? std::string(leerraum_trimmen(*t)) : std::string();
            // A missing or blank target reports no choice; the break leads to the log line below
            // the switch.
            if (ziel.empty()) break;
            menue_wahl_melden(befehl(A::Verbinden, ziel));
            return;
        }
        case 3: menue_wahl_melden(befehl(A::Freigabe)); return;
        case 4: menue_wahl_melden(befehl(A::RuheVerhindern)); return;
        // The text itself is the choice here, not a `MenueBefehl`; it goes on untrimmed, and null
        // becomes an empty string.
        case 5: menue_wahl_melden(MenueWahl{t.value_or(std::string())}); return;
        case 6: menue_wahl_melden(befehl(A::Beenden)); return;
        case 7: menue_wahl_melden(befehl(A::FensterSchliessen)); return;
        default: break;
    }
    protokoll_schreiben(0, "Menueleiste: unbekannte Wahl " + std::to_string(wahl_code) + " - uebergangen");
}

// Answers 0 for no objection (also for null), 1 for too long, 2 for invalid. Broken UTF-8 is
// turned away before `geraetename_pruefen` sees the name.
int name_pruefen_rueckruf(const char* name) {
    if (name == nullptr) return 0;
    const std::string_view n(name, strnlen(name, 64 * 1024));
    if (!utf8_gueltig(n)) return 2;
    switch (geraetename_pruefen(n).art) {
        case NamePruefung::Art::ZuLang: return 1;
        case NamePruefung::Art::Ungueltig: return 2;
        default: return 0;
    }
}

}  // extern "C"

MenueleistenStand menue_zustand_bauen(App& app) {
    MenueleistenStand s;
    const Sprache& sprache = *app.ui.sprache;
    if (app.geraete) {
        std::vector<GefundenesGeraet> gefunden;
        {
            // The lock covers only the collecting; the list is built and merged with the known
            // hosts from the local vector afterwards.
            std::lock_guard sperre(app.geraete->sperre);
            gefunden = geraeteliste_sammeln(*app.geraete);
        }
        for (const HostlistenEintrag& e : hostliste_bauen(gefunden, app.ui.bekannte_hosts)) {
            // The order of `hostliste_bauen` decides which four hosts make it into the menu; only
            // the label is cleaned, the address stays as it is.
            if (s.hosts.size() == HOSTS_IM_MENUE) break;
            s.hosts.emplace_back(anzeigetext_saeubern(e.name), e.adresse);
        }
    }
    const bool ruhe_gewuenscht = app.einstellungen.ruhezustand_verhindern;
    // A refusal text and `ruhe` exclude each other: with a hint `ruhe` stays false, without one it
    // needs both the wish and a held inhibitor.
    if (auto grund = ruhezustand_hinweis(app.ruhe, ruhe_gewuenscht, sprache)) {
        s.ruhe_grund = *grund;
    } else {
        s.ruhe = ruhe_gewuenscht && app.ruhe.sperre.has_value();
    }
    // The text stays empty unless the symbol stands and the tray setting is on.
    if (app.menue_stand && vx_menueleiste_steht() == 1 && app.einstellungen.tray)
        s.fenster_schliessen = std::string(text_nachschlagen(sprache, TextKennung::CloseWindow));
    s.freigabe = app.einstellungen.freigabe && app.freigabe && app.freigabe->an;
    s.sitzungsseite = app.ui.seite == Seite::Sitzung;
    s.titel = "Vexandrial";
    // The session's host by its discovered name, else by its address; a
    // session without either (a device-ID search) names this computer.
    std::string name;
    if (s.sitzungsseite) {
        name = host_eintrag_finden(app, app.ui.adresse);
        if (name.empty()) name = app.ui.adresse;
        name = anzeigetext_saeubern(name);
    }
    // A session's name takes precedence over the sharing tooltip; without a name, or without an
    // own ID while sharing, the plain program name set above remains.
    if (!name.empty()) {
        s.titel = "Vexandrial – " + name;
    } else if (s.freigabe) {
        if (const auto id = eigene_id(app)) {
            std::string t(text_nachschlagen(sprache, TextKennung::HostTooltip));
            if (const size_t p = t.find("{i}"); p != std::string::npos) t.replace(p, 3, id_gruppen(*id));
            s.titel = t;
        }
    }
    return s;
}

void menueleiste_stand_senden(std::optional<MenueleistenStand>& letzter, const MenueleistenStand& neu) {
    if (letzter && *letzter == neu) return;
    std::vector<std::string> namen, ziele;
    for (const auto& [n, z] : neu.hosts) {
        namen.push_back(ohne_nul(n));
        ziele.push_back(ohne_nul(z));
    }
    // Pointers are taken only once `namen` and `ziele` are complete, because a growing vector
    // moves its strings and would leave earlier pointers dangling. Both lists share one index, so
    // `np.size()` counts for both.
    std::vector<const char*> np, zp;
    for (size_t i = 0; i < namen.size(); ++i) {
        np.push_back(namen[i].c_str());
        zp.push_back(ziele[i].c_str());
    }
    // Named locals, not temporaries: their `c_str()` pointers in `a` must stay valid through the
    // call below.
    const std::string titel = ohne_nul(neu.titel), grund = ohne_nul(neu.ruhe_grund),
                      schliessen = ohne_nul(neu.fenster_schliessen);
    const AppStand a{neu.freigabe ? 1 : 0, neu.ruhe ? 1 : 0, neu.sitzungsseite ? 1 : 0, titel.c_str(),
                     static_cast<int32_t>(np.size()), np.data(), zp.data(), grund.c_str(), schliessen.c_str()};
    vx_app_stand_setzen(&a);
    letzter = neu;
}

std::optional<MenueleistenStand>& menueleiste_letzter_stand() {
    static std::optional<MenueleistenStand> letzter;
    return letzter;
}

void menueleiste_auffrischen(App& app) {
    if (!app.menue_stand) return;
    // Comes first because the snapshot reads `app.ui.bekannte_hosts`.
    bekannte_hosts_laden(app, false);
    menueleiste_stand_senden(menueleiste_letzter_stand(), menue_zustand_bauen(app));
}

void menueleiste_takt(App& app) {
    using namespace std::chrono_literals;
    // `erste` is set on the first step that finds `app.menue_stand`, so the 3 s below count from
    // then and not from the program's start. `letzte` starts empty, which makes the first refresh
    // immediate.
    static std::optional<Augenblick> erste, letzte;
    if (!app.menue_stand) return;
    const Augenblick jetzt = std::chrono::steady_clock::now();
    menueleiste_symbol_pruefen(app, jetzt);
    if (!erste) erste = jetzt;
    if (!letzte || jetzt - *letzte >= 500ms) {
        letzte = jetzt;
        menueleiste_auffrischen(app);
    }
    // With `erste` at 10.0 s the window opens at 13.0 s at the earliest. Clearing
    // `hintergrundstart` makes this happen once, even if the window is closed later.
    if (!app.fenster && app.hintergrundstart && jetzt - *erste >= 3s && vx_menueleiste_steht() == 0) {
        app.hintergrundstart = false;
        protokoll_schreiben(0, "Menueleiste: kein Symbol zu sehen - das Fenster geht auf");
        fenster_anlegen(app);
    }
}

void menueleiste_symbol_pruefen(App& app, Augenblick jetzt) {
    using namespace std::chrono_literals;
    // `symbol_pruefung_seit` is both start time and switch: either outcome resets it, so one check
    // writes one log line. Until the symbol stands or 3 s have passed, each step just returns.
    if (!app.symbol_pruefung_seit || !app.menue_stand) return;
    if (vx_menueleiste_steht() == 1) {
        app.symbol_pruefung_seit.reset();
        protokoll_schreiben(0, "Menueleiste: Symbol angelegt");
        return;
    }
    if (jetzt - *app.symbol_pruefung_seit < 3s) return;
    app.symbol_pruefung_seit.reset();
    protokoll_schreiben(0, "Menueleiste: Symbol (noch) nicht angemeldet (vom System nicht angezeigt (Menueleiste voll "
                           "oder ausgeblendet) oder noch nicht angelegt) - Schliessen beendet, bis es steht");
}

bool menueleiste_hinweis_zeigen(App&, const std::string& text) {
    return vx_menueleiste_hinweis(ohne_nul(text).c_str()) == 1;
}

void texte_sprache_setzen(const std::string& code) {
    if (vx_texte_setzen_code(code.c_str()) < 0)
        protokoll_schreiben(0, "Menueleiste: Sprache " + code + " unbekannt - bleibt, wie sie war");
}

}  // namespace vx
