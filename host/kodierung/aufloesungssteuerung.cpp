/*
 * Switches a display to the size a viewer asked for and back again, around one process-wide record
 * of the last wish, the control state and the output our mode was set on. An arriving wish is
 * stored first and decided later on the lifecycle queue, where planned actions are carried out in
 * order and each outcome is confirmed into the record. The ways back for no wish, no viewer,
 * sharing off and quitting meet in one restore function. Locks are taken in a fixed order, mode
 * work before the record, and the viewer's report goes out after both are released.
 */
#include "host/kodierung/aufloesungssteuerung.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/basis/aufnahmeseite.h"
#include "host/basis/dienstseite.h"
#include "draht/draht.h"
#include "host/kodierung/aufloesung.h"
#include "host/basis/hostdatei.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "plattform/anzeigemodi_x11.h"

namespace vx::host {

namespace {

// The control record and the last wish (resolution lock).
struct Aufloesungsstand {
    // Held across one piece of mode work (read the state, switch, confirm)
    // on whichever thread does it, so that a restore at quit never runs
    // between another change's decision and its switch. Taken before
    // `sperre`; never held while sending or waiting for a queue.
    std::mutex arbeit;
    // Guards the fields below for short reads and writes. It is not held while a mode is switched
    // or the note file is touched, so the input thread can store a new wish during a slow switch.
    std::mutex sperre;
    AufloesungsSteuerung steuerung;
    uint32_t ausgang = 0;  // the output a mode of ours was set on
    std::optional<AufloesungsWunsch> wunsch;
    // The wish counts only for the session with this number, so one left by an earlier viewer is
    // not applied to the next.
    uint64_t wunsch_generation = KEINE_SITZUNG;
};
Aufloesungsstand& aufloesungsstand() {
    // Allocated once and never deleted, so the mutexes stay valid for threads that still run while
    // static objects are destroyed at exit.
    static auto* s = new Aufloesungsstand;
    return *s;
}

std::string merkzettel_pfad() {
    char pfad[1024];
    // An empty string means there is no usable path; the callers then leave the note file alone.
    return vx_config_path("aufloesung.txt", pfad, sizeof pfad) == 0 ? std::string(pfad) : std::string();
}

// The platform mode has no point size, so both point fields become 0, which stands for no separate
// point size. als_modus drops them again on the way back.
Anzeigemodus als_anzeigemodus(const plattform::Modus& m) { return Anzeigemodus{m.breite, m.hoehe, m.mhz, 0, 0}; }
plattform::Modus als_modus(const Anzeigemodus& m) { return plattform::Modus{m.breite, m.hoehe, m.mhz}; }
std::string modus_text(const Anzeigemodus& m) { return vx_au_modus_text(m); }

struct Modi {
    // Empty when the output cannot be read and also when it reports no running mode; the callers
    // treat both cases alike.
    std::optional<Anzeigemodus> jetzt;
    bool gedreht = false;
    std::vector<Anzeigemodus> alle;
};
Modi modi_lesen(uint32_t ausgang) {
    Modi m;
    auto l = plattform::anzeigemodi_lesen(ausgang);
    if (!l) return m;
    if (l->jetzt) m.jetzt = als_anzeigemodus(*l->jetzt);
    m.gedreht = l->gedreht;
    for (const plattform::Modus& x : l->modi) m.alle.push_back(als_anzeigemodus(x));
    return m;
}

void merkzettel_entfernen() {
    const std::string pfad = merkzettel_pfad();
    // The result of unlink is ignored, so removing a note that does not exist is harmless.
    if (!pfad.empty()) ::unlink(pfad.c_str());
}

// Carries the actions out in order; true when all of them succeeded.
bool aufloesung_anpassen(const AufloesungsAuftrag* auftraege, int anzahl, uint32_t ausgang, const char* anlass) {
    Aufloesungsstand& s = aufloesungsstand();
    bool alle = true;
    // A refused action does not end the loop. The remaining ones are still tried and `alle` only
    // remembers the failure, which is why entscheiden_und_handeln reads the display again before
    // it reports.
    for (int i = 0; i < anzahl; ++i) {
        const AufloesungsAuftrag& a = auftraege[i];
        bool gelungen = true;
        uint32_t ziel_ausgang = ausgang;
        if (a.art == AUFTRAG_SETZEN) {
            // The note comes before the switch. If the process dies between the two, the next
            // start finds a note whose mode is not running and just drops it; in the other order a
            // crash could leave a changed display with no record of its original mode.
            const std::string pfad = merkzettel_pfad();
            if (!pfad.empty()) {
                std::string fehler;
                const Schreibfolge f = merkzettel_schreiben(pfad, Merkzettel{a.geraet, a.original, a.ziel}, fehler);
                // A note that cannot be written is only logged; the switch goes ahead without it.
                if (f == Schreibfolge::OeffnenScheitert)
                    protokoll_zeile("Aufloesung: Merkzettel nicht geschrieben (%s) - das System stellt trotzdem zurueck, "
                                    "wenn die App endet",
                                    fehler.c_str());
                else if (f == Schreibfolge::Scheitert)
                    protokoll_zeile("Aufloesung: Merkzettel nicht geschrieben - das System stellt trotzdem zurueck, wenn "
                                    "die App endet");
            }
            const int rc = plattform::anzeigemodus_setzen(ausgang, als_modus(a.ziel));
            gelungen = rc == 0;
            if (gelungen)
                protokoll_zeile("Aufloesung angepasst (%s): %s %s -> %s", anlass, a.geraet.c_str(),
                                modus_text(a.original).c_str(), modus_text(a.ziel).c_str());
            else
                protokoll_zeile("Aufloesung nicht angepasst (%s): %s %s lehnt das System ab (%d)", anlass,
                                a.geraet.c_str(), modus_text(a.ziel).c_str(), rc);
        } else {
            {
                // The restore must reach the output our mode was set on, which can differ from the
                // caller's. With our mode on output 7 and the viewer now on output 9, `ausgang` is
                // 9 and this picks 7. With no output recorded (0) the caller's value stands.
                std::lock_guard lock(s.sperre);
                if (s.ausgang) ziel_ausgang = s.ausgang;
            }
            // A refused restore leaves our mode in force: the control stays
            // active and the note stays for the next start to put it back.
            const int rc = plattform::anzeigemodus_setzen(ziel_ausgang, als_modus(a.original));
            gelungen = rc == 0;
            if (gelungen)
                protokoll_zeile("Aufloesung zurueck (%s): %s auf %s", anlass, a.geraet.c_str(),
                                modus_text(a.original).c_str());
            else
                protokoll_zeile("Aufloesung nicht zurueckgestellt (%s): %s %s lehnt das System ab (%d) - aufloesung.txt "
                                "bleibt fuer den naechsten Start",
                                anlass, a.geraet.c_str(), modus_text(a.original).c_str(), rc);
        }
        alle = alle && gelungen;
        bool inaktiv = false;
        {
            std::lock_guard lock(s.sperre);
            // The record changes only here, after the platform has answered, so it follows the
            // real outcome and not the plan.
            vx_au_steuerung_bestaetigen(s.steuerung, a, gelungen);
            if (a.art == AUFTRAG_SETZEN && gelungen) s.ausgang = ausgang;
            if (!s.steuerung.aktiv) {
                s.ausgang = 0;
                inaktiv = true;
            }
        }
        // Runs within the loop on purpose: in a plan of restore then set, a restore that ends the
        // control removes the old note before the next round writes the new one.
        if (inaktiv) merkzettel_entfernen();
    }
    return alle;
}

// The restore of a mode of ours, if one is in force.
void zurueck_jetzt(const char* anlass) {
    Aufloesungsstand& s = aufloesungsstand();
    // Waits for mode work on another thread and only then reads the record, so the restore sees
    // the result of that change and not the state before it.
    std::lock_guard arbeit(s.arbeit);
    AufloesungsAuftrag a;
    uint32_t ausgang = 0;
    {
        std::lock_guard lock(s.sperre);
        if (!vx_au_steuerung_ohne_zuschauer(s.steuerung, a)) return;
        ausgang = s.ausgang;
    }
    aufloesung_anpassen(&a, 1, ausgang, anlass);
}

// Forgets the viewer's wish, so that no change follows; true when a mode
// of ours is in force.
bool wunsch_vergessen() {
    Aufloesungsstand& s = aufloesungsstand();
    std::lock_guard lock(s.sperre);
    s.wunsch.reset();
    // Without this reset the five-second check would still count the session as one that sent a
    // wish.
    s.wunsch_generation = KEINE_SITZUNG;
    return s.steuerung.aktiv;
}

void melden(uint64_t generation, const AufloesungsBericht& b) {
    // Switching takes time, and the session that wished may have ended or been replaced meanwhile;
    // its report must not reach another viewer.
    if (dienstseite().generation() != generation || !dienstseite().zuschauer_da()) return;
    uint8_t m[20];
    const size_t n = vx_au_meldung_kodieren(b, m);
    dienstseite().senden(draht::AUS_AUFLOESUNG, m, uint32_t(n));
}

// Decides and acts for display `b` (mode-work lock held); the report for
// the viewer, none when the wish is gone or not this session's.
std::optional<AufloesungsBericht> entscheiden_und_handeln(uint64_t generation, const VXBildschirm& b,
                                                         const char* anlass) {
    const std::string geraet = b.kennung.empty() ? "?" : b.kennung;
    Aufloesungsstand& s = aufloesungsstand();
    AufloesungsSteuerung st;
    AufloesungsWunsch wunsch;
    {
        // Copies let the planning run without this lock. The caller's mode-work lock keeps the
        // control record from changing meanwhile; a newer wish may still arrive, but it queues a
        // decision of its own.
        std::lock_guard lock(s.sperre);
        if (!s.wunsch || s.wunsch_generation != generation) return std::nullopt;
        st = s.steuerung;
        wunsch = *s.wunsch;
    }
    AufloesungsBericht bericht;
    const Modi m = modi_lesen(b.displayID);
    if (!m.jetzt) {
        protokoll_zeile("Aufloesung: %s meldet keinen laufenden Modus - es bleibt", geraet.c_str());
        // The viewer still gets an answer, with reason 6 and zero sizes, because without a running
        // mode there is nothing to plan from.
        bericht.grund = 6;
        return bericht;
    }
    // A rotated display does not end the decision here; the planner still runs with `erlaubt`
    // false and fills in the report.
    bool erlaubt = true;
    if (m.gedreht) {
        protokoll_zeile("Aufloesung: %s ist gedreht - es bleibt bei %s", geraet.c_str(), modus_text(*m.jetzt).c_str());
        erlaubt = false;
    }
    std::array<AufloesungsAuftrag, 2> auftraege;
    const int n = vx_au_steuerung_wunsch(st, geraet, m.alle, *m.jetzt, wunsch, erlaubt, auftraege, bericht);
    if (n > 0) {
        if (!aufloesung_anpassen(auftraege.data(), n, b.displayID, anlass)) {
            const Modi neu = modi_lesen(b.displayID);
            std::lock_guard lock(s.sperre);
            // After a failure the planner's report no longer holds. It is rebuilt from the record
            // and a fresh reading, and the recorded original serves as the earlier mode only if
            // our mode is in force on this very display.
            const bool aktiv = s.steuerung.aktiv && s.steuerung.geraet == geraet;
            bericht.angepasst = aktiv ? 1 : 0;
            bericht.vorher = aktiv ? s.steuerung.original : neu.jetzt.value_or(Anzeigemodus{});
            bericht.nachher = neu.jetzt.value_or(Anzeigemodus{});
            bericht.grund = 5;
        }
    } else {
        protokoll_zeile("Aufloesung: %s %s - %s %s (Grund %d, %s)", geraet.c_str(), modus_text(*m.jetzt).c_str(),
                        bericht.angepasst ? "angepasst, bleibt" : "nicht angepasst, bleibt",
                        modus_text(bericht.nachher).c_str(), bericht.grund, vx_au_grund_text(bericht.grund));
    }
    return bericht;
}

}  // namespace

void aufloesungswunsch_eingang(uint64_t generation, ByteSpan n) {
    AufloesungsWunsch w;
    if (!vx_au_wunsch_lesen(n, w)) {
        protokoll_zeile("IN_AUFLOESUNG ungueltig (%u Byte) - uebergangen", unsigned(n.size()));
        return;
    }
    protokoll_zeile("IN_AUFLOESUNG: %s, %s", w.anpassen ? "an" : "aus",
                    modus_text(Anzeigemodus{w.breite, w.hoehe, w.mhz, 0, 0}).c_str());
    {
        Aufloesungsstand& s = aufloesungsstand();
        std::lock_guard lock(s.sperre);
        // A newer wish overwrites one not yet decided, so two quick wishes lead to two queued
        // decisions that both use the newest values.
        s.wunsch = w;
        s.wunsch_generation = generation;
    }
    lebenslauf_schlange().asynchron([generation] { aufloesung_entscheiden(generation, "Wunsch des Zuschauers"); });
}

void aufloesung_entscheiden(uint64_t generation, const char* anlass) {
    if (dienstseite().generation() != generation) return;
    BildschirmRef b = aufnahmeseite().gewaehlter_bildschirm();
    // Without a chosen display nothing is decided or reported, but the wish stays stored for a
    // later call.
    if (!b || b->displayID == 0) return;
    std::optional<AufloesungsBericht> bericht;
    {
        // The wish is read and acted on in one piece: a restore at quit,
        // which forgets the wish first, comes after this change or finds
        // no wish here.
        std::lock_guard arbeit(aufloesungsstand().arbeit);
        bericht = entscheiden_und_handeln(generation, *b, anlass);
    }
    if (bericht) melden(generation, *bericht);
}

void aufloesung_ohne_wunsch_planen(uint64_t generation) {
    lebenslauf_schlange().nach(std::chrono::seconds(5), [generation] {
        if (dienstseite().generation() != generation || !dienstseite().zuschauer_da()) return;
        {
            Aufloesungsstand& s = aufloesungsstand();
            std::lock_guard lock(s.sperre);
            // A wish that turns the adjustment off also carries the session's number, so it too
            // stops this restore; its own decision deals with the mode.
            if (s.wunsch_generation == generation || !s.steuerung.aktiv) return;
        }
        zurueck_jetzt("Zuschauer ohne Wunsch");
    });
}

void aufloesung_ohne_zuschauer_planen() {
    lebenslauf_schlange().nach(std::chrono::seconds(2), [] {
        // Asked again when the delay has passed, since somebody may have connected within the two
        // seconds.
        if (aufnahmeseite().zuschauer_oder_aufnahmeclient()) return;
        zurueck_jetzt("kein Zuschauer mehr");
    });
}

void aufloesung_zurueckstellen(const char* anlass) {
    // The wish goes first, so a decision still waiting in the queue finds none and cannot switch
    // the display again after the restore.
    if (!wunsch_vergessen()) return;
    dispatch::Schlange& q = lebenslauf_schlange();
    // Waiting here for a block on the same queue could only end in the timeout, so the restore
    // runs directly.
    if (q.auf_dieser_schlange()) {
        zurueck_jetzt(anlass);
        return;
    }
    // Shared, because the block may signal after this function has given up waiting and returned.
    // `anlass` is captured as a bare pointer, so callers must pass text that outlives the block,
    // such as a literal.
    auto fertig = std::make_shared<dispatch::Semaphor>();
    q.asynchron([anlass, fertig] {
        zurueck_jetzt(anlass);
        fertig->signalisieren();
    });
    if (!fertig->warten(std::chrono::seconds(2)))
        protokoll_zeile("Aufloesung: Zurueckstellen (%s) wartet auf die Lebenslauf-Warteschlange", anlass);
}

void aufloesung_hier_zurueckstellen(const char* anlass) {
    // The mode-work lock inside zurueck_jetzt still makes this wait for a switch in progress on
    // the queue.
    if (wunsch_vergessen()) zurueck_jetzt(anlass);
}

void aufloesung_nach_absturz() {
    const std::string pfad = merkzettel_pfad();
    if (pfad.empty()) return;
    bool unlesbar = false;
    const std::optional<std::string> inhalt = merkzettel_laden(pfad, unlesbar);
    if (!inhalt && !unlesbar) return;
    const std::optional<Merkzettel> m = inhalt ? vx_au_merkzettel_lesen(*inhalt) : std::nullopt;
    if (!m) {
        protokoll_zeile("Aufloesung: Merkzettel unlesbar - entfernt");
        merkzettel_entfernen();
        return;
    }
    // If several displays carry the noted identifier, the last one in the list is taken; with
    // none, the note is dropped below.
    BildschirmRef gefunden;
    if (auto liste = aufnahmeseite().bildschirme())
        for (const BildschirmRef& b : *liste)
            if (b && b->traegt_kennung(m->geraet)) gefunden = b;
    std::optional<Anzeigemodus> jetzt;
    if (gefunden) jetzt = modi_lesen(gefunden->displayID).jetzt;
    // Nothing to restore if the display is gone or reports no mode, if it runs something other
    // than the set mode, or if it already runs the original. The empty check has to come first
    // because the other two read the value.
    if (!jetzt || !vx_au_nach_absturz(*jetzt, m->gesetzt) || modus_gleich(*jetzt, m->original)) {
        protokoll_zeile("Aufloesung: Merkzettel fuer %s gefunden, der Bildschirm laeuft nicht mehr im gesetzten Modus - "
                        "nichts zu tun",
                        m->geraet.c_str());
    } else {
        // Goes straight to the platform, since the record describes only modes set by this run.
        const bool ok = plattform::anzeigemodus_setzen(gefunden->displayID, als_modus(m->original)) == 0;
        const std::optional<Anzeigemodus> danach = modi_lesen(gefunden->displayID).jetzt;
        protokoll_zeile("Aufloesung: %s lief nach dem letzten Lauf noch in %s - %s %s", m->geraet.c_str(),
                        modus_text(m->gesetzt).c_str(), ok ? "zurueck auf" : "zurueckstellen gescheitert, bleibt",
                        modus_text(ok ? m->original : danach.value_or(*jetzt)).c_str());
        // The next start tries again while our mode is still in force.
        if (!ok) return;
    }
    merkzettel_entfernen();
}

}  // namespace vx::host
