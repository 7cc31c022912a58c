/*
 * Decides which state and reason the viewer gets when the picture is missing, and sends that pair.
 * Lock changes, connects and timer steps update atomic flags; regel turns these flags and a fresh
 * reading of the engine into a pair, which senden passes on under one lock. The timer object and
 * the start of the grace time belong to the lock queue, so other threads restart the grace time by
 * raising epoche_. The free functions at the end tie one lasting instance to the session, the
 * capture and the lock watch.
 */
#include "host/service/hostlage.h"

#include <algorithm>
#include <cstdio>

#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "host/basis/protokoll.h"
#include "host/capture/dienstanschluss.h"
#include "host/service/schlangen.h"
#include "host/service/senden.h"
#include "host/service/sitzung.h"
#include "plattform/bildschirmsperre.h"

namespace vx::host {

Hostlage::Hostlage(std::function<void(Lagepaar)> senden, std::function<Lagefakten()> fakten,
                   dispatch::Schlange& schlange, std::function<int64_t()> uhr)
    : senden_(std::move(senden)), fakten_(std::move(fakten)), schlange_(schlange), uhr_(std::move(uhr)) {}

Hostlage::~Hostlage() {
    // takt_ is touched on the queue only, so the timer is also destroyed there, not in the middle
    // of a step.
    schlange_.synchron([this] { takt_.reset(); });
}

// The order is the priority: a stuck encoder without an open probe beats the lock, and the lock
// beats a missing display. A locked screen that still streams gives {0, 0}; once kein_bild or
// gemeldet_ is set it gives {1, 2}. Unlocked, with no picture and no display, the result is {1,
// 1}.
Lagepaar Hostlage::regel(bool kein_bild, const Encoderlage& encoder) const {
    if (encoder.steht && !encoder.probe_offen) return {1, LAGE_ENCODER_STEHT};
    if (gesperrt_.load()) return (kein_bild || gemeldet_.load()) ? Lagepaar{1, LAGE_GESPERRT} : Lagepaar{0, 0};
    uint8_t n = kein_bild ? 1 : 0;
    return {n, static_cast<uint8_t>(kein_bild && kein_bildschirm_.load() ? LAGE_KEIN_BILDSCHIRM : LAGE_KEIN_BILD)};
}

// Only computes: the stored no-picture flag stays as it is and nothing is sent.
Lagepaar Hostlage::bestimmen(bool kein_bild) const { return regel(kein_bild, fakten_().encoder); }

void Hostlage::senden(bool kein_bild) {
    // Held from storing the flag until the send returns, so pairs leave in the order they were
    // computed. The session lock is taken inside it by an_zuschauer_senden; taking the two the
    // other way round could deadlock.
    std::lock_guard lock(lage_sperre_);
    kein_bild_.store(kein_bild);
    senden_(regel(kein_bild, fakten_().encoder));
}

void Hostlage::erneut_senden() { senden(kein_bild_.load()); }

void Hostlage::sperre_geaendert(bool gesperrt, const char* label) {
    // exchange returns the previous value, so a repeated report of the same state ends here
    // without a log line or a send.
    if (gesperrt_.exchange(gesperrt) == gesperrt) return;
    // Makes the next timer step begin a new grace time.
    epoche_.fetch_add(1);
    // Cleared before regel runs below, but remembered, because a viewer who was told of the lock
    // needs a new pair.
    bool war_gemeldet = gemeldet_.exchange(false);
    Lagefakten f = fakten_();
    bool n = kein_bild_.load();
    char zusatz[200] = "";
    if (gesperrt && f.zuschauer && n) {
        Lagepaar p = regel(n, f.encoder);
        std::snprintf(zusatz, sizeof zusatz, " - kein Bild, der Zuschauer bekommt Hoststatus %d mit Grund %d", p.zustand,
                      p.grund);
    } else if (gesperrt && f.zuschauer) {
        std::snprintf(zusatz, sizeof zusatz,
                      " - das Bild laeuft weiter, Entsperren aus der Ferne moeglich (Hoststatus 1 mit Grund 2 erst, "
                      "wenn %.0f s kein Bild kommt)",
                      GNADE_US / 1e6);
    } else if (f.zuschauer && (war_gemeldet || n)) {
        std::snprintf(zusatz, sizeof zusatz, " - der Zuschauer bekommt wieder die Lage der Aufnahme");
    }
    protokoll_zeile("Bildschirm %s (%s)%s", gesperrt ? "gesperrt" : "entsperrt", label, zusatz);
    // With neither flag set, the lock change leaves the pair the same, so there is nothing to
    // send.
    if (n || war_gemeldet) erneut_senden();
    // Needed after unlocking too: the queued step then finds the screen unlocked and stops the
    // timer.
    takt_starten_einreihen();
}

void Hostlage::takt_starten_einreihen() {
    schlange_.asynchron([this] { takt_starten(); });
}

bool Hostlage::takt_laeuft() const {
    bool laeuft = false;
    schlange_.synchron([&] { laeuft = takt_ && takt_->laeuft(); });
    return laeuft;
}

void Hostlage::takt_starten() {
    // The timer runs only for a locked screen with a viewer, and a second start while it runs is
    // avoided.
    if (gesperrt_.load() && fakten_().zuschauer && !(takt_ && takt_->laeuft())) {
        if (!takt_) takt_ = std::make_unique<dispatch::Zeitgeber>(schlange_, [this] { takt_schritt(uhr_()); });
        takt_->starten(TAKT, TAKT, std::chrono::milliseconds(50));
    }
    // Runs at once rather than after the first 250 ms, so the grace time starts now; without a
    // lock or viewer this step stops the timer.
    takt_schritt(uhr_());
}

void Hostlage::takt_anhalten() {
    // The object is kept after the cancel, and takt_starten starts it again for the next lock or
    // viewer.
    if (takt_) takt_->abbrechen();
}

void Hostlage::takt_schritt(int64_t jetzt) {
    if (!gesperrt_.load()) {
        takt_anhalten();
        return;
    }
    uint64_t epoche = epoche_.load();
    // sperr_epoche_ begins at UINT64_MAX, so the first step under a lock counts as a new epoch and
    // sets the start time.
    if (epoche != sperr_epoche_) {
        sperr_epoche_ = epoche;
        sperr_start_us_ = jetzt;
    }
    Lagefakten f = fakten_();
    // Without a viewer nobody can be told, so the report is dropped and the timer stops;
    // beim_verbinden queues a new start.
    if (!f.zuschauer) {
        sperr_start_us_ = jetzt;
        gemeldet_.store(false);
        takt_anhalten();
        return;
    }
    // No pictures can be expected from a stopped or stopping stream, so this time does not count
    // towards the grace time. With kein_bild_ set, regel already gives the lock as reason;
    // gemeldet_ keeps it that way once the stream runs again, until a fresh picture arrives.
    if (!f.strom_laeuft || f.strom_haelt_an) {
        sperr_start_us_ = jetzt;
        if (kein_bild_.load()) gemeldet_.store(true);
        return;
    }
    int64_t basis = std::max(f.letztes_bild_us, sperr_start_us_);
    bool vorher = gemeldet_.load();
    // Example: lock at 10.0 s, last picture at 9.5 s: basis is 10.0 and the report comes at 12.0.
    // A picture at 12.3 is newer than the start and, at a step at 12.5, only 0.2 s old, so the
    // report is withdrawn. Without further pictures it returns at 14.3. A picture from before the
    // start cannot withdraw a report.
    bool neu = vorher ? !(f.letztes_bild_us > sperr_start_us_ && jetzt - f.letztes_bild_us < GNADE_US)
                      : jetzt >= basis + GNADE_US;
    if (neu == vorher) return;
    // Stored before the send below, because regel reads it.
    gemeldet_.store(neu);
    if (neu) {
        Lagepaar p = regel(kein_bild_.load(), f.encoder);
        protokoll_zeile(
            "Bildschirm gesperrt, seit %.1f s kein Bild von der Aufnahme - der Zuschauer bekommt Hoststatus %d mit "
            "Grund %d",
            double(jetzt - basis) / 1e6, p.zustand, p.grund);
    } else {
        protokoll_zeile("Bildschirm gesperrt, das Bild kommt wieder - der Zuschauer bekommt wieder die Lage der Aufnahme");
    }
    erneut_senden();
}

// Returns 1 only when the capture is not running and the encoder is not stuck, the case whose log
// lines announce a later start; otherwise 0. The stuck encoder is checked first, as in regel.
int Hostlage::beim_verbinden(bool nicht_laeuft, bool ohne_freigabe, const char* adresse) {
    if (gesperrt_.load()) {
        // The new viewer gets its own grace time.
        gemeldet_.store(false);
        epoche_.fetch_add(1);
        takt_starten_einreihen();
    }
    Encoderlage enc = fakten_().encoder;
    if (enc.steht) {
        if (enc.probe_offen)
            protokoll_zeile("Encoder: Probe mit einer kleinen Sitzung laeuft - Zuschauer %s bekommt Hoststatus 1, das "
                            "Bild kommt mit der neuen Sitzung",
                            adresse);
        else
            protokoll_zeile("Encoder antwortet nicht - Zuschauer %s bekommt Hoststatus 1 mit Grund %d, kein neuer Versuch",
                            adresse, LAGE_ENCODER_STEHT);
        // Sent with an open probe as well: regel then skips the encoder's reason, but the state
        // remains 1.
        senden(true);
        return 0;
    }
    if (!nicht_laeuft) {
        if (gesperrt_.load())
            protokoll_zeile("Bildschirm gesperrt - Zuschauer %s sieht den Sperrbildschirm und kann entsperren (Hoststatus "
                            "1 mit Grund %d erst, wenn %.0f s kein Bild kommt)",
                            adresse, LAGE_GESPERRT, GNADE_US / 1e6);
        return 0;
    }
    // Repeats the order of regel for a missing picture, for the log only; the encoder case has
    // already returned above.
    int grund = gesperrt_.load() ? LAGE_GESPERRT : kein_bildschirm_.load() ? LAGE_KEIN_BILDSCHIRM : LAGE_KEIN_BILD;
    char mit_grund[32] = "";
    if (grund != 0) std::snprintf(mit_grund, sizeof mit_grund, " mit Grund %d", grund);
    if (ohne_freigabe)
        protokoll_zeile("Bildschirmaufnahme nicht freigegeben - Zuschauer bekommt Hoststatus 1%s, Aufnahme startet mit "
                        "der Freigabe",
                        mit_grund);
    else if (grund == LAGE_KEIN_BILDSCHIRM)
        protokoll_zeile("Kein Bildschirm am Host - Zuschauer %s bekommt Hoststatus 1 mit Grund %d, neuer Versuch alle 3 s",
                        adresse, grund);
    else
        protokoll_zeile("Aufnahme laesst sich nicht starten - Zuschauer %s bekommt Hoststatus 1%s, neuer Versuch alle 3 s",
                        adresse, mit_grund);
    senden(true);
    return 1;
}

// ---- the engine's instance -------------------------------------------------

namespace {

void an_zuschauer_senden(Lagepaar p) {
    Sitzung& s = sitzung();
    // Covers the checks and the send together, so a viewer change made under this lock cannot fall
    // between them.
    std::lock_guard lock(s.sperre);
    int sock = s.zuschauer_socket.load();
    if (sock < 0 || !s.lebendig.load() || s.kanal == nullptr) return;
    Bytes nutzlast;
    ByteSchreiber w(nutzlast);
    draht::lagemeldung_schreiben(w, {p.zustand, p.grund});
    zuschauer_senden(sock, draht::AUS_LAGE, nutzlast.data(), uint32_t(nutzlast.size()));
}

// Reads the values one after another, so they need not all belong to the same instant.
Lagefakten engine_fakten() {
    Lagefakten f;
    f.zuschauer = zuschauer_da() != 0;
    f.strom_laeuft = aufnahmestrom_laeuft();
    f.strom_haelt_an = aufnahmestrom_haelt_an();
    f.letztes_bild_us = letztes_bild_us();
    f.encoder = encoder_lage();
    return f;
}

}  // namespace

Hostlage& hostlage() {
    // Never deleted, so queue blocks and threads still running at process exit find a living
    // object.
    static Hostlage* h = new Hostlage(an_zuschauer_senden, engine_fakten, sperre_schlange());
    return *h;
}

Lagepaar lage_bestimmen(bool kein_bild) { return hostlage().bestimmen(kein_bild); }
void hostlage_senden(bool kein_bild) { hostlage().senden(kein_bild); }
void lage_erneut_senden() { hostlage().erneut_senden(); }
void sperre_geaendert(bool gesperrt, const char* label) { hostlage().sperre_geaendert(gesperrt, label); }

void sperrstand_lesen(const char* label) {
    auto lage = plattform::sitzungslage_lesen();
    if (!lage) return;
    sperre_geaendert(lage->gesperrt || !lage->an_konsole, label);
}

int lage_beim_verbinden(bool nicht_laeuft, bool ohne_freigabe, const char* adresse) {
    return hostlage().beim_verbinden(nicht_laeuft, ohne_freigabe, adresse);
}

void sperre_beobachten_starten() {
    dispatch::Schlange& q = sperre_schlange();
    plattform::sperre_beobachten([&q](bool gesperrt, const char* quelle) {
        // The label is copied into a string because the block runs later, when the caller's
        // pointer may no longer be valid.
        q.asynchron([gesperrt, quelle = std::string(quelle)] { sperre_geaendert(gesperrt, quelle.c_str()); });
    });
    // Queued after the watch has been set up, so a change in between is not missed; if both report
    // the same state, sperre_geaendert drops the second.
    q.asynchron([] { sperrstand_lesen("Stand beim Start"); });
}

void sperre_beobachten_beenden() { plattform::sperre_beobachten(nullptr); }

}  // namespace vx::host
