/*
 * Connects the host's dialogs with whoever draws them. Models from the question and input classes
 * go out through the TafelWege callbacks, while button presses and closings come back by panel
 * number and round and are handed to the dialog they belong to. One Tafelwerk on the main thread
 * holds the dialogs, the application's settings and the UI queue for work that may block.
 * vx_oberflaeche_starten has to fill in those settings first, and the panels count as ready only
 * once vx_tafeln_setzen has supplied the drawing side as well.
 */
#include "host/menueleiste/tafelwerk.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/service/anfragen.h"
#include "host/service/dienst.h"
#include "host/service/namen.h"
#include "host/service/passwort.h"
#include "host/ui/eingabetafeln.h"
#include "host/ui/fragen.h"
#include "host/ui/menuetexte.h"
#include "host/ui/tafelmodell.h"
#include "plattform/dispatch.h"
#include "plattform/hinweiston.h"
#include "plattform/krypto.h"
#include "plattform/utf8.h"

namespace vx::host {
namespace {

// Kept outside the Tafelwerk, so these can be read without touching main-thread data.
std::atomic<bool> g_gestartet{false};
std::atomic<void (*)()> g_auffrischen{nullptr};
std::atomic<bool> g_wege{false};

// Bounds on what the application hands back with a button.
constexpr int32_t HOECHSTENS_FELDER = 8;
constexpr size_t HOECHSTENS_FELDTEXT = 4096;

void spaeter_auf_hauptschlange(std::chrono::milliseconds d, std::function<void()> f) {
    dispatch::hauptschlange().nach(d, std::move(f));
}

// Everything here lives on the main thread, for the life of the process.
struct Tafelwerk {
    // Unset until a drawing side registers. `zeigen` and `schliessen` then do nothing, so the
    // dialogs need no check of their own.
    std::optional<TafelWege> wege;
    OberflaecheVorgabe vorgabe{};
    // Storing a password and answering a request may block on files.
    dispatch::Schlange ui{"local.vexandrial.oberflaeche"};
    // The stages built below keep references to these two and to the Tafelwerk itself, so it must
    // not be copied or moved.
    FrageInhalt zulassen_inhalt, bestaetigen_inhalt;
    Frage zulassen{true, buehne(TAFEL_ZULASSEN, zulassen_inhalt), spaeter_auf_hauptschlange};
    Frage bestaetigen{false, buehne(TAFEL_BESTAETIGEN, bestaetigen_inhalt), spaeter_auf_hauptschlange};
    Anfragesteuerung anfragen{zulassen, [this](uint64_t nr, int ja) {
                                  ui.asynchron([nr, ja] { vx_zugang_entscheiden(nr, ja); });
                              }};
    Passwortfenster passwort{{[this](const TafelModell& m) { zeigen(m); },
                              [this] { schliessen(TAFEL_PASSWORT); }, spaeter_auf_hauptschlange,
                              [this](std::string kopie, std::function<void(int)> ergebnis) {
                                  passwort_speichern(std::move(kopie), std::move(ergebnis));
                              }}};
    // Without a `name_pruefen` callback the check answers 0 for every name. An entered name is
    // logged without its text and reaches the application only through `wahl`.
    Namenfenster name{{[this](const TafelModell& m) { zeigen(m); }, [this] { schliessen(TAFEL_NAME); },
                       [] { return zustandstext(vx_zustand_geraetename); },
                       [] { return zustandstext(vx_zustand_rechnername); },
                       [this](const std::string& n) { return vorgabe.name_pruefen ? vorgabe.name_pruefen(n.c_str()) : 0; },
                       [this](const std::string& n) {
                           ui_protokoll("Oberflaeche: Geraetename eingegeben");
                           if (vorgabe.wahl) vorgabe.wahl(5, n.c_str());
                       }}};

    // Makes the callbacks through which a Frage appears on one panel. The first stores the content
    // in `inhalt`; the second gets only a round and shows that stored content again, this time
    // with `frei` true.
    Fragebuehne buehne(int32_t tafel, FrageInhalt& inhalt) {
        return {[this, tafel, &inhalt](const FrageInhalt& i, uint64_t runde, bool frei) {
                    inhalt = i;
                    zeigen(frage_modell(tafel, i, runde, frei));
                },
                [this, tafel, &inhalt](uint64_t runde) { zeigen(frage_modell(tafel, inhalt, runde, true)); },
                [this, tafel] { schliessen(tafel); },
                [this] {
                    // Reaching the sound server may take a moment: not on the main thread.
                    ui.asynchron([] {
                        // Anything but the themed sound is logged, with the reason and whether the
                        // system bell rang in its place.
                        const auto t = plattform::hinweiston_spielen("message-new-instant", "Vexandrial: Zugriffsanfrage");
                        if (t.weg != plattform::Tonweg::Klangthema)
                            ui_protokoll("Oberflaeche: Hinweiston nicht spielbar (%s) - %s", t.grund.c_str(),
                                         t.weg == plattform::Tonweg::Glocke ? "Systemglocke" : "auch keine Systemglocke");
                    });
                }};
    }

