/*
 * Puts the viewer's stream settings and the controller's rate decisions into force, spaced out in
 * time. Settings and decisions meet on one serial settings queue, where
 * `einstellungen_uebernehmen` applies what is due and plans the next wake-up. Values for the
 * running session then go to the capture queue, which checks again before it touches the encoder
 * state. The controller record is shared by several queues under its own lock, while `Lauf` offers
 * atomics to readers elsewhere. A generation number ties each decision to the controller state it
 * came from, so an outdated one is dropped.
 */
#include "host/kodierung/einstellungslauf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "host/basis/lebenslauf.h"
#include "host/basis/aufnahmeseite.h"
#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/datenrate.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/strombeschreibung.h"
#include "host/basis/protokoll.h"
#include "host/basis/uhr.h"
#include "plattform/bytes.h"
#include "plattform/dispatch.h"

namespace vx::host {

namespace {

using namespace std::chrono_literals;

constexpr uint64_t SEKUNDE_US = 1'000'000;
constexpr uint64_t RATE_ABSTAND_US = 2'000'000;    // between two rates given to a session
constexpr uint64_t WACHE_US = 3'000'000;           // unasked key picture after a rate change
constexpr uint64_t MELDUNG_ABSTAND_US = 5'000'000;  // AUS_DATENRATE from the loop
// With a frame open longer than this, `datenrate_takt` skips the whole tick, including the
// decision and the periodic message.
constexpr uint64_t OFFEN_ZU_LANGE_US = 250'000;

// The queue is allocated once and never deleted, so no destructor at process exit can take it away
// from blocks still waiting on it. The controller and `Lauf` are held the same way.
dispatch::Schlange& einstellungen_warteschlange() {
    static auto* q = new dispatch::Schlange("local.vexandrial.einstellungen");
    return *q;
}

// The controller and its lock. Lock order: session lock, then this one.
struct Regler {
    std::mutex sperre;
    DatenreglerZeiger r = vx_dr_neu();
};
Regler& regler() {
    static auto* r = new Regler;
    return *r;
}

// Runs `f` with the controller under its lock and returns its result. The mutex is not recursive,
// so `f` must not call `mit_regler` or `datenrate_meldung_senden`. Callers read `in_kraft`
// beforehand, which keeps `Lauf::sperre` from being taken inside this lock.
template <class F>
auto mit_regler(F&& f) {
    Regler& g = regler();
    std::lock_guard lock(g.sperre);
    return f(g.r.get());
}

// A decided rate waiting for its time.
struct Ratenwechsel {
    bool wartet = false;
    uint32_t neu = 0;
    uint64_t um = 0;
    uint32_t generation = 0;
};

// Settings in force and the settings queue's own state. Fields read by
// other queues are atomic or under `sperre`; the rest belongs to the
// settings queue.
struct Lauf {
    std::mutex sperre;
    Einstellungswerte in_kraft;

    std::atomic<bool> automatik{false};     // the controller runs
    std::atomic<bool> spiel{false};         // gaming mode in force
    // Not cleared when the controller stops, so it can serve as the next start rate. Whoever wants
    // the rate in force must check `automatik` first.
    std::atomic<uint32_t> ziel{0};          // target in force while it runs
    std::atomic<uint32_t> behaelt{0};       // kbit the running session keeps after a switch-off
    std::atomic<uint32_t> hoechstrate{0};   // the viewer's largest rate
    std::atomic<uint32_t> decke{0};         // last ceiling
    std::atomic<bool> abgelehnt{false};     // refused for this viewer
    std::atomic<uint64_t> letzte_sitzungsrate{0};
    // A session number of 0 means that no watch is armed.
    std::atomic<uint64_t> wache_sitzung{0}, wache_bis{0};
    // The start value has all bits set, so generation 0 does not count as applied before any
    // settings were.
    std::atomic<uint64_t> angewandt_generation{~uint64_t(0)};  // the session whose own settings are in force
    // Not reset for a new connection, so only the first start since the program began is passed on
    // as a first start.
    bool je_gestartet = false;

