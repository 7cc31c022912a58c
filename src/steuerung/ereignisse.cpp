/*
 * Carries values from other threads into the window loop through one mutex-guarded queue. The
 * channel and its posters share the queue's state by `shared_ptr`, so a poster may outlive the
 * channel and then simply reports false. Posting appends under the lock and wakes the loop, which
 * takes the whole queue at once. Menu choices take a process-wide slot instead of a poster of
 * their own: with a poster set they become events, without one they wait in a separate list.
 */
#include "src/steuerung/ereignisse.h"

#include <pthread.h>

#include <chrono>

namespace vx {

// `sperre` guards `schlange` and `offen`. `offen` goes from true to false once and is not set
// back.
struct EreigniskanalStand {
    std::mutex sperre;
    std::deque<AppEreignis> schlange;
    bool offen = true;
    fensterschale::Wecker wecker;
    explicit EreigniskanalStand(fensterschale::Wecker w) : wecker(std::move(w)) {}
};

// Without a default case, a compiler's switch warning can point to an enumerator missing here. A
// value outside the enum ends at "?".
const char* menuebefehl_name(MenueBefehl::Art art) {
    using A = MenueBefehl::Art;
    switch (art) {
        case A::Oeffnen: return "Oeffnen";
        case A::Verbinden: return "Verbinden";
        case A::Beenden: return "Beenden";
        case A::NameAendern: return "NameAendern";
        case A::Freigabe: return "Freigabe";
        case A::Autostart: return "Autostart";
        case A::RuheVerhindern: return "RuheVerhindern";
        case A::FensterSchliessen: return "FensterSchliessen";
        case A::IdKopieren: return "IdKopieren";
        case A::PasswortKopieren: return "PasswortKopieren";
        case A::PasswortAendern: return "PasswortAendern";
        case A::Zufallspasswort: return "Zufallspasswort";
        case A::Entfernen: return "Entfernen";
        case A::AlleEntfernen: return "AlleEntfernen";
        case A::ListeZuruecksetzen: return "ListeZuruecksetzen";
        case A::FreigabeBeenden: return "FreigabeBeenden";
    }
    return "?";
}

bool Schleifenposter::posten(AppEreignis ereignis) const {
    // A moved-from poster has no state left and answers like a closed loop.
    if (!stand_) return false;
    {
        std::lock_guard lock(stand_->sperre);
        // Checked under the lock that `schliessen` takes, so no value can enter the queue after
        // closing has emptied it.
        if (!stand_->offen) return false;
        stand_->schlange.push_back(std::move(ereignis));
    }
    // Waking outside the lock: the loop may be taking values right now.
    stand_->wecker.wecken();
    // True means queued, not handled: a close before the next take still drops the value.
    return true;
}

Ereigniskanal::Ereigniskanal(fensterschale::Wecker wecker)
    : stand_(std::make_shared<EreigniskanalStand>(std::move(wecker))) {}

std::deque<AppEreignis> Ereigniskanal::alle_nehmen() {
    std::deque<AppEreignis> genommen;
    std::lock_guard lock(stand_->sperre);
    // The swap holds the lock only briefly. Values posted while the caller works through its batch
    // wait for the next call.
    genommen.swap(stand_->schlange);
    return genommen;
}

void Ereigniskanal::schliessen() {
    // Declared before the lock and so destroyed after it: the dropped values are freed with the
    // mutex already released.
    std::deque<AppEreignis> verworfen;
    std::lock_guard lock(stand_->sperre);
    stand_->offen = false;
    verworfen.swap(stand_->schlange);
}

bool ui_wecken(const Schleifenposter& poster) { return poster.posten(ereignis::Wecken{}); }
bool hinweis_melden(const Schleifenposter& poster, std::string text) {
    return poster.posten(ereignis::Hinweis{std::move(text)});
}
bool menue_auffrischen_melden(const Schleifenposter& poster) { return poster.posten(ereignis::MenueAuffrischen{}); }

void weiterleitung_starten(ZweitstartEmpfaenger empfaenger, Schleifenposter poster) {
    // A failed thread start throws std::system_error, which ends the start.
    std::thread([empfaenger = std::move(empfaenger), poster = std::move(poster)]() mutable {
        ::pthread_setname_np(::pthread_self(), "vx-zweitstart");
        while (true) {
            auto anfrage = empfaenger.empfangen(std::chrono::milliseconds(500));
            if (!anfrage) {
                // An empty result alone does not end the relay; only `beendet()` does.
                if (empfaenger.beendet()) return;
                continue;
            }
            if (!poster.posten(std::move(*anfrage))) return;
        }
    }).detach();
}

namespace {
struct Weltposter {
    std::mutex sperre;
    std::optional<Schleifenposter> poster;
};
Weltposter& weltposter() {
    // Built on first use, so a caller does not depend on the order of static initialisation.
    static Weltposter w;
    return w;
}
struct Vorgemerkt {
    std::mutex sperre;
    std::vector<MenueWahl> wahlen;
};
Vorgemerkt& vorgemerkt() {
    static Vorgemerkt v;
    return v;
}
}  // namespace

void weltposter_setzen(std::optional<Schleifenposter> poster) {
    std::lock_guard lock(weltposter().sperre);
    weltposter().poster = std::move(poster);
}

void menue_wahl_melden(MenueWahl wahl) {
    std::optional<Schleifenposter> poster;
    {
        std::lock_guard lock(weltposter().sperre);
        // Copied out so that queueing and waking run without holding the slot's lock.
        poster = weltposter().poster;
    }
    if (!poster) {
        std::lock_guard lock(vorgemerkt().sperre);
        vorgemerkt().wahlen.push_back(std::move(wahl));
        return;
    }
    if (auto* name = std::get_if<std::string>(&wahl.wahl)) {
        poster->posten(ereignis::Geraetename{std::move(*name)});
    } else {
        poster->posten(ereignis::Menue{std::get<MenueBefehl>(std::move(wahl.wahl))});
    }
}

std::vector<MenueWahl> vorgemerkte_wahlen_nehmen() {
    std::lock_guard lock(vorgemerkt().sperre);
    // Leaves an empty list behind, so each kept choice is handed out once.
    return std::exchange(vorgemerkt().wahlen, {});
}

}  // namespace vx