    void zeigen(const TafelModell& m) {
        if (!wege || !wege->zeigen) return;
        tafel_uebergeben(m, [this](const TafelBild& b) { wege->zeigen(wege->kontext, &b); });
    }
    void schliessen(int32_t tafel) {
        if (wege && wege->schliessen) wege->schliessen(wege->kontext, tafel);
    }

    // Gives the name window something to show in any case: an empty or invalid name comes out as
    // `?`.
    static std::string zustandstext(int (*lesen)(char*, size_t)) {
        char puffer[129] = {};
        lesen(puffer, 128);
        const std::string_view t(puffer, strnlen(puffer, 128));
        return t.empty() || !utf8_gueltig(t) ? std::string("?") : std::string(t);
    }

    // The one private copy of the new password is wiped once stored.
    void passwort_speichern(std::string kopie, std::function<void(int)> ergebnis) {
        ui.asynchron([kopie = std::move(kopie), ergebnis = std::move(ergebnis)]() mutable {
            const int r = vx_zugang_passwort_setzen(kopie.c_str());
            // Done before `r` is looked at, so the copy is wiped after a failed attempt too.
            krypto::loeschen(kopie.data(), kopie.size());
            if (r != 0) ui_protokoll("Oberflaeche: Passwort aendern gescheitert (%d)", r);
            vx_ui_zustand_geaendert();
            // The window lives on the main thread, so the result is delivered there and not on the
            // UI queue.
            dispatch::hauptschlange().asynchron([ergebnis = std::move(ergebnis), r] { ergebnis(r); });
        });
    }
};

// Created on first use and not deleted, so blocks still queued at the end of the process can use
// it.
Tafelwerk& werk() {
    static Tafelwerk* w = new Tafelwerk;
    return *w;
}

// Null, empty or invalid UTF-8 becomes `?`, so a request has a name to show. At most 256 bytes are
// read.
std::string c_name_oder_frage(const char* name) {
    if (name == nullptr) return "?";
    const std::string_view n(name, strnlen(name, 256));
    return n.empty() || !utf8_gueltig(n) ? std::string("?") : std::string(n);
}

}  // namespace

bool tafeln_bereit() { return g_gestartet.load() && g_wege.load(); }

void passwortfenster_zeigen() { werk().passwort.zeigen(); }
void namenfenster_zeigen() { werk().name.zeigen(); }

void bestaetigung_zeigen(FrageInhalt inhalt, std::function<void(int)> antwort) {
    werk().bestaetigen.zeigen(std::move(inhalt), std::move(antwort));
}

void tafeln_schliessen() {
    werk().zulassen.schliessen();
    werk().bestaetigen.schliessen();
    werk().passwort.schliessen();
}

bool oberflaeche_gestartet() { return g_gestartet.load(); }
void auffrischen_setzen(void (*auffrischen)()) { g_auffrischen.store(auffrischen); }
const OberflaecheVorgabe& oberflaeche_vorgabe() { return werk().vorgabe; }
dispatch::Schlange& ui_schlange() { return werk().ui; }

void ui_protokoll(const char* format, ...) {
    const OberflaecheVorgabe& v = werk().vorgabe;
    // Without a log callback nothing is formatted. Otherwise lines are cut at 511 characters,
    // since the 512 bytes include the NUL.
    if (!v.protokoll) return;
    char zeile[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(zeile, sizeof zeile, format, a);
    va_end(a);
    v.protokoll(zeile);
}

}  // namespace vx::host

using vx::host::werk;

void vx_oberflaeche_starten(const OberflaecheVorgabe* vorgabe) {
    if (vorgabe == nullptr || vx::host::g_gestartet.load()) return;
    // The settings are copied before the flag is raised, so code that first checks
    // oberflaeche_gestartet finds them filled in. A second call changes nothing.
    werk().vorgabe = *vorgabe;
    vx::host::g_gestartet.store(true);
}

void vx_ui_zustand_geaendert() {
    // Does nothing until vx_oberflaeche_fertig has registered the refresh.
    if (auto* f = vx::host::g_auffrischen.load()) f();
}

void vx_ui_anfrage(uint64_t nr, const char* name, uint32_t geraete_id, uint32_t code) {
    // The name is copied before the block is queued, because the caller's pointer may be gone by
    // the time it runs.
    vx::host::Anfrage a{nr, vx::host::c_name_oder_frage(name), geraete_id, code};
    vx::dispatch::hauptschlange().asynchron([a = std::move(a)]() mutable { werk().anfragen.anfrage(std::move(a)); });
}

void vx_ui_anfrage_zurueck(uint64_t nr) {
    // Takes the same queue as vx_ui_anfrage, so a withdrawal sent after its request also arrives
    // after it.
    vx::dispatch::hauptschlange().asynchron([nr] { werk().anfragen.zurueck(nr); });
}

void vx_tafeln_setzen(const TafelWege* wege) {
    vx::host::Tafelwerk& w = werk();
    if (wege == nullptr) {
        w.wege.reset();
    } else {
        // The struct is copied and need not outlive the call, but what `kontext` points to must
        // stay valid while the routes are set.
        w.wege = *wege;
    }
    vx::host::g_wege.store(wege != nullptr);
}

void vx_tafel_knopf(int32_t tafel, uint64_t runde, int32_t knopf, const char* const* felder, int32_t feld_anzahl) {
    // A count outside 0 to 8, or fields announced without an array, drops the whole press, so the
    // loop below cannot index a null array.
    if (feld_anzahl < 0 || feld_anzahl > vx::host::HOECHSTENS_FELDER || (feld_anzahl > 0 && felder == nullptr)) return;
    // Views into the caller's strings, cut at 4096 bytes and valid only during this call; a null
    // entry becomes an empty text.
    std::vector<std::string_view> texte;
    for (int32_t i = 0; i < feld_anzahl; ++i)
        texte.emplace_back(felder[i] ? felder[i] : "", felder[i] ? strnlen(felder[i], vx::host::HOECHSTENS_FELDTEXT) : 0);
    vx::host::Tafelwerk& w = werk();
    switch (tafel) {
        case TAFEL_ZULASSEN:
        case TAFEL_BESTAETIGEN: {
            vx::host::Frage& f = tafel == TAFEL_ZULASSEN ? w.zulassen : w.bestaetigen;
            // A question reacts to these two buttons; other numbers have no effect.
            if (knopf == vx::host::FRAGE_JA) f.ja_geklickt(runde);
            if (knopf == vx::host::FRAGE_NEIN) f.nein_geklickt(runde);
            break;
        }
        case TAFEL_PASSWORT: w.passwort.knopf(runde, knopf, texte); break;
        case TAFEL_NAME: w.name.knopf(runde, knopf, texte); break;
        default: break;
    }
}

// The counterpart of `schliessen`: here the drawing side tells a dialog that its window is gone.
// Unknown panel numbers are ignored.
void vx_tafel_geschlossen(int32_t tafel, uint64_t runde) {
    vx::host::Tafelwerk& w = werk();
    switch (tafel) {
        case TAFEL_ZULASSEN: w.zulassen.fenster_geschlossen(runde); break;
        case TAFEL_BESTAETIGEN: w.bestaetigen.fenster_geschlossen(runde); break;
        case TAFEL_PASSWORT: w.passwort.geschlossen(runde); break;
        case TAFEL_NAME: w.name.geschlossen(runde); break;
        default: break;
    }
}

void vx_tafeln_schliessen() { vx::host::tafeln_schliessen(); }

// Draws a sample of one panel from temporary dialogs and fixed contents, leaving the live ones
// alone. The text language it sets is not put back afterwards.
int vx_tafel_beispiel(int32_t tafel, const char* sprachcode, int32_t variante,
                      void (*aus)(void* kontext, const TafelBild* bild), void* kontext) {
    using namespace vx::host;
    if (aus == nullptr || vx_texte_setzen_code(sprachcode) < 0) return -1;
    std::optional<TafelModell> m;
    // Catches what a dialog would show. Each showing overwrites the one before, so `m` ends up
    // with the last.
    const auto merken = [&m](const TafelModell& x) { m = x; };
    switch (tafel) {
        case TAFEL_ZULASSEN:
            m = frage_modell(tafel, anfrage_inhalt({1, "MacBook Pro", 734021956, 42}), 1, variante == 1);
            break;
        case TAFEL_BESTAETIGEN: {
            const FrageInhalt f{std::string(vx_text(18)), "", std::string(vx_text(16)), std::string(vx_text(35)), false,
                                false};
            m = frage_modell(tafel, f, 1, true);
            break;
        }
        case TAFEL_PASSWORT: {
            Passwortfenster p({merken, nullptr, nullptr, nullptr});
            p.zeigen();
            // The entries differ in their last character. The store callback is null, so this
            // variant relies on the window refusing them before it gets that far.
            const std::string_view ungleich[] = {"abcdefgh", "abcdefgX"};
            // The round comes from the model caught by `merken`, so `zeigen` has to run first.
            if (variante == 1) p.knopf(m->runde, EINGABE_OK, ungleich);
            break;
        }
        case TAFEL_NAME: {
            Namenfenster n({merken, nullptr, [] { return std::string("Schreibtisch"); },
                            [] { return std::string("debian"); },
                            [](const std::string& s) { return s.size() > 40 ? 1 : 0; }, nullptr});
            n.zeigen();
            // 41 characters, one more than the checker above allows, so it answers 1.
            const std::string lang(41, 'x');
            const std::string_view zu_lang[] = {lang};
            if (variante == 1) n.knopf(m->runde, EINGABE_OK, zu_lang);
            break;
        }
        default: return -1;
    }
    if (!m) return -1;
    tafel_uebergeben(*m, [&](const TafelBild& b) { aus(kontext, &b); });
    return 0;
}