    Einstellungsbuendel buendel;
    bool wecken_geplant = false;
    uint64_t wecken_um = 0;
    Ratenwechsel wechsel;
    bool verworfen = false;
    DatenrateEntscheidung letzte;
    std::atomic<uint64_t> letzte_meldung{0};
    std::unique_ptr<dispatch::Zeitgeber> takt;
    FaltWaechter waechter;
};
Lauf& lauf() {
    static auto* l = [] {
        auto* l = new Lauf;
        // The engine's start values are the settings in force until a viewer sends its own.
        Encoderstand& e = encoderstand();
        l->in_kraft.datenrate_mbit = uint32_t(std::clamp(e.mbit.load(), 2, 500));
        // A frame rate of 0 or below counts as unset and leaves the default of 60.
        if (e.bildrate.load() > 0) l->in_kraft.bildrate = uint16_t(std::clamp(e.bildrate.load(), 10, 240));
        return l;
    }();
    return *l;
}

// Returns a copy, so the caller works on one consistent set without holding the lock.
Einstellungswerte in_kraft_lesen() {
    Lauf& l = lauf();
    std::lock_guard lock(l.sperre);
    return l.in_kraft;
}

const char* an_aus(bool b) { return b ? "an" : "aus"; }

// The rate a session should run at: the target while the controller runs,
// else a rate the session keeps, else the fixed rate.
uint32_t rate_in_kraft_kbit() {
    Lauf& l = lauf();
    // A target of 0 means none has been set yet, and the choice falls through to the next source.
    if (l.automatik.load() && l.ziel.load()) return l.ziel.load();
    if (l.behaelt.load()) return l.behaelt.load();
    return in_kraft_lesen().datenrate_mbit * 1000;
}

// ---- the running session's values (capture queue) ------------------------

void sitzungsrate_setzen(const KompressionRef& sitzung, uint32_t kbit) {
    // Only records the wish in the encoder state. A session that is no longer the current one is
    // ignored, as is a hanging encoder. The time stamp taken here starts the 2 s pause before the
    // next automatic rate.
    Encoderstand& e = encoderstand();
    if (!sitzung || sitzung != e.g_session || e.haengt.load()) return;
    lauf().letzte_sitzungsrate.store(jetzt_us());
    // Keeps the frame rate already wished for, so a rate change does not undo a pending frame rate
    // change.
    Raten w{e.raten_gewuenscht.fps ? e.raten_gewuenscht.fps : e.bildrate.load(), int32_t(kbit)};
    e.raten_gewuenscht = w;
    // `wunsch_seit` holds the time of the first unmet wish. Further wishes leave it alone, so it
    // shows how long the session has been behind, and 0 means nothing is outstanding.
    if (w == e.raten_gesetzt) e.wunsch_seit = 0;
    else if (!e.wunsch_seit) e.wunsch_seit = jetzt_us();
}

// Sets both values together and leaves `letzte_sitzungsrate` untouched, so a mere frame rate
// change does not hold back the next automatic data rate.
void sitzungswerte_setzen(const KompressionRef& sitzung, int32_t fps, uint32_t kbit) {
    Encoderstand& e = encoderstand();
    if (!sitzung || sitzung != e.g_session || e.haengt.load()) return;
    e.raten_gewuenscht = Raten{fps, int32_t(kbit)};
    if (e.raten_gewuenscht == e.raten_gesetzt) e.wunsch_seit = 0;
    else if (!e.wunsch_seit) e.wunsch_seit = jetzt_us();
}

dispatch::Schlange& bildschlange() {
    return aufnahmeseite().eingerichtet() ? aufnahme_schlange() : dispatch::hauptschlange();
}

// ---- messages -------------------------------------------------------------

void einstellungen_melden() {
    const Einstellungswerte w = in_kraft_lesen();
    Einstellungsstand st;
    st.mbit = w.datenrate_mbit;
    st.bildrate = w.bildrate;
    st.spielmodus = w.spielmodus;
    st.feste_bildrate = w.feste_bildrate;
    st.ton = w.ton;
    // Reports whether the controller runs, not what the viewer asked for: after a refusal this is
    // 0 although `w.automatik` is still true.
    st.datenrate_auto = lauf().automatik.load() ? 1 : 0;
    uint8_t b[10];
    einstellungsstand_kodieren(st, b);
    dienstseite().senden(draht::AUS_EINSTELLUNGEN, b, sizeof b);
}

std::string mbit_text(uint32_t kbit) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", kbit / 1000.0);
    return t;
}

// ---- the wake-up and the application --------------------------------------

void einstellungen_uebernehmen();

// Plans a run of `einstellungen_uebernehmen`, unless one is already planned for the same time or
// earlier. An earlier time gets its own timer, and the later one still fires and merely finds
// nothing due. Must run on the settings queue, because the two planning fields have no lock.
void einstellungen_wecken(uint64_t um) {
    Lauf& l = lauf();
    if (l.wecken_geplant && l.wecken_um <= um) return;
    l.wecken_geplant = true;
    l.wecken_um = um;
    const uint64_t jetzt = jetzt_us();
    einstellungen_warteschlange().nach(std::chrono::microseconds(um > jetzt ? um - jetzt : 0), [um] {
        Lauf& l = lauf();
        // Only the timer that matches the current plan clears it; a superseded one must not cancel
        // the note of another that is still to come.
        if (l.wecken_geplant && l.wecken_um == um) l.wecken_geplant = false;
        einstellungen_uebernehmen();
    });
}

void datenrate_takt();

void takt_schalten(bool laeuft) {
    Lauf& l = lauf();
    // The timer is created on first use and then kept. It is started only when stopped, so
    // applying settings does not shift the beat of a running controller.
    if (!l.takt) l.takt = std::make_unique<dispatch::Zeitgeber>(einstellungen_warteschlange(), datenrate_takt);
    if (laeuft && !l.takt->laeuft()) l.takt->starten(250ms, 250ms, 10ms);
    if (!laeuft) l.takt->abbrechen();
}

void spielmodus_regeln_melden(bool an) {
    const int offen_max = offen_max_deuten(std::getenv("VX_OFFEN_MAX"));
    // A result of 0 from the environment variable leaves the limit to the mode: 2 frames in gaming
    // mode, 3 otherwise.
    const int offen = offen_max ? offen_max : (an ? 2 : 3);
    protokoll_zeile("Spielmodus %s: hoechstens %d %s im Encoder%s, %s, Stauregel %d kB, mindestens %d mittlere Bilder "
                    "(bis %d kB), oder %llu ms Abfluss (mindestens %d kB)",
                    an_aus(an), offen, offen == 1 ? "Bild" : "Bilder", offen_max ? " (VX_OFFEN_MAX)" : "",
                    an ? "keine Wiederholbilder der festen Bildrate" : "Wiederholbilder nach dem Schalter feste Bildrate",
                    an ? 512 : 2048, 2, int(dienstseite().byte_grenze() / 1024), an ? 50ull : 100ull, an ? 64 : 128);
}

// Hands the values in force to the running session and the capture (capture queue).
// Frame rate and data rate are both read here: a hand-over queued behind a
// busy capture queue would otherwise pair its own older frame rate with a
// data rate changed since, and the rest point would set that mix.
void werte_zur_sitzung(bool schluesselbild) {
    Encoderstand& e = encoderstand();
    const int32_t fps = in_kraft_lesen().bildrate;
    // Must come before the rate is read: the new frame rate can lower the ceiling and with it the
    // target that `rate_in_kraft_kbit` returns. The return value is not needed here.
    datenrate_vor_sitzung(e.aktueller_kandidat.load(), e.breite, e.hoehe, fps, 0);
    if (e.g_session && !e.haengt.load()) {
        const uint32_t kbit = rate_in_kraft_kbit();
        // Called only for a different rate, because it restarts the 2 s pause. The next call then
        // sets the frame rate as well, without a stamp.
        if (e.raten_gewuenscht.kbit != int32_t(kbit)) sitzungsrate_setzen(e.g_session, kbit);
        sitzungswerte_setzen(e.g_session, fps, kbit);
    }
    std::string fehler;
    if (e.bildrate.load() != fps && !aufnahmeseite().bildrate_setzen(fps, fehler))
        protokoll_zeile("Bildrate konnte nicht geaendert werden: %s", fehler.c_str());
    if (schluesselbild) schluesselbild_anfordern(e, GRUND_EINSTELLUNG);
    if (aufnahmeseite().eingerichtet()) codecwahl_bei_lagewechsel("Einstellungen");
}

// Puts one merged set into force, on the settings queue. The values are published first, then the
// controller is limited, started or stopped, and last the session, the viewer and the log are
// told.
void anwenden(const Uebernahme& u, uint64_t jetzt) {
    Lauf& l = lauf();
    const Einstellungswerte alt = in_kraft_lesen();
    const Einstellungswerte& neu = u.werte;
    // A rate kept after a switch-off lasts only until the viewer changes the fixed rate or the
    // automatic switch.
    if (alt.datenrate_mbit != neu.datenrate_mbit || alt.automatik != neu.automatik) l.behaelt.store(0);
    {
        std::lock_guard lock(l.sperre);
        l.in_kraft = neu;
    }
    l.spiel.store(neu.spielmodus);
    Encoderstand& e = encoderstand();
    e.mbit.store(int32_t(neu.datenrate_mbit));
    e.spielmodus.store(neu.spielmodus ? 1 : 0);
    aufnahmeseite().feste_bildrate_vorgeben(neu.feste_bildrate);
    l.hoechstrate.store(neu.hoechst_kbit);

    bool erster = false;
    const bool laeuft = mit_regler([&](DatenrateRegler* r) {
        vx_dr_spielmodus(r, neu.spielmodus);
        uint32_t gesenkt = 0;
        // A ceiling of 0 means no session has been measured yet, so the overall maximum stands in.
        // The limits are set before the start below, so that the controller already knows them
        // when it starts.
        const uint32_t decke = l.decke.load() ? l.decke.load() : DR_MAX;
        if (vx_dr_grenzen(r, jetzt, decke, neu.hoechst_kbit, neu.datenrate_mbit * 1000, &gesenkt) && vx_dr_laeuft(r))
            l.ziel.store(gesenkt);
        if (neu.automatik && !l.abgelehnt.load()) {
            if (vx_dr_laeuft(r)) {
                // A running controller is only told of the event and keeps its target; starting it
                // again would throw that away.
                vx_dr_ereignis(r, jetzt, false);
            } else {
                // The start rate is the last target, else the kept rate, else the fixed rate. With
                // neither of the first two and 20 Mbit/s fixed, it is 20,000.
                uint32_t start = l.ziel.load() ? l.ziel.load()
                                 : l.behaelt.load() ? l.behaelt.load()
                                                    : neu.datenrate_mbit * 1000;
                erster = !l.je_gestartet;
                l.je_gestartet = true;
                l.ziel.store(vx_dr_starten(r, jetzt, start, erster, neu.start_kbit));
            }
        } else if (vx_dr_laeuft(r)) {
            vx_dr_aus(r);
        }
        return vx_dr_laeuft(r);
    });
    l.automatik.store(laeuft);
    takt_schalten(laeuft);
    // Stored after the values and the controller are in place, so `einstellungen_der_sitzung` does
    // not answer yes too early.
    l.angewandt_generation.store(dienstseite().generation());

    const bool laufende_sitzung = e.sitzungsnummer.load() != 0;
    const int32_t fps = neu.bildrate;
    const bool schluessel = u.schluesselbild_jetzt;
    // Only the key frame wish travels with the block; the rates are read when it runs.
    bildschlange().asynchron([schluessel] { werte_zur_sitzung(schluessel); });

    einstellungen_melden();
    char rate[160];
    // The temporary string with the kept rate lives until the `snprintf` call ends, so its
    // `c_str()` may be used as an argument there.
    if (laeuft)
        std::snprintf(rate, sizeof rate, "Datenrate automatisch (%.1f Mbit/s%s, fest %u)", l.ziel.load() / 1000.0,
                      erster ? " zum Start" : "", neu.datenrate_mbit);
    else
        std::snprintf(rate, sizeof rate, "%u Mbit/s%s%s", neu.datenrate_mbit,
                      neu.automatik ? " (automatisch verlangt, nicht moeglich)" : "",
                      l.behaelt.load() ? (", die laufende Sitzung behaelt " + mbit_text(l.behaelt.load()) + " Mbit/s").c_str()
                                       : "");
    char text[400];
    std::snprintf(text, sizeof text, "%s, %d fps, Gaming %s, feste Bildrate %s, Ton %s%s", rate, fps,
                  an_aus(neu.spielmodus), an_aus(neu.feste_bildrate), an_aus(neu.ton),
                  !laufende_sitzung ? "" : schluessel ? " (laufende Sitzung, mit Schluesselbild)" : " (laufende Sitzung)");
    if (u.zusammengefasst > 1)
        protokoll_zeile("Einstellungen: %u Wechsel zusammengefasst, uebernommen: %s", u.zusammengefasst, text);
    else
        protokoll_zeile("Einstellungen: %s", text);
    datenrate_meldung_senden();
    if (alt.spielmodus != neu.spielmodus) spielmodus_regeln_melden(neu.spielmodus);
}

void datenrate_anwenden(uint32_t neu, uint32_t generation, DatenrateEntscheidung d);

// Does everything that is due on the settings queue: new settings or an owed key frame, then a
// withdrawn decision, then a waiting rate change. It may be called too early or too often, since
// each step checks its own time or flag. At the end it plans the earliest remaining time.
void einstellungen_uebernehmen() {
    Lauf& l = lauf();
    const uint64_t jetzt = jetzt_us();
    if (auto u = l.buendel.faellig(jetzt)) {
        anwenden(*u, jetzt);
    } else if (l.buendel.schluesselbild_faellig(jetzt)) {
        protokoll_zeile("Einstellungen: Schluesselbild nach den zusammengefassten Wechseln");
        bildschlange().asynchron([] { schluesselbild_anfordern(encoderstand(), GRUND_EINSTELLUNG); });
    }
    // The controller learns here that its decision gave way to the viewer's settings.
    if (l.verworfen) {
        l.verworfen = false;
        mit_regler([](DatenrateRegler* r) { vx_dr_verworfen(r); });
    }
    if (l.wechsel.wartet) {
        const uint32_t gen = mit_regler([](DatenrateRegler* r) { return vx_dr_generation(r); });
        // Nothing is reported back in this case, because the decision belongs to an earlier state
        // of the controller.
        if (gen != l.wechsel.generation) {
            l.wechsel.wartet = false;
        } else if (!l.buendel.wartet() && l.wechsel.um <= jetzt) {
            l.wechsel.wartet = false;
            l.buendel.angewandt_um(jetzt);  // settings wait a second after a rate change
            if (aufnahmeseite().eingerichtet()) {
                const uint32_t neu = l.wechsel.neu;
                // Copied here, since `letzte` belongs to the settings queue and the block runs on
                // the capture queue.
                const DatenrateEntscheidung d = l.letzte;
                aufnahme_schlange().asynchron([neu, gen, d] { datenrate_anwenden(neu, gen, d); });
            } else {
                // Without a capture there is no session to change, so the decision goes back to
                // the controller instead of staying open.
                mit_regler([](DatenrateRegler* r) { vx_dr_verworfen(r); });
            }
        }
    }
    uint64_t naechstes = l.buendel.wecken_um();
    // A time of 0 from the bundle means it needs no wake-up, so it must not win as the smaller
    // number.
    if (l.wechsel.wartet && (naechstes == 0 || l.wechsel.um < naechstes)) naechstes = l.wechsel.um;
    if (naechstes) einstellungen_wecken(naechstes);
}

// ---- the rate loop (settings queue) ---------------------------------------

// A folded stream whose target keeps following a link too narrow for it
// gives the folding up for the rest of the connection.
void faltwaechter_takt(uint64_t jetzt) {
    const uint32_t schwelle = faltwaechter_schwelle();
    uint32_t ziel = 0;
    bool folgt = false;
    // Both values come from one hold of the lock and therefore describe the same moment. A
    // threshold of 0 switches the watch off.
    mit_regler([&](DatenrateRegler* r) {
        ziel = vx_dr_ziel(r);
        folgt = vx_dr_ziel_folgt_der_leitung(r);
    });
    if (!vx_ah_waechter_takt(lauf().waechter, jetzt, schwelle > 0, folgt, ziel, schwelle)) return;
    char befund[160];
    // The limit in the text is three quarters of the threshold: 20,000 kbit/s gives 15.0 Mbit/s.
    std::snprintf(befund, sizeof befund, "die Datenrate liegt seit 10 s unter %.1f Mbit/s (%.1f Mbit/s, T %.1f Mbit/s)",
                  schwelle * 0.75 / 1000.0, ziel / 1000.0, schwelle / 1000.0);
    leitung_zu_schmal_melden(befund);
}

void datenrate_takt() {
    Lauf& l = lauf();
    // `datenrate_neu_beginnen` clears the flag from outside this queue, so a tick may still arrive
    // afterwards; it then stops the timer itself.
    if (!l.automatik.load()) {
        takt_schalten(false);
        return;
    }
    Encoderstand& e = encoderstand();
    const uint64_t jetzt = jetzt_us();
    // A result of 0 means no open frame has a time, and the age test is left out.
    const uint64_t aeltestes = e.abgaben.aeltestes();
    if (e.haengt.load() || (e.offene_bilder.load() > 0 && aeltestes && jetzt > aeltestes + OFFEN_ZU_LANGE_US)) return;
    DatenrateEntscheidung d;
    const Tonlast ton = aufnahmeseite().tonlast(int64_t(jetzt));
    const bool entschieden = mit_regler([&](DatenrateRegler* r) {
        // The audio load is fed first, so that the decision in the same tick takes it into
        // account.
        vx_dr_ton(r, ton.kbit, ton.gedrosselt);
        return vx_dr_takt(r, jetzt, &d) == 1;
    });
    if (entschieden) {
        l.letzte = d;
        // Waiting settings take precedence: the decision is returned to the controller rather than
        // queued behind them.
        if (!l.buendel.wartet()) {
            const uint64_t um = rate_frei_ab(jetzt, l.letzte_sitzungsrate.load(), l.buendel.letzte_anwendung());
            l.wechsel = {true, d.neu, um, mit_regler([](DatenrateRegler* r) { return vx_dr_generation(r); })};
            einstellungen_wecken(um);
        } else {
            mit_regler([](DatenrateRegler* r) { vx_dr_verworfen(r); });
        }
    }
    faltwaechter_takt(jetzt);
    // The interval counts from the last message of either kind, since each send renews the stamp.
    // One sent after a settings change thus delays the periodic one.
    if (jetzt >= l.letzte_meldung.load() + MELDUNG_ABSTAND_US) datenrate_meldung_senden();
}

// What left the socket in each of the 4 seconds after a change, for the log.
void gesendet_messen(uint32_t rate, uint64_t vorher, int schritt, std::string werte) {
    const uint64_t jetzt = dienstseite().gesendete_bytes();
    if (schritt > 0) {
        char t[32];
        std::snprintf(t, sizeof t, "%s%.1f", werte.empty() ? "" : " ",
                      jetzt > vorher ? double(jetzt - vorher) * 8 / 1e6 : 0.0);
        werte += t;
    }
    if (schritt == 4) {
        protokoll_zeile("Datenrate automatisch: gesendet je Sekunde nach %.1f Mbit/s: %s Mbit/s", rate / 1000.0,
                        werte.c_str());
        return;
    }
    einstellungen_warteschlange().nach(1s, [=] { gesendet_messen(rate, jetzt, schritt + 1, werte); });
}

// Capture queue.
void datenrate_anwenden(uint32_t neu, uint32_t generation, DatenrateEntscheidung d) {
    Lauf& l = lauf();
    Encoderstand& e = encoderstand();
    if (!l.automatik.load() || !e.g_session || e.haengt.load() || e.wechsel_laeuft || e.ausstehend) {
        mit_regler([&](DatenrateRegler* r) {
            if (vx_dr_generation(r) == generation) vx_dr_verworfen(r);
        });
        return;
    }
    const uint64_t jetzt = jetzt_us();
    // The session may have received another rate since the planning, so the 2 s pause is checked
    // again. The last application is passed as 0, because it was stamped just before this block
    // was queued and would add another second of waiting.
    const uint64_t frei_ab = rate_frei_ab(jetzt, l.letzte_sitzungsrate.load(), 0);
    if (jetzt < frei_ab) {
        // The block queues itself again with the same decision and repeats every check when it
        // runs.
        aufnahme_schlange().nach(std::chrono::microseconds(frei_ab - jetzt),
                                 [neu, generation, d] { datenrate_anwenden(neu, generation, d); });
        return;
    }
    uint32_t vorher = 0, rate = 0;
    bool gilt = false;
    {
        // The lock is held from the generation check to the confirmation, so no new limit can come
        // between the capped rate, the stored target and what the controller believes.
        Regler& g = regler();
        std::lock_guard lock(g.sperre);
        if (vx_dr_generation(g.r.get()) == generation) {
            gilt = true;
            // The limits may cut the decided rate. The session, the target and the controller then
            // all get the cut value, and the log names "Auftrag" instead of the controller's
            // reason.
            rate = vx_dr_kappen(g.r.get(), neu);
            vorher = l.ziel.load();
            if (e.raten_gewuenscht.kbit != int32_t(rate)) sitzungsrate_setzen(e.g_session, rate);
            l.ziel.store(rate);
            vx_dr_angewandt(g.r.get(), jetzt, rate);
        }
    }
    if (!gilt) return;
    // Arms the watch for this session: a key frame nobody asked for in the next 3 s switches the
    // automatic mode off.
    l.wache_sitzung.store(e.sitzungsnummer.load());
    l.wache_bis.store(jetzt + WACHE_US);
    einstellungen_warteschlange().asynchron([=] {
        std::string leitung = d.leitung_kbit ? mbit_text(d.leitung_kbit) + " Mbit/s" : "unbekannt";
        protokoll_zeile("Datenrate automatisch: %.1f Mbit/s (vorher %.1f; %s, Stau %u, Verzoegerung %u ms, Leitung %s, "
                        "Ton %.1f) - laufende Sitzung",
                        rate / 1000.0, vorher / 1000.0, rate == d.neu ? vx_dr_art_text(d.art) : "Auftrag", d.stau,
                        d.verzoegerung_ms, leitung.c_str(), d.ton_kbit / 1000.0);
        datenrate_meldung_senden();
        gesendet_messen(rate, 0, 0, "");
    });
}

// Runs on the settings queue. The refusal stays until `datenrate_neu_beginnen`, so later settings
// cannot start the controller again for this viewer. The running session stays at its last target:
// 14,000 kbit/s remains in force even with 30 Mbit/s fixed.
void automatik_abschalten() {
    Lauf& l = lauf();
    if (!l.automatik.load()) return;
    l.abgelehnt.store(true);
    mit_regler([](DatenrateRegler* r) { vx_dr_aus(r); });
    l.automatik.store(false);
    l.behaelt.store(l.ziel.load());
    l.wechsel.wartet = false;
    takt_schalten(false);
    protokoll_zeile("Datenrate automatisch: ein Vollbild kam ohne Anforderung nach einer Ratenaenderung - fuer diesen "
                    "Zuschauer gilt der feste Wert (%u Mbit/s) ab der naechsten frischen Sitzung, die laufende behaelt "
                    "%.1f Mbit/s",
                    in_kraft_lesen().datenrate_mbit, l.behaelt.load() / 1000.0);
    einstellungen_melden();
    datenrate_meldung_senden();
}

}  // namespace

