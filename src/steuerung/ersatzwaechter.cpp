/*
 * Turns the session's connect target into a held session, on one background thread. Each round
 * reads the target, starts a session, holds it while the target stays the same, then clears the
 * connection state and pauses. Other threads steer it only through the target and the halt flag.
 */
#include "src/steuerung/ersatzwaechter.h"

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "src/kern/protokoll.h"
#include "src/verbindung/sitzungstreiber.h"

namespace vx {

namespace {

using namespace std::chrono_literals;

std::optional<std::string> ziel_lesen(Sitzungsstand& s) {
    std::lock_guard lock(s.sperre);
    return s.verbindungsziel;
}

// Keeps the admitted session until its target changes or the host ends it.
void halten(Sitzungsstand& s, LaufendeSitzung& laufend, const std::atomic<bool>& halt) {
    // Flag and target are looked at only between two takes from the queue.
    while (!halt.load() && ziel_lesen(s) == laufend.ziel) {
        if (std::holds_alternative<SchlangeEnde>(bildschlange_holen(*laufend.schlange))) break;
    }
    // Wakes the reader out of its receive, so that its thread ends.
    if (laufend.leser.socket >= 0) ::shutdown(laufend.leser.socket, SHUT_RDWR);
    while (!std::holds_alternative<SchlangeEnde>(bildschlange_holen(*laufend.schlange))) {
    }
}

void pruefen(Sitzungsstand& s, Eingabekanal& k, const std::atomic<bool>& halt) {
    auto ziel = ziel_lesen(s);
    if (!ziel) return;
    auto beginn = sitzung_starten(*ziel, s, k);
    if (auto* laufend = std::get_if<LaufendeSitzung>(&beginn)) {
        halten(s, *laufend, halt);
        sitzung_aktiv_setzen(false);
    } else if (auto& meldung = std::get<std::optional<Meldung>>(beginn)) {
        protokoll_schreiben(0, meldung->detail);
        std::lock_guard lock(s.sperre);
        // If the target changed during the attempt, the old target's failure is logged but not
        // shown.
        if (s.verbindungsziel == ziel) s.hinweis = *meldung;
    }
    // Runs after success and failure alike. The lock of the failure branch has already ended with
    // its block, so this does not lock twice.
    std::lock_guard lock(s.sperre);
    s.verbunden = false;
    s.zugangsfrage.reset();
    if (s.videosocket >= 0) ::close(s.videosocket);
    // Keeps the next round from closing a descriptor number that may by then belong to something
    // else.
    s.videosocket = -1;
    s.kanalbindung.reset();
}

}  // namespace

Ersatzwaechter::Ersatzwaechter(std::shared_ptr<Sitzungsstand> sitzung, std::shared_ptr<Eingabekanal> eingabe)
    : sitzung_(sitzung), halt_(std::make_shared<std::atomic<bool>>(false)) {
    faden_ = std::thread([sitzung, eingabe, halt = halt_] {
        while (!halt->load()) {
            pruefen(*sitzung, *eingabe, *halt);
            std::this_thread::sleep_for(200ms);
        }
    });
}

Ersatzwaechter::~Ersatzwaechter() {
    halt_->store(true);
    {
        // A running access phase ends when its target is gone.
        std::lock_guard lock(sitzung_->sperre);
        sitzung_->verbindungsziel.reset();
    }
    // Joined outside the lock, because the thread needs the same mutex to finish its round.
    faden_.join();
}

}  // namespace vx
