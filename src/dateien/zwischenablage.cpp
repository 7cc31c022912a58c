/*
 * Carries clipboard content both ways between the local X11 clipboard and the host, on detached
 * threads that run beside the rest of the program. The watcher polls the clipboard's change count,
 * lets it settle, reads the content and gives it to the registered consumer, whose sink normally
 * queues it for the forwarder. Host texts take the other way through a queue of their own to the
 * writer thread. Clipboard access goes through one lock and one shared state object, and own
 * writes leave their change count there so that the watcher does not send them back.
 */
#include "src/dateien/zwischenablage.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "draht/draht.h"
#include "plattform/ablage_x11.h"
#include "plattform/utf8.h"
#include "src/dateien/senden.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/eingabeschreiber.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;
constexpr size_t TEXT_MAX = 4194304;
constexpr size_t PFADE_MAX = 10000;
// A change seen during this wait starts it again, so a burst of changes leads to one read after it
// has settled.
constexpr auto RUHE = std::chrono::milliseconds(150);
// Longest sleep between two polls of the change count; a pending deadline wakes the watcher
// sooner.
constexpr auto TAKT = std::chrono::milliseconds(300);
// While a file send is parked, the forwarder wakes this often to look at it, because its condition
// variable is signalled for new items only.
constexpr auto VORMERK_TAKT = std::chrono::milliseconds(20);

struct Ablagezustand {
    std::mutex ablage_sperre;  // reading and writing never overlap
    std::unique_ptr<plattform::X11Ablage> x;
    // Set at the first attempt, so a failed open is not repeated and x stays null until the
    // process ends.
    bool versucht = false;
    std::mutex eigen_sperre;
    // Change counts of the latest own write; -1 stands for no write yet.
    int64_t eigen_a = -1, eigen_b = -1;
    std::mutex abnehmer_sperre;
    std::optional<Ablageabnehmer> abnehmer;
    // The last file list handed over; with its time and epoch it decides whether a new list is a
    // repeat.
    std::optional<std::vector<std::string>> letzte_liste;
    Uhr::time_point letzte_zeit{};
    uint64_t letzte_epoche = 0;
    // Writer channel.
    std::mutex schreib_sperre;
    std::condition_variable schreib_cv;
    std::deque<std::string> schreib_texte;
    bool schreiber_laeuft = false;
};

// A local static is initialised once even if several threads arrive together, so the first caller
// may be on any thread.
Ablagezustand& az() {
    static Ablagezustand* z = new Ablagezustand;  // threads use it until the process ends
    return *z;
}

// The layer, opened on first use; the caller holds the clipboard lock.
plattform::X11Ablage* ablage_gesperrt() {
    Ablagezustand& z = az();
    if (!z.versucht) {
        z.versucht = true;
        z.x = plattform::X11Ablage::oeffnen(nullptr);
    }
    return z.x.get();
}

// Call this while still holding the clipboard lock of the write itself; otherwise the watcher
// could see the new count before it is known as an own one.
void eigen_setzen(int64_t a, int64_t b) {
    std::lock_guard lock(az().eigen_sperre);
    az().eigen_a = a;
    az().eigen_b = b;
}

bool ist_eigen(int64_t zaehler) {
    std::lock_guard lock(az().eigen_sperre);
    return zaehler == az().eigen_a || zaehler == az().eigen_b;
}