// Returns the earliest time for the next rate, never before `jetzt`; a 0 means there was no such
// event. With now at 10,000,000, the last rate at 9,000,000 and the last application at 9,500,000,
// the limits are 11,000,000 and 10,500,000, and the later one counts.
uint64_t rate_frei_ab(uint64_t jetzt, uint64_t letzte_sitzungsrate, uint64_t letzte_anwendung) {
    uint64_t ab = jetzt;
    if (letzte_sitzungsrate) ab = std::max(ab, letzte_sitzungsrate + RATE_ABSTAND_US);
    if (letzte_anwendung) ab = std::max(ab, letzte_anwendung + SEKUNDE_US);
    return ab;
}

bool einstellungen_der_sitzung(uint64_t generation) { return lauf().angewandt_generation.load() == generation; }

bool datenrate_automatisch() { return lauf().automatik.load(); }
Einstellungswerte einstellungen_in_kraft() { return in_kraft_lesen(); }
bool spielmodus() { return lauf().spiel.load(); }

int64_t stockt_ab_us(uint64_t schritt, uint64_t reserve, double rate) {
    // Zero, negative and NaN rates become 0, because converting a negative floating-point value to
    // an unsigned type is undefined.
    return int64_t(vx_dr_stockt_ab_us(schritt, reserve, rate > 0 ? uint64_t(rate) : 0));
}

