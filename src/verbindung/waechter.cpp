/*
 * Keeps one session after another running towards the wanted target. `verbindung_halten` repeats
 * `waechter_zyklus`, which reads the target, lets `id_folgen` replace its address, runs the
 * session with neither lock held, and then has the outcome judged before the state is reset.
 * Session state is used under `stand.sperre` and the input channel under `kanal.sperre`. The
 * target can change while the locks are free, so it is compared again before it is changed or
 * cleared. Stopping works through two flags: one asks the loop to end, the other reports that it
 * has.
 */
#include "src/verbindung/waechter.h"

#include <unistd.h>

#include <cctype>
#include <thread>

#include "src/kern/protokoll.h"
#include "src/verbindung/discovery.h"
#include "src/verbindung/empfang.h"
#include "src/verbindung/hosts.h"
#include "src/kern/identitaet.h"
#include "src/verbindung/sitzungstreiber.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;

bool gleich_ohne_gross(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: `std::tolower` is undefined for negative values, which a plain `char` can
    // hold.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

void schlafen(Waechter& w, std::chrono::milliseconds d) {
    if (w.schlafen)
        w.schlafen(d);
    else
        std::this_thread::sleep_for(d);  // restarts on signals itself
}

// A target chosen by device ID follows the device to a new address.
std::string id_folgen(Waechter& w, Sitzungsstand& stand, Eingabekanal& kanal, const std::string& ziel,
                      std::optional<uint32_t> id) {
    if (!id || !w.geraete) return ziel;
    std::optional<std::string> kandidat;
    {
        std::lock_guard lock(w.geraete->sperre);
        if (auto g = geraet_nach_id(*w.geraete, *id)) kandidat = g->adresse.text();
        // As long as one listed entry with this ID still has the current address, the target
        // stays, even if `geraet_nach_id` picked another entry. A device listed under several
        // addresses therefore causes no switching back and forth.
        for (const GefundenesGeraet& g : geraeteliste_sammeln(*w.geraete))
            if (g.geraete_id == id && gleich_ohne_gross(g.adresse.text(), ziel)) return ziel;
    }
    if (!kandidat) return ziel;
    {
        std::lock_guard lock(stand.sperre);
        // The target may have been changed since the cycle read it; a newer choice must not be
        // overwritten with the moved address.
        if (stand.verbindungsziel != ziel) return ziel;
        protokoll_schreiben(0, "Ziel ID " + geraete_id_formatieren(*id) + " meldet sich jetzt unter " + *kandidat +
                                   " (vorher " + ziel + ")");
        stand.verbindungsziel = *kandidat;
    }
    {
        // Taken only after the session lock was released, so the two locks are not nested here.
        std::lock_guard lock(kanal.sperre);
        eingabekanal_neu(kanal, zweitkanal_adresse(*kandidat));
    }
    // The failure clock moves along to the new address; otherwise the give-up time would start
    // over with each move.
    if (w.fehlschlag && w.fehlschlag->ziel == ziel) w.fehlschlag->ziel = *kandidat;
    return *kandidat;
}

// Judges an outcome (the caller holds the lock).
void ausgang_beurteilen(Waechter& w, Sitzungsstand& stand, const std::string& ziel, Meldung m) {
    // A repetition needs the same message and an unchanged picture count. If pictures were queued
    // in between, the same failure is logged again.
    const bool wiederholt =
        w.letzter && meldung_gleich(w.letzter->meldung, m) && w.letzter->bilder == stand.bilder_eingereiht;
    if (!wiederholt) {
        w.letzter = Waechter::Ausgang{m, stand.bilder_eingereiht};
        protokoll_schreiben(0, "Verbindung: " + m.detail);
    }
    if (meldung_bleibt(m)) {
        protokoll_schreiben(0, "Verbindung zu " + ziel +
                                   " beendet: der Fehler bleibt bis zur Behebung - kein neuer Versuch");
        // With the target gone, the give-up test that follows drops its failure clock and the next
        // cycle only polls.
        stand.verbindungsziel.reset();
    }
    stand.hinweis = std::move(m);
}

// Resets the session state and checks for a new target under one lock; returns the file sending to end outside.
std::shared_ptr<Dateisendung> zuruecksetzen_und_pruefen(Waechter& w, Sitzungsstand& stand, const std::string& ziel,
                                                        uint64_t s0, Uhr::time_point t0) {
    std::lock_guard lock(stand.sperre);
    if (stand.videosocket >= 0) ::close(stand.videosocket);
    // Marks the descriptor as closed, so a later reset doesn't close a number that may by then
    // belong to something else.
    stand.videosocket = -1;
    stand.kanalbindung.reset();
    stand.zugangsfrage.reset();
    stand.zugangsantwort = Zugangsantwort{};
    stand.verbunden = false;
    sitzungsdaten_leeren(stand);
    std::shared_ptr<Dateisendung> sendung = hostangaben_leeren(stand);

    const uint64_t s1 = stand.sitzungsnummer;
    const Uhr::time_point jetzt = w.uhr();
    // The target was changed or cleared during the run, so the time spent failing on the old one
    // no longer counts.
    if (stand.verbindungsziel != ziel) {
        w.fehlschlag.reset();
        return sendung;
    }
    // A changed session number restarts the clock at the present. Otherwise the clock keeps
    // running from the start of the first failed attempt. With attempts of 3 s and pauses of 2 s,
    // runs end after 3, 8, 13 s and so on, and the one ending at 33 s gives up.
    if (!(w.fehlschlag && s1 == s0 && w.fehlschlag->ziel == ziel))
        w.fehlschlag = Waechter::Fehlschlag{ziel, s1 != s0 ? jetzt : t0};
    const auto vergangen = jetzt > w.fehlschlag->seit ? jetzt - w.fehlschlag->seit : Uhr::duration::zero();
    if (vergangen < WAECHTER_AUFGEBEN) return sendung;
    const std::string zeile = "Verbindung zu " + ziel + ": seit " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(vergangen).count()) +
                              " s keine Verbindung - aufgegeben, kein neuer Versuch";
    protokoll_schreiben(0, zeile);
    if (!stand.hinweis || s1 != s0) {
        Meldung m;
        m.kennung = TextKennung::ConnectionLost;
        m.detail = zeile;
        m.bleibt = true;
        stand.hinweis = std::move(m);
    } else {
        // A hint that is already there keeps its more exact reason and is only marked as lasting.
        stand.hinweis->bleibt = true;
    }
    stand.verbindungsziel.reset();
    stand.lagekennung.reset();
    // Choosing the same target again later starts with the full waiting time.
    w.fehlschlag.reset();
    return sendung;
}

}  // namespace