// Turns the clipboard into one item or nothing; the caller holds the clipboard lock. File
// references win over text: once a URI list is present the text is not looked at, even if the list
// proves empty or unusable.
std::optional<Ablageinhalt> ablage_auslesen(plattform::X11Ablage& x) {
    plattform::AblageInhalt i = x.lesen(64 * 1024 * 1024);
    if (i.leer) return std::nullopt;
    if (i.verdeckt) {
        protokoll_schreiben(0, "Zwischenablage: Eintrag ist als verdeckt markiert, nicht uebertragen");
        return std::nullopt;
    }
    if (i.uris) {
        std::vector<std::string> pfade;
        bool kaputt = false;
        for (const std::string& u : plattform::uri_liste_zerlegen(*i.uris)) {
            if (pfade.size() > PFADE_MAX) break;
            auto p = plattform::uri_pfad(u);
            // A reference that yields no absolute path rejects the whole list instead of dropping
            // just that entry.
            if (!p || p->empty() || p->front() != '/') {
                kaputt = true;
                break;
            }
            pfade.push_back(std::move(*p));
        }
        if (kaputt) {
            protokoll_schreiben(0, "Zwischenablage: Dateiverweis nicht aufloesbar, nichts uebertragen");
            return std::nullopt;
        }
        if (pfade.empty()) return std::nullopt;
        return Ablageinhalt(std::move(pfade));
    }
    // Text above the limit is dropped, not cut.
    if (i.text && !i.text->empty() && i.text->size() <= TEXT_MAX) return Ablageinhalt(std::move(*i.text));
    return std::nullopt;
}

// Without a consumer or a session the item is lost, not kept for later. Both callbacks run under
// the consumer lock, so neither may call ablageabnehmer_setzen, which takes the same non-recursive
// mutex.
void ausliefern(Ablageinhalt inhalt) {
    Ablagezustand& z = az();
    std::lock_guard lock(z.abnehmer_sperre);
    if (!z.abnehmer) return;
    const Ablagestatus st = z.abnehmer->status();
    if (!st.sitzung) return;
    if (auto* pfade = std::get_if<std::vector<std::string>>(&inhalt)) {
        // A repeat needs the same paths in the same order and the same epoch. With the default
        // window of 2000 ms, a repeat after 1500 ms is skipped and one after 2500 ms goes out.
        // Skipping does not renew the time, so the window runs from the last delivery.
        if (z.letzte_liste && *z.letzte_liste == *pfade && z.letzte_epoche == st.epoche &&
            Uhr::now() - z.letzte_zeit < z.abnehmer->doppelfenster) {
            protokoll_schreiben(z.abnehmer->kanal, "Zwischenablage: dieselbe Dateiliste noch einmal gemeldet - uebergangen");
            return;
        }
        z.letzte_liste = *pfade;
        z.letzte_zeit = Uhr::now();
        z.letzte_epoche = st.epoche;
    } else {
        // A text in between clears the memory, so copying the same files again right after it
        // counts as new.
        z.letzte_liste.reset();
    }
    z.abnehmer->senke(std::move(inhalt));
}

bool gewollt() {
    std::lock_guard lock(az().abnehmer_sperre);
    return az().abnehmer && az().abnehmer->status().sitzung;
}

void zwischenablage_beobachten() {
    ::pthread_setname_np(::pthread_self(), "vx-ablage-beob");
    Ablagezustand& z = az();
    // gesehen is the last count noticed, erledigt the last one dealt with; they differ while a
    // change waits for its quiet time.
    int64_t gesehen = 0, erledigt = 0;
    {
        std::lock_guard lock(z.ablage_sperre);
        auto* x = ablage_gesperrt();
        if (!x) {
            std::fputs("Zwischenablage: Ueberwachung nicht gestartet: keine X-Ablage\n", stderr);
            return;
        }
        // Whatever is on the clipboard at the start counts as dealt with and is not sent.
        gesehen = erledigt = x->aenderungszaehler();
    }
    // No deadline is the far future (an optional here gives GCC a false uninitialised read).
    constexpr Uhr::time_point KEINE = Uhr::time_point::max();
    Uhr::time_point frist = KEINE;
    for (;;) {
        // A change noticed at 0 ms sets the deadline to 150, so the sleep is 150 ms instead of
        // 300. If the count is unchanged then, the content is read; if it moved again, the
        // deadline becomes about 300.
        std::this_thread::sleep_until(std::min(frist, Uhr::now() + TAKT));
        // Asked before the clipboard lock is taken, so the status callback does not run under it.
        const bool will = gewollt();
        std::optional<Ablageinhalt> inhalt;
        {
            std::lock_guard lock(z.ablage_sperre);
            // Not null here: the check before the loop passed, and the pointer is not replaced
            // afterwards.
            auto* x = ablage_gesperrt();
            const int64_t n = x->aenderungszaehler();
            if (n != gesehen) {
                gesehen = n;
                if (will) {
                    frist = Uhr::now() + RUHE;
                } else {
                    frist = KEINE;
                    // A copy made without a session is ticked off at once, so it does not go out
                    // when a session comes up later.
                    erledigt = n;
                }
            } else if (Uhr::now() >= frist) {
                frist = KEINE;
                if (n != erledigt && !ist_eigen(n) && will) inhalt = ablage_auslesen(*x);
                erledigt = n;
            }
        }
        // Delivered after the clipboard lock is released, so a slow sink does not hold up
        // clipboard writes.
        if (inhalt) ausliefern(std::move(*inhalt));
    }
}