// May be called from another thread: the wish is copied into the block, and all state is touched
// on the settings queue only.
void einstellungen_zusammenfassen(const Einstellungswunsch& wunsch) {
    einstellungen_warteschlange().asynchron([wunsch] {
        Lauf& l = lauf();
        const uint64_t jetzt = jetzt_us();
        // A decided rate gives way to the viewer's settings.
        if (l.wechsel.wartet) {
            // The change is withdrawn at once, while the controller is told in the next
            // `einstellungen_uebernehmen`.
            l.wechsel.wartet = false;
            l.verworfen = true;
        }
        if (l.buendel.zusammenfassen(wunsch, in_kraft_lesen(), jetzt))
            einstellungen_uebernehmen();
        else
            einstellungen_wecken(l.buendel.wecken_um());
    });
}

void datenrate_berichtet(bool berichtet) {
    mit_regler([berichtet](DatenrateRegler* r) { vx_dr_berichtet(r, berichtet); });
}

// Works out the ceiling for this codec, size and frame rate, lowers a running target to it if
// needed, and returns the rate for the session. That is the target while the controller runs, else
// `kbit` unchanged. Invalid input leaves the ceiling as it was.
uint32_t datenrate_vor_sitzung(int32_t kandidat, uint32_t breite, uint32_t hoehe, int32_t bildrate, uint32_t kbit) {
    if (kandidat < 0 || kandidat >= KANDIDATEN || breite < 1 || hoehe < 1 || bildrate < 1)
        return datenrate_automatisch() && lauf().ziel.load() ? lauf().ziel.load() : kbit;
    Lauf& l = lauf();
    const CodecKandidat& k = codec_kandidat(kandidat);
    const uint32_t bpp = vx_dr_bpp_milli(k.codec == CODEC_AVC1, k.nativ444, k.gefaltet);
    const uint32_t decke = vx_dr_decke_kbit(breite, hoehe, uint32_t(bildrate), bpp);
    // Kept for `anwenden`, which sets the limits again without knowing the picture size.
    l.decke.store(decke);
    const Einstellungswerte w = in_kraft_lesen();
    uint32_t gesenkt = 0, vorher = l.ziel.load();
    const bool tiefer = mit_regler([&](DatenrateRegler* r) {
        // The cast comes before the multiplication, so the pixel count is computed in 64 bits.
        vx_dr_bildflaeche(r, uint64_t(breite) * hoehe, bpp);
        return vx_dr_grenzen(r, jetzt_us(), decke, w.hoechst_kbit, w.datenrate_mbit * 1000, &gesenkt) == 1 &&
               vx_dr_laeuft(r);
    });
    if (tiefer) {
        l.ziel.store(gesenkt);
        // The change of generation drops a pending rate change on the settings queue.
        einstellungen_warteschlange().asynchron([] { einstellungen_uebernehmen(); });
        protokoll_zeile("Datenrate automatisch: %.1f Mbit/s (vorher %.1f) - Obergrenze fuer %s, %ux%u, %d fps",
                        gesenkt / 1000.0, vorher / 1000.0, k.name, breite, hoehe, bildrate);
    }
    // The target is read again, so a value lowered just above is the one returned.
    return datenrate_automatisch() && l.ziel.load() ? l.ziel.load() : kbit;
}