bool meldung_gleich(const Meldung& a, const Meldung& b) {
    return a.bleibt == b.bleibt && a.kennung == b.kennung && a.werte == b.werte && a.zusatz == b.zusatz &&
           a.detail == b.detail;
}

void waechter_zyklus(Waechter& w, Sitzungsstand& stand, Eingabekanal& kanal) {
    std::optional<std::string> ziel;
    std::optional<uint32_t> id;
    {
        std::lock_guard lock(stand.sperre);
        if (stand.waechter_halt) return;
        ziel = stand.verbindungsziel;
        id = stand.gewuenschte_id;
    }
    if (!ziel) {
        // Without a target the last outcome is forgotten, so the first failure after a new choice
        // is logged even if it equals the previous one.
        w.letzter.reset();
        w.fehlschlag.reset();
        schlafen(w, WAECHTER_ZIELTAKT);
        return;
    }
    const std::string lauf_ziel = id_folgen(w, stand, kanal, *ziel, id);

    const Uhr::time_point t0 = w.uhr();
    uint64_t s0;
    {
        std::lock_guard lock(stand.sperre);
        // Remembered from before the run; the reset compares it with the number afterwards to tell
        // whether it changed.
        s0 = stand.sitzungsnummer;
    }
    std::optional<Meldung> ausgang = w.sitzung(lauf_ziel);
    sitzung_aktiv_setzen(false);

    if (ausgang) {
        std::lock_guard lock(stand.sperre);
        // An outcome for a target that is no longer wanted is dropped; it must neither show a hint
        // nor clear the new target.
        if (stand.verbindungsziel == lauf_ziel) ausgang_beurteilen(w, stand, lauf_ziel, std::move(*ausgang));
    }
    std::shared_ptr<Dateisendung> sendung = zuruecksetzen_und_pruefen(w, stand, lauf_ziel, s0, t0);
    sendung.reset();  // ended outside the lock

    const Uhr::time_point frist = w.uhr() + WAECHTER_PAUSE;
    // The pause is slept in short pieces so that a stop or a different target ends it early. A
    // target that was merely cleared doesn't.
    while (w.uhr() < frist) {
        {
            std::lock_guard lock(stand.sperre);
            if (stand.waechter_halt || (stand.verbindungsziel && *stand.verbindungsziel != lauf_ziel)) return;
        }
        schlafen(w, WAECHTER_BLICK);
    }
}

void verbindung_halten(std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Eingabekanal> kanal,
                       std::shared_ptr<Geraeteliste> geraete) {
    Waechter w;
    w.geraete = std::move(geraete);
    // Capturing by reference works because `stand` and `kanal` are parameters of this function and
    // outlive `w`.
    w.sitzung = [&](const std::string& ziel) { return sitzung_fuehren(ziel, *stand, *kanal); };
    for (;;) {
        {
            std::lock_guard lock(stand->sperre);
            if (stand->waechter_halt) break;
        }
        waechter_zyklus(w, *stand, *kanal);
    }
    std::lock_guard lock(stand->sperre);
    // Set last, after the final cycle has returned, since `waechter_abwarten` takes it as the sign
    // that no session is running any more.
    stand->waechter_fertig = true;
}

void waechter_anhalten(Sitzungsstand& stand) {
    std::lock_guard lock(stand.sperre);
    stand.verbindungsziel.reset();
    stand.waechter_halt = true;
}

bool waechter_abwarten(Sitzungsstand& stand, std::chrono::milliseconds frist) {
    const auto bis = std::chrono::steady_clock::now() + frist;
    for (;;) {
        {
            std::lock_guard lock(stand.sperre);
            // Looked at before the deadline, so even a `frist` of zero gives the present state.
            // The sleep between looks can overrun the deadline by about one interval.
            if (stand.waechter_fertig) return true;
        }
        if (std::chrono::steady_clock::now() >= bis) return false;
        std::this_thread::sleep_for(WAECHTER_BLICK);
    }
}

}  // namespace vx