// Writes the host's texts in order of arrival. The queue lock is released before the clipboard is
// touched, so ablagetext_schreiben need not wait for X11.
void zwischenablage_schreiben() {
    ::pthread_setname_np(::pthread_self(), "vx-ablage-schr");
    Ablagezustand& z = az();
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(z.schreib_sperre);
            z.schreib_cv.wait(lock, [&] { return !z.schreib_texte.empty(); });
            text = std::move(z.schreib_texte.front());
            z.schreib_texte.pop_front();
        }
        if (text.size() > TEXT_MAX || !utf8_gueltig(text)) continue;
        std::lock_guard lock(z.ablage_sperre);
        auto* x = ablage_gesperrt();
        if (!x) continue;
        if (auto n = x->text_setzen(std::move(text))) eigen_setzen(*n, *n);
    }
}

}  // namespace

// The lock and condition variable guard the queue; stand and kanal are shared with the connection
// and have locks of their own.
struct Weiterleitung {
    std::mutex sperre;
    std::condition_variable cv;
    std::deque<Ablageinhalt> schlange;
    std::shared_ptr<Sitzungsstand> stand;
    std::shared_ptr<Eingabekanal> kanal;
};

namespace {

// Each pass takes at most one item, sends or parks it, and then looks at a parked file send.
// sendung_vormerken is called with neither the queue lock nor the session lock held.
void weiterleiten(std::shared_ptr<Weiterleitung> w) {
    for (;;) {
        bool vorgemerkt = false;
        {
            std::lock_guard lock(w->stand->sperre);
            vorgemerkt = w->stand->sendevormerkung.has_value();
        }
        std::optional<Ablageinhalt> item;
        {
            std::unique_lock lock(w->sperre);
            // This wait may time out with an empty queue; item then stays empty and the pass goes
            // straight to the parked send.
            if (vorgemerkt) {
                w->cv.wait_for(lock, VORMERK_TAKT, [&] { return !w->schlange.empty(); });
            } else {
                w->cv.wait(lock, [&] { return !w->schlange.empty(); });
            }
            if (!w->schlange.empty()) {
                item = std::move(w->schlange.front());
                w->schlange.pop_front();
            }
        }
        if (item) {
            if (auto* text = std::get_if<std::string>(&*item)) {
                // A new text cancels the parked and the running file send. The running one is
                // moved out under the lock and released after it, so a destructor run here does
                // not hold up the session state.
                std::shared_ptr<Dateisendung> weg;
                {
                    std::lock_guard lock(w->stand->sperre);
                    w->stand->sendevormerkung.reset();
                    weg = std::move(w->stand->dateisendung);
                }
                weg.reset();
                std::lock_guard lock(w->kanal->sperre);
                eingabe_senden(*w->kanal, draht::ABLAGE_TEXT, als_bytes(*text));
            } else {
                sendung_vormerken(std::get<std::vector<std::string>>(*item), w->stand, w->kanal);
            }
        }
        std::optional<std::vector<std::string>> wieder;
        {
            std::lock_guard lock(w->stand->sperre);
            auto& v = w->stand->sendevormerkung;
            if (v) {
                // A parked send belongs to one session: a changed number or a lost connection
                // discards it. Otherwise it is submitted again once the capabilities are known or
                // its deadline has passed.
                if (v->sitzung != w->stand->sitzungsnummer || !w->stand->verbunden) {
                    v.reset();
                } else if (w->stand->faehigkeiten_bekannt || Uhr::now() >= v->frist) {
                    wieder = std::move(v->pfade);
                    v.reset();
                }
            }
        }
        if (wieder) sendung_vormerken(*wieder, w->stand, w->kanal);
    }
}

}  // namespace