void datenrate_neue_sitzung() {
    if (!datenrate_automatisch()) return;
    // Passes true to begin anew, unlike the event for changed settings in `anwenden`.
    mit_regler([](DatenrateRegler* r) { vx_dr_ereignis(r, jetzt_us(), true); });
}

void datenrate_bild_gesendet(uint64_t bytes, bool schluessel, bool wiederholt, uint64_t wartend,
                             double leitung_bytes_s) {
    if (!datenrate_automatisch()) return;
    // One time stamp serves both calls, so the queue length and the picture are booked at the same
    // moment. An unknown or negative line rate is passed as 0.
    const uint64_t jetzt = jetzt_us();
    mit_regler([&](DatenrateRegler* r) {
        vx_dr_blick(r, jetzt, wartend, leitung_bytes_s > 0 ? uint64_t(leitung_bytes_s) : 0);
        vx_dr_bild(r, jetzt, bytes, schluessel, wiederholt);
    });
}

void datenrate_stau(bool stockt) {
    if (!datenrate_automatisch()) return;
    mit_regler([stockt](DatenrateRegler* r) { vx_dr_stau(r, jetzt_us(), stockt); });
}

void datenrate_datei(uint64_t bytes) {
    if (!datenrate_automatisch()) return;
    mit_regler([bytes](DatenrateRegler* r) { vx_dr_datei(r, jetzt_us(), bytes); });
}

