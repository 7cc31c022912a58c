/*
 * Tests the tray status menu and the program menu from start-up to language change, inside a
 * throwaway home folder and without starting the service. A known state is sent to the menu bar,
 * the resulting menu is read and clicked over the session bus, and the choices are collected from
 * the pending list. That list, the last state sent and the text language are shared with the
 * application, so the order of the steps matters. Deviations are gathered and printed together at
 * the end; only a failed set-up or a missing symbol stops the run early.
 */
#include "src/diagnose/menueleistentest.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/menueleiste/statusmenue.h"
#include "host/vx_host.h"
#include "plattform/dispatch.h"
#include "plattform/traymenue.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/ereignisse.h"
#include "src/steuerung/freigabe.h"
#include "src/steuerung/menueleiste.h"

namespace vx {

namespace {

using Messuhr = std::chrono::steady_clock;
using host::MenuePunkt;
using plattform::SymbolPunkt;
using namespace std::chrono_literals;

constexpr const char* GERAETENAME = "Selbsttest-Rechner";

// Serves both for messages and as the comparison between expected and reported choices. The text
// of a command appears only for Verbinden, so it is not compared for the others.
std::string wahl_text(const MenueWahl& w) {
    if (const auto* n = std::get_if<std::string>(&w.wahl)) return "Name(\"" + *n + "\")";
    const MenueBefehl& b = std::get<MenueBefehl>(w.wahl);
    std::string t = std::string("Aktion(") + menuebefehl_name(b.art);
    if (b.art == MenueBefehl::Art::Verbinden) t += "(\"" + b.text + "\")";
    return t + ")";
}

std::string wahlen_text(const std::vector<MenueWahl>& l) {
    std::string t = "[";
    for (size_t i = 0; i < l.size(); ++i) t += (i ? ", " : "") + wahl_text(l[i]);
    return t + "]";
}

std::string liste_text(const std::vector<std::string>& l) {
    std::string t = "[";
    for (size_t i = 0; i < l.size(); ++i) t += (i ? ", \"" : "\"") + l[i] + "\"";
    return t + "]";
}

// Lets the menu bar's main-queue work run for a while.
void laufen_lassen(std::chrono::milliseconds dauer) {
    // One wait may return as soon as it has handled some work, so the loop goes on with the
    // remaining time until the end is reached.
    const auto ende = Messuhr::now() + dauer;
    while (Messuhr::now() < ende) dispatch::hauptschlange_warten_und_abarbeiten(std::chrono::duration_cast<dispatch::Dauer>(ende - Messuhr::now()));
}

std::string text(uint32_t id) { return std::string(vx_text(id)); }
// The span points at the local w, which is enough because it is needed only during the call and
// the result is a string of its own.
std::string text_mit(uint32_t id, char s, std::string_view wert) {
    const VxMenueWert w{s, wert};
    return vx_text_mit(id, std::span<const VxMenueWert>(&w, 1));
}

// The first item with this title, as a user would click the first one.
const SymbolPunkt* finden(const std::vector<SymbolPunkt>& m, const std::string& titel) {
    // The pointer leads into m and is valid only while that list lives unchanged. Items without a
    // title are passed over.
    for (const SymbolPunkt& p : m)
        if (p.titel && *p.titel == titel) return &p;
    return nullptr;
}

// The status menu as the desktop sees it: read over the session bus from
// the symbol this process offers, as a tray host reads it. None while no
// symbol is offered or its menu cannot be read.
std::optional<std::vector<SymbolPunkt>> exportiertes_menue() {
    const std::optional<std::string> name = host::menueleiste_busname();
    if (!name) return std::nullopt;
    auto m = plattform::traymenue_lesen(*name);
    if (!m) return std::nullopt;
    return std::move(*m);
}

// Clicks an item over the bus as a tray host does and collects the choices
// it reports: the click reaches the main queue, and from there the pending
// list, since no window loop runs.
std::vector<MenueWahl> klicken_und_nehmen(int32_t nummer) {
    // Throws away what earlier steps left behind, so that only choices from this click are
    // counted.
    vorgemerkte_wahlen_nehmen();
    const std::optional<std::string> name = host::menueleiste_busname();
    // An empty result can mean no symbol, a refused click or no choice in time; the caller reports
    // all three alike.
    if (!name || !plattform::traymenue_klicken(*name, nummer)) return {};
    std::vector<MenueWahl> gefunden;
    const auto ende = Messuhr::now() + 2s;
    // Ends with the first choice or after 2 seconds, whichever comes first.
    while (gefunden.empty() && Messuhr::now() < ende) {
        dispatch::hauptschlange_warten_und_abarbeiten(50ms);
        for (MenueWahl& w : vorgemerkte_wahlen_nehmen()) gefunden.push_back(std::move(w));
    }
    // A second choice from the same click would be queued behind the first.
    dispatch::hauptschlange_abarbeiten();
    for (MenueWahl& w : vorgemerkte_wahlen_nehmen()) gefunden.push_back(std::move(w));
    return gefunden;
}

// Finds the item with the key q and this title in the first program menu. The menu is a local
// copy, so the hit is stored in a static; the pointer stays valid after the return, but the next
// hit overwrites what it shows.
const MenuePunkt* programmpunkt(const std::string& titel) {
    const host::Programmmenue pm = host::programmmenue();
    static MenuePunkt gefunden;
    if (pm.punkte.empty()) return nullptr;
    for (const MenuePunkt& p : pm.punkte.front().unter) {
        if (p.taste == "q" && p.titel && *p.titel == titel) {
            gefunden = p;
            return &gefunden;
        }
    }
    return nullptr;
}

// The state the checks are built on: the host entry leads to the connect item and its address, and
// ruhe = true is the tick that statusmenue_pruefen expects. A non-empty fenster_schliessen is the
// title of the item for closing the window.
MenueleistenStand erster_stand(std::string fenster_schliessen = {}) {
    MenueleistenStand s;
    s.titel = "Vexandrial – Selbsttest";
    s.hosts = {{"Selbsttest", "127.0.0.1:9"}};
    s.ruhe = true;
    s.fenster_schliessen = std::move(fenster_schliessen);
    return s;
}

}  // namespace

// Compares a menu that has been read with what erster_stand must produce, and returns one message
// per deviation; an empty list means passed. The titles come from the current language, and the
// head from GERAETENAME, so both must be set before the menu is built.
std::vector<std::string> statusmenue_pruefen(const std::vector<SymbolPunkt>& menue, std::string_view id_text) {
    std::vector<std::string> fehlerliste;
    std::vector<std::string> titel;
    // Items without a title are kept as empty strings, so the positions in titel match those in
    // the menu.
    for (const SymbolPunkt& p : menue) titel.push_back(p.titel.value_or(""));

    // The items the application relies on, in German.
    const std::string kopf = std::string("Vexandrial – ") + GERAETENAME;
    const std::string freigeben = text(42), ruhe = text(49);
    for (const std::string& t : {kopf, text(41), text(39), text_mit(40, 'n', "Selbsttest"), text_mit(2, 'i', id_text),
                                 text(43), freigeben, ruhe, text(30)}) {
        if (!finden(menue, t)) fehlerliste.push_back("Punkt \"" + t + "\" fehlt: " + liste_text(titel));
    }
    // The size is tested first, so the two accesses stay in range; the min does the same for the
    // message when the menu has fewer than two items.
    if (titel.size() < 2 || titel[0] != kopf || titel[1] != text(41))
        fehlerliste.push_back("Kopf und Zustand: " +
                              liste_text(std::vector<std::string>(titel.begin(), titel.begin() + std::min<size_t>(2, titel.size()))));
    const SymbolPunkt* f = finden(menue, freigeben);
    const SymbolPunkt* r = finden(menue, ruhe);
    // A missing item also lands here, in addition to its own message above. The null tests stand
    // before each access and protect it.
    if (!f || !f->umschalter || f->haken || !r || !r->umschalter || !r->haken)
        fehlerliste.push_back("Haken: Freigabe aus, Ruhezustand an erwartet");
    return fehlerliste;
}

// Returns 0 when nothing deviated, otherwise 1. It changes the environment, the language and the
// device name of the whole process and restores none of them.
int menueleiste_selbsttest(std::FILE* aus, std::FILE* fehler) {
    const auto start = Messuhr::now();
    // A temporary folder that is missing or no folder is reported like one
    // that refuses the throwaway home.
    std::error_code f;
    // If there is no temporary folder, f is set and the loop below creates nothing. The process
    // number keeps runs at the same time apart.
    const std::filesystem::path heim =
        std::filesystem::temp_directory_path(f) / ("vx-menueleiste-selbsttest-" + std::to_string(::getpid()));
    // Testing f before each folder keeps the first error; a later successful call would clear it.
    for (const char* unter : {".config", ".local/share"})
        if (!f) std::filesystem::create_directories(heim / unter, f);
    if (f) {
        std::fprintf(fehler, "Menueleisten-Selbsttest: kein Wegwerf-HOME (%s)\n", f.message().c_str());
        return 1;
    }
    // Uses an error code of its own and ignores it, so a folder that cannot be removed does not
    // change the result. Every return from here on has to call it first.
    auto aufraeumen = [&] {
        std::error_code g;
        std::filesystem::remove_all(heim, g);
    };
    // Every file of the host engine and the login item lands in the
    // throwaway folder.
    ::setenv("HOME", heim.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (heim / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (heim / ".local/share").c_str(), 1);

    // Comes after the environment is set, so that arguments and set-up already see the throwaway
    // folder.
    const std::vector<std::string> argumente = host_engine_argumente({});
    // The language is set before the application is set up, since the menu titles are compared
    // with the German texts.
    texte_sprache_setzen("de");
    const EngineVorgabe v(argumente);
    if (const int r = vx_app_einrichten(&v.vorgabe()); r != 0) {
        std::fprintf(fehler, "Menueleisten-Selbsttest: vx_app_einrichten lieferte %d\n", r);
        aufraeumen();
        return 1;
    }
    dienstname_setzen(std::string(GERAETENAME));
    // A reference to the menu bar's own memory of the last state, not a copy. Emptying it makes
    // the next state the first one.
    std::optional<MenueleistenStand>& letzter = menueleiste_letzter_stand();
    letzter.reset();
    menueleiste_stand_senden(letzter, erster_stand());
    vx_oberflaeche_fertig();

    std::optional<std::vector<SymbolPunkt>> menue;
    // Waits until the menu can be read, has items and the tray has decided. After 5 seconds,
    // counted from the start of the test, a menu without that decision is accepted; only the lack
    // of any menu is a failure.
    while (true) {
        dispatch::hauptschlange_warten_und_abarbeiten(50ms);
        menue = exportiertes_menue();
        // The tray answers whether it shows the symbol a moment later.
        if (menue && !menue->empty() && host::menueleiste_entschieden()) break;
        if (Messuhr::now() - start >= 5s) {
            if (menue) break;
            std::fprintf(fehler, "Menueleisten-Selbsttest: kein Symbol nach 5 s\n");
            aufraeumen();
            return 1;
        }
    }
    const uint32_t id = vx_zugang_eigene_id();
    // An id of 0 means there is none; the id item is then expected with an empty value.
    const std::string id_text = id == 0 ? std::string() : host::id_text(id);
    std::vector<std::string> fehlerliste = statusmenue_pruefen(*menue, id_text);

    const std::string oeffnen = text(39), verbinden = text_mit(40, 'n', "Selbsttest"), freigeben = text(42),
                      ruhe = text(49), beenden = text(30);
    // Each choice lands in the pending list, since no window loop runs.
    using A = MenueBefehl::Art;
    // Titles paired with the choice their click must report. The address for Verbinden is the one
    // from erster_stand.
    const std::vector<std::pair<std::string, MenueWahl>> wahlen = {
        {oeffnen, MenueWahl{MenueBefehl{A::Oeffnen, {}}}},
        {verbinden, MenueWahl{MenueBefehl{A::Verbinden, "127.0.0.1:9"}}},
        {freigeben, MenueWahl{MenueBefehl{A::Freigabe, {}}}},
        {ruhe, MenueWahl{MenueBefehl{A::RuheVerhindern, {}}}},
        {beenden, MenueWahl{MenueBefehl{A::Beenden, {}}}},
    };
    for (const auto& [t, erwartet] : wahlen) {
        const SymbolPunkt* p = finden(*menue, t);
        // Not reported again: statusmenue_pruefen has already looked for all five titles.
        if (!p) continue;
        const auto gefunden = klicken_und_nehmen(p->nummer);
        // Exactly one choice is required. None means the click got lost, two mean it was reported
        // twice.
        if (gefunden.size() != 1 || wahl_text(gefunden[0]) != wahl_text(erwartet))
            fehlerliste.push_back("\"" + t + "\": " + wahlen_text(gefunden) + " statt " + wahl_text(erwartet));
    }

    // As long as the state names no title for closing the window, the item with q has to be the
    // one for quitting.
    if (!programmpunkt(beenden)) fehlerliste.push_back("Programmmenue ohne \"" + beenden + "\" (Cmd+Q)");
    // The program menu is asked right after sending, without running the main queue, so the new
    // title has to be there as soon as the call returns.
    menueleiste_stand_senden(letzter, erster_stand("Fenster schließen"));
    if (const MenuePunkt* p = programmpunkt("Fenster schließen")) {
        // This choice is made directly and not over the bus: the list is emptied, and the choice
        // must be in it without any waiting.
        vorgemerkte_wahlen_nehmen();
        host::menuepunkt_waehlen(*p);
        const auto gefunden = vorgemerkte_wahlen_nehmen();
        if (gefunden.size() != 1 || wahl_text(gefunden[0]) != "Aktion(FensterSchliessen)")
            fehlerliste.push_back("\"Fenster schließen\" im Programmmenue: " + wahlen_text(gefunden));
    } else {
        fehlerliste.push_back("Programmmenue ohne \"Fenster schließen\" (Cmd+Q), obwohl das Symbol steht");
    }

    // The test expects 0, the first name in the list, because it runs outside the program folders.
    // A value outside 0 to 3 is printed as Aus so that the array is not read past its end.
    if (const int s = vx_anmeldung_stand(); s != 0) {
        static const char* const namen[] = {"NichtInProgramme", "Aus", "An", "FreigabeNoetig"};
        fehlerliste.push_back(std::string("Beim Anmelden starten ausserhalb der Programmordner: ") +
                              (s >= 0 && s <= 3 ? namen[s] : "Aus"));
    }

    {
        // Expects a single top menu and six editing keys listed apart from it. If one of z, Z, x,
        // c, v or a also appeared in the tree, the same key would be assigned in two places.
        const host::Programmmenue pm = host::programmmenue();
        std::vector<std::string> tasten;
        for (const MenuePunkt& oben : pm.punkte)
            for (const MenuePunkt& p : oben.unter)
                if (!p.taste.empty()) tasten.push_back(p.taste);
        bool bearbeiten_im_baum = false;
        for (const auto& t : tasten)
            for (const char* b : {"z", "Z", "x", "c", "v", "a"}) bearbeiten_im_baum = bearbeiten_im_baum || t == b;
        if (pm.punkte.size() != 1 || pm.bearbeiten.size() != 6 || bearbeiten_im_baum)
            fehlerliste.push_back("Hauptmenue mit " + std::to_string(pm.punkte.size()) + " Punkten und den Tasten " +
                                  liste_text(tasten) + " im Baum, " + std::to_string(pm.bearbeiten.size()) +
                                  " Bearbeiten-Tasten fuer Textfelder");
    }

    texte_sprache_setzen("en");
    // The content is that of the first state and only the language is new, so the remembered state
    // is cleared and nothing is left to compare it with.
    letzter.reset();
    menueleiste_stand_senden(letzter, erster_stand());
    bool menue_englisch = false;
    // At most 40 rounds of up to 50 ms, about 2 seconds, ending as soon as the English title shows
    // up on the bus.
    for (int i = 0; i < 40 && !menue_englisch; ++i) {
        dispatch::hauptschlange_warten_und_abarbeiten(50ms);
        const auto m = exportiertes_menue();
        menue_englisch = m && finden(*m, "Open Vexandrial");
    }
    const bool programm_englisch = programmpunkt("Quit Vexandrial") != nullptr;
    if (!menue_englisch || !programm_englisch)
        fehlerliste.push_back(std::string("nach dem Sprachwechsel: Menue englisch ") + (menue_englisch ? "true" : "false") +
                              ", Programmmenue englisch " + (programm_englisch ? "true" : "false"));

    // Names with the expected answer: 0 for accepted, which includes umlauts and the empty name, 1
    // for 41 characters, 2 for a character that reverses the writing direction.
    const std::vector<std::pair<std::string, int>> namen = {
        {"Büro-Rechner", 0}, {"", 0}, {std::string(41, 'x'), 1}, {"a\u202Eb", 2}};
    for (const auto& [n, erwartet] : namen) {
        const int r = name_pruefen_rueckruf(n.c_str());
        if (r != erwartet)
            fehlerliste.push_back("Namenspruefung \"" + n + "\": " + std::to_string(r) + " statt " + std::to_string(erwartet));
    }

    // Asked this late so that it covers all the clicks above, the one on sharing included.
    if (vx_dienst_gestartet() != 0) fehlerliste.push_back("der Dienst ist gestartet");

    // Read before the hint is requested. The hint must be shown exactly when the symbol is
    // visible, so the test can also pass on a desktop without a tray.
    const bool sichtbar = vx_menueleiste_steht() == 1;
    // Looked up in German directly, since the application's language is English by now.
    std::string hinweis(text_nachschlagen(sprache_waehlen("de"), TextKennung::TrayStillRunning));
    const bool gezeigt = vx_menueleiste_hinweis(hinweis.c_str()) == 1;
    if (gezeigt != sichtbar)
        fehlerliste.push_back(std::string("Hinweisblase: gezeigt ") + (gezeigt ? "true" : "false") + ", Symbol sichtbar " +
                              (sichtbar ? "true" : "false"));
    // Gives work queued by the hint time to run before the folder is removed.
    laufen_lassen(200ms);

    // The count is that of the first, German menu; the later readings are not kept in menue.
    std::fprintf(aus, "Menueleisten-Selbsttest: %zu Punkte, ID %s, Symbol %s, Hinweisblase %s\n", menue->size(),
                 id_text.c_str(), sichtbar ? "sichtbar" : "vom System nicht angezeigt (kein Tray auf diesem Bildschirm?)",
                 gezeigt ? "gezeigt" : "ausgelassen");
    aufraeumen();
    if (fehlerliste.empty()) {
        std::fprintf(aus, "Menueleisten-Selbsttest: bestanden, ohne Dienst und ohne Aufnahme (%lld ms)\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Messuhr::now() - start).count()));
        std::fflush(aus);
        return 0;
    }
    for (const auto& e : fehlerliste) std::fprintf(fehler, "Menueleisten-Selbsttest: FEHLER %s\n", e.c_str());
    std::fflush(aus);
    std::fflush(fehler);
    return 1;
}

}  // namespace vx