// Waits while a delivery is under way, since ausliefern keeps this lock until the sink returns.
void ablageabnehmer_setzen(Ablageabnehmer abnehmer) {
    std::lock_guard lock(az().abnehmer_sperre);
    az().abnehmer = std::move(abnehmer);
}

void ablagebeobachter_starten() {
    static std::once_flag einmal;
    std::call_once(einmal, [] { std::thread(zwischenablage_beobachten).detach(); });
}

// The queue lock also guards the flag, so two first calls at once start one writer. No wake-up is
// lost if the thread starts late, because its wait tests the queue first.
void ablagetext_schreiben(std::string text) {
    Ablagezustand& z = az();
    std::lock_guard lock(z.schreib_sperre);
    if (!z.schreiber_laeuft) {
        z.schreiber_laeuft = true;
        std::thread(zwischenablage_schreiben).detach();
    }
    z.schreib_texte.push_back(std::move(text));
    z.schreib_cv.notify_one();
}

// All paths are checked before the clipboard is touched: one empty, relative or NUL-containing
// path fails the call and leaves the old content.
bool dateiverweise_ablegen(const std::vector<std::string>& pfade) {
    if (pfade.empty()) return false;
    std::string liste;
    for (const std::string& p : pfade) {
        if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) return false;
        // The text/uri-list format ends each line with CR LF.
        liste += plattform::datei_uri(p) + "\r\n";
    }
    Ablagezustand& z = az();
    std::lock_guard lock(z.ablage_sperre);
    auto* x = ablage_gesperrt();
    if (!x) return false;
    auto n = x->uris_setzen(std::move(liste));
    if (!n) {
        protokoll_schreiben(0, "Zwischenablage: Dateiliste nicht abgelegt (Besitz nicht erhalten)");
        return false;
    }
    eigen_setzen(*n, *n);
    return true;
}

// The thread shares ownership of the forwarder, so dropping the returned pointer does not stop it.
std::shared_ptr<Weiterleitung> zwischenablage_weiterleiten_starten(std::shared_ptr<Sitzungsstand> stand,
                                                                    std::shared_ptr<Eingabekanal> kanal) {
    auto w = std::make_shared<Weiterleitung>();
    w->stand = std::move(stand);
    w->kanal = std::move(kanal);
    std::thread([w] {
        ::pthread_setname_np(::pthread_self(), "vx-ablage-weit");
        weiterleiten(w);
    }).detach();
    return w;
}

void weiterleitung_einreihen(Weiterleitung& w, Ablageinhalt inhalt) {
    {
        std::lock_guard lock(w.sperre);
        w.schlange.push_back(std::move(inhalt));
    }
    w.cv.notify_one();
}

// The callbacks own their targets and keep them alive as long as the consumer. The session number
// serves as the epoch, so a new number lets a list pass that would otherwise count as a repeat.
Ablageabnehmer ablageabnehmer_fuer(std::shared_ptr<Sitzungsstand> stand, std::shared_ptr<Weiterleitung> w) {
    Ablageabnehmer a;
    a.status = [stand] {
        std::lock_guard lock(stand->sperre);
        return Ablagestatus{stand->verbunden, stand->sitzungsnummer};
    };
    a.senke = [w](Ablageinhalt i) { weiterleitung_einreihen(*w, std::move(i)); };
    return a;
}

// Direct sends skip ausliefern, and with it the session and repeat checks.
void text_an_host(Weiterleitung& w, std::string text) { weiterleitung_einreihen(w, std::move(text)); }
void dateien_an_host(Weiterleitung& w, std::vector<std::string> pfade) { weiterleitung_einreihen(w, std::move(pfade)); }

}  // namespace vx