void datenrate_bericht_nehmen(uint64_t generation, const uint8_t* nutzlast, size_t laenge) {
    // A report from an earlier connection must not steer the rate of the current one.
    if (!datenrate_automatisch() || generation != dienstseite().generation()) return;
    DatenrateBericht b;
    if (!vx_dr_bericht_lesen(nutzlast, laenge, &b)) return;
    mit_regler([&](DatenrateRegler* r) { vx_dr_empfang(r, jetzt_us(), b); });
}

void unverlangtes_schluesselbild(uint64_t sitzung_nr) {
    Lauf& l = lauf();
    // A rate change at 20,000,000 keeps the watch open up to and including 23,000,000. A key frame
    // from another session or after that time has no effect.
    if (sitzung_nr == 0 || l.wache_sitzung.load() != sitzung_nr || jetzt_us() > l.wache_bis.load()) return;
    // Cleared before queuing, so further key frames do not ask for the switch-off again.
    l.wache_sitzung.store(0);
    einstellungen_warteschlange().asynchron(automatik_abschalten);
}

void datenrate_neu_beginnen() {
    Lauf& l = lauf();
    // Cleared at once on the caller's thread, so the feeding functions stop before the queue gets
    // to the rest.
    l.automatik.store(false);
    einstellungen_warteschlange().asynchron([] {
        Lauf& l = lauf();
        // A fresh bundle drops waiting settings and an owed key frame. It also forgets the last
        // application, so the next viewer's first settings are due immediately.
        l.buendel = Einstellungsbuendel{};
        l.wechsel.wartet = false;
        l.verworfen = false;
        l.abgelehnt.store(false);
        l.behaelt.store(0);
        l.wache_sitzung.store(0);
        l.waechter = FaltWaechter{};
        mit_regler([](DatenrateRegler* r) { vx_dr_zuruecksetzen(r); });
        takt_schalten(false);
        // Queued after the resets: with the controller off and no kept rate, `rate_in_kraft_kbit`
        // now yields the fixed rate, which brings a session that is still running back to it.
        bildschlange().asynchron([] {
            Encoderstand& e = encoderstand();
            const int32_t fps = in_kraft_lesen().bildrate;
            if (!e.g_session || e.haengt.load() || fps < 1) return;
            const uint32_t kbit = rate_in_kraft_kbit();
            sitzungsrate_setzen(e.g_session, kbit);
            sitzungswerte_setzen(e.g_session, fps, kbit);
        });
    });
}

