/*
 * Carries entries from the picture channel's reader to their consumer through a bounded queue, and
 * winds that reader down. eintrag_einreihen blocks while the queue is full, bildschlange_holen
 * waits briefly while it is empty, and used buffers travel back through puffer_zurueckgeben to
 * ersatzpuffer_nehmen. The queue's lock guards its entries, counters and flags. At the end the
 * reader calls leser_fertig_melden, which bildkanal_leser_beenden waits for.
 */
#include "src/leser.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "src/dateiempfang.h"
#include "src/protokoll.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;

constexpr auto HOLEN_FRIST = std::chrono::milliseconds(100);
constexpr auto BEENDEN_FRIST = std::chrono::seconds(2);

// The bounds: a message always enters an empty queue; a picture also needs
// one of the four picture places.
bool platz_fuer(const Bildschlange& s, const BildschlangenEintrag& e) {
    // Without this exception a payload larger than SCHLANGE_MAX_BYTES would never fit, and its
    // sender would wait until the queue is closed.
    if (s.eintraege.empty()) return true;
    if (s.eintraege.size() > SCHLANGE_MAX_EINTRAEGE - 1) return false;
    if (s.bytes_eingereiht + e.nutzlast.size() > SCHLANGE_MAX_BYTES) return false;
    return !e.bild || s.bilder_eingereiht <= SCHLANGE_MAX_BILDER - 1;
}

}  // namespace

// The source gives up the descriptor by being set to -1; otherwise both destructors would close
// the same number.
Bildleser::Bildleser(Bildleser&& o) noexcept : schlange(std::move(o.schlange)), socket(o.socket) { o.socket = -1; }

Bildleser& Bildleser::operator=(Bildleser&& o) noexcept {
    if (this != &o) {
        if (socket >= 0) ::close(socket);
        schlange = std::move(o.schlange);
        socket = o.socket;
        o.socket = -1;
    }
    return *this;
}

// Closes the descriptor only. Closing the queue and waiting for the reader is the work of
// bildkanal_leser_beenden.
Bildleser::~Bildleser() {
    if (socket >= 0) ::close(socket);
}

Bytes ersatzpuffer_nehmen(Bildschlange& schlange) {
    std::lock_guard lock(schlange.sperre);
    if (schlange.ersatzpuffer.empty()) return {};
    Bytes puffer = std::move(schlange.ersatzpuffer.back());
    schlange.ersatzpuffer.pop_back();
    return puffer;
}

bool eintrag_einreihen(Bildschlange& schlange, BildschlangenEintrag eintrag) {
    {
        std::unique_lock lock(schlange.sperre);
        // The wait ends for room or for closing, so closing must be checked again afterwards; the
        // entry is then dropped and false tells the sender to stop.
        schlange.nicht_voll.wait(lock, [&] { return schlange.geschlossen || platz_fuer(schlange, eintrag); });
        if (schlange.geschlossen) return false;
        // Counted before the move below, which may leave the payload empty.
        schlange.bytes_eingereiht += eintrag.nutzlast.size();
        if (eintrag.bild) schlange.bilder_eingereiht += 1;
        schlange.eintraege.push_back(std::move(eintrag));
    }
    schlange.nicht_leer.notify_one();
    return true;
}

void endgrund_setzen(Bildschlange& schlange, std::string grund) {
    {
        std::lock_guard lock(schlange.sperre);
        // The first reason stays; later ones are usually consequences of it.
        if (!schlange.endgrund) schlange.endgrund = std::move(grund);
    }
    schlange.nicht_leer.notify_all();
}

void leser_fertig_melden(Bildschlange& schlange) {
    {
        std::lock_guard lock(schlange.sperre);
        schlange.leser_fertig = true;
    }
    // Two kinds of waiter share nicht_leer: the consumer and bildkanal_leser_beenden, so all are
    // woken.
    schlange.nicht_leer.notify_all();
    schlange.nicht_voll.notify_all();
}

Geholtes bildschlange_holen(Bildschlange& schlange) {
    auto frist = Uhr::now() + HOLEN_FRIST;
    std::unique_lock lock(schlange.sperre);
    for (;;) {
        // Entries come before the end reason, so whatever was queued before the end is still
        // delivered. The deadline is tested last, and the loop absorbs spurious wake-ups without
        // extending it.
        if (!schlange.eintraege.empty()) {
            BildschlangenEintrag e = std::move(schlange.eintraege.front());
            schlange.eintraege.pop_front();
            schlange.bytes_eingereiht -= e.nutzlast.size();
            if (e.bild) schlange.bilder_eingereiht -= 1;
            lock.unlock();
            schlange.nicht_voll.notify_one();
            return e;
        }
        if (schlange.endgrund) return SchlangeEnde{*schlange.endgrund};
        if (Uhr::now() >= frist) return SchlangeLeer{};
        schlange.nicht_leer.wait_until(lock, frist);
    }
}

void puffer_zurueckgeben(Bildschlange& schlange, Bytes puffer) {
    // Oversized buffers are not kept, so one huge picture does not tie up its memory. clear()
    // keeps the capacity, which is what makes the buffer worth reusing.
    if (puffer.capacity() == 0 || puffer.capacity() > ERSATZPUFFER_MAX_KAPAZITAET) return;
    puffer.clear();
    std::lock_guard lock(schlange.sperre);
    if (schlange.ersatzpuffer.size() < ERSATZPUFFER_MAX) schlange.ersatzpuffer.push_back(std::move(puffer));
}

// The order matters: closing the queue frees a reader stuck in eintrag_einreihen, shutting the
// socket down frees one stuck in a read, and only then is waiting for it useful. A second call
// finds no queue and returns.
void bildkanal_leser_beenden(Bildleser& leser) {
    if (!leser.schlange) return;
    Bildschlange& s = *leser.schlange;
    {
        std::lock_guard lock(s.sperre);
        s.geschlossen = true;
        s.eintraege.clear();
        s.bytes_eingereiht = 0;
        s.bilder_eingereiht = 0;
    }
    s.nicht_voll.notify_all();

    if (leser.socket >= 0) {
        (void)::shutdown(leser.socket, SHUT_RDWR);
        ::close(leser.socket);
        // Keeps the destructor from closing the number again, which by then may belong to another
        // descriptor.
        leser.socket = -1;
    }

    {
        std::unique_lock lock(s.sperre);
        // After 2 s only a log line is written and the caller goes on.
        if (!s.nicht_leer.wait_for(lock, BEENDEN_FRIST, [&] { return s.leser_fertig; }))
            protokoll_schreiben(0, "Leser des Bildkanals endete nicht binnen 2 s nach der Sitzung - er laeuft allein aus");
    }
    leser.schlange.reset();
}

// Sets halt and empties the work under one lock, so the woken side sees both together. The
// caller's pointer is then reset; another holder of the shared_ptr keeps the object alive until it
// is done.
void dateiempfang_schliessen(std::shared_ptr<Dateiempfang>& empfang) {
    if (!empfang) return;
    {
        std::lock_guard lock(empfang->sperre);
        empfang->halt = true;
        empfang->eintraege.clear();
        empfang->offene_stueckbytes = 0;
        empfang->offene_enden = 0;
    }
    empfang->wecker.notify_all();
    empfang.reset();
}

}  // namespace vx