void datenrate_meldung_senden() {
    Lauf& l = lauf();
    l.letzte_meldung.store(jetzt_us());
    // Read before the controller's lock is taken, so the two locks are not nested.
    const Einstellungswerte w = in_kraft_lesen();
    uint8_t b[DR_AUS_LAENGE];
    // All fields are filled in one hold of the lock, so mode, state and target belong together.
    // Sending happens after it is released.
    mit_regler([&](DatenrateRegler* r) {
        const bool laeuft = vx_dr_laeuft(r);
        const uint64_t jetzt = jetzt_us();
        draht::Datenratefelder f;
        f.modus = laeuft                                   ? draht::DATENRATE_AUTOMATISCH
                  : (w.automatik && l.abgelehnt.load()) ? draht::DATENRATE_ABGELEHNT
                                                          : draht::DATENRATE_FEST;
        f.lage = laeuft ? vx_dr_lage(r, jetzt) : draht::Datenratelage::Haelt;
        // Without the controller, the kept rate is reported before the fixed one, because the
        // running session still uses it.
        f.ziel = laeuft ? vx_dr_ziel(r) : l.behaelt.load() ? l.behaelt.load() : w.datenrate_mbit * 1000;
        f.obergrenze = vx_dr_obergrenze(r);
        f.leitung = laeuft ? vx_dr_leitung_kbit(r, jetzt) : 0;
        vx_dr_meldung_kodieren(b, sizeof b, f);
    });
    // Only to a viewer that said, on its current input channel, it reads it.
    mit_zuschauerleitung([&b](Zuschauerleitung& leitung) {
        // An empty result means the viewer has not stated its abilities, and then nothing is sent.
        const std::optional<uint32_t> faehig = leitung.faehigkeiten();
        if (faehig && (*faehig & draht::FAEHIG_DATENRATE)) leitung.senden(draht::AUS_DATENRATE, b, sizeof b);
    });
}

void einstellungsstand_senden() { einstellungen_melden(); }

}  // namespace vx::host
