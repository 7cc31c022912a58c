/*
 * Reads messages from the encrypted video channel on a separate thread and hands them to the
 * session through a bounded queue. bildkanal_lesen reads head and payload, then either writes
 * sound straight into the output ring or queues the message, blocking while the queue is full. The
 * session fetches with bildschlange_holen, hands buffers back and reports each sound message it
 * has finished. The state both threads share lies in Bildschlange under its one mutex. At the end
 * bildkanal_leser_beenden closes the queue, shuts the socket down and waits for the reader.
 */
#include "src/verbindung/leser.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "src/verbindung/dateiempfang.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/secure.h"
#include "src/verbindung/uhrabgleich.h"

namespace vx {

namespace {

using Uhr = std::chrono::steady_clock;

constexpr auto HOLEN_FRIST = std::chrono::milliseconds(100);
constexpr auto BEENDEN_FRIST = std::chrono::seconds(2);

// The bounds: a message always enters an empty queue; a picture also needs
// one of the four picture places.
bool platz_fuer(const Bildschlange& s, const BildschlangenEintrag& e) {
    // A single message may have 64 MiB but the queue only 32 MiB; without this exception a message
    // above the queue's bound would wait forever.
    if (s.eintraege.empty()) return true;
    if (s.eintraege.size() > SCHLANGE_MAX_EINTRAEGE - 1) return false;
    if (s.bytes_eingereiht + e.nutzlast.size() > SCHLANGE_MAX_BYTES) return false;
    return !e.bild || s.bilder_eingereiht <= SCHLANGE_MAX_BILDER - 1;
}

}  // namespace

// The source gives up its descriptor, otherwise both destructors would close the same number.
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

bool ton_direkt(Bildschlange& schlange, const BildschlangenEintrag& eintrag) {
    std::shared_ptr<TonRing> ring;
    {
        std::lock_guard lock(schlange.sperre);
        // A format change itself goes through the queue. Dropping the ring here makes the sound
        // after it line up behind it until the session publishes a new ring.
        if (eintrag.art() == draht::AUS_TONFORMAT) schlange.tonring.reset();
        if (eintrag.art() != draht::AUS_TON || !schlange.tonring || schlange.ton_eingereiht > 0 ||
            schlange.ton_in_arbeit)
            return false;
        // Counted even when sound is off: the message is then consumed unplayed, but its payload
        // and 8 head bytes still show up in ton_abgleichen.
        schlange.ton_bytes_direkt += eintrag.nutzlast.size() + 8;
        if (!schlange.ton_an) return true;
        // This reference keeps the ring alive while it is written without the lock, even if
        // tonring is reset meanwhile.
        ring = schlange.tonring;
    }
    // Little-endian floats, as the session thread reads them.
    thread_local std::vector<float> proben;
    // The division drops an incomplete last sample: 10 bytes give 2. The buffer is kept per thread
    // to save allocations.
    proben.resize(eintrag.nutzlast.size() / 4);
    for (size_t i = 0; i < proben.size(); ++i) {
        const uint32_t roh = u32le_lesen(&eintrag.nutzlast[4 * i]);
        std::memcpy(&proben[i], &roh, sizeof(float));
    }
    ton_ring_schreiben(*ring, proben);
    return true;
}

// A null ring sends sound back through the queue. With a ring set, sound already queued still has
// to be drained before the reader writes directly.
void tonring_freigeben(Bildschlange& schlange, std::shared_ptr<TonRing> ring) {
    std::lock_guard lock(schlange.sperre);
    schlange.tonring = std::move(ring);
}

// Must follow each AUS_TON taken from the queue; while the flag stays set, ton_direkt refuses and
// sound keeps going through the queue.
void ton_erledigt(Bildschlange& schlange) {
    std::lock_guard lock(schlange.sperre);
    schlange.ton_in_arbeit = false;
}

uint64_t ton_abgleichen(Bildschlange& schlange, bool ton_an) {
    std::lock_guard lock(schlange.sperre);
    schlange.ton_an = ton_an;
    // Read and reset under one lock, so no byte is reported twice or lost between calls.
    return std::exchange(schlange.ton_bytes_direkt, 0);
}

bool eintrag_einreihen(Bildschlange& schlange, BildschlangenEintrag eintrag) {
    {
        std::unique_lock lock(schlange.sperre);
        schlange.nicht_voll.wait(lock, [&] { return schlange.geschlossen || platz_fuer(schlange, eintrag); });
        if (schlange.geschlossen) return false;
        // Counted before the move below, which takes the payload out of eintrag.
        schlange.bytes_eingereiht += eintrag.nutzlast.size();
        if (eintrag.bild) schlange.bilder_eingereiht += 1;
        if (eintrag.art() == draht::AUS_TON) schlange.ton_eingereiht += 1;
        schlange.eintraege.push_back(std::move(eintrag));
    }
    schlange.nicht_leer.notify_one();
    return true;
}

void endgrund_setzen(Bildschlange& schlange, std::string grund) {
    {
        std::lock_guard lock(schlange.sperre);
        if (!schlange.endgrund) schlange.endgrund = std::move(grund);
    }
    schlange.nicht_leer.notify_all();
}

void leser_fertig_melden(Bildschlange& schlange) {
    {
        std::lock_guard lock(schlange.sperre);
        schlange.leser_fertig = true;
    }
    schlange.nicht_leer.notify_all();
    schlange.nicht_voll.notify_all();
}

Geholtes bildschlange_holen(Bildschlange& schlange) {
    // Fixed once, so wake-ups that bring no entry do not extend the wait.
    auto frist = Uhr::now() + HOLEN_FRIST;
    std::unique_lock lock(schlange.sperre);
    for (;;) {
        if (!schlange.eintraege.empty()) {
            BildschlangenEintrag e = std::move(schlange.eintraege.front());
            schlange.eintraege.pop_front();
            schlange.bytes_eingereiht -= e.nutzlast.size();
            if (e.bild) schlange.bilder_eingereiht -= 1;
            if (e.art() == draht::AUS_TON) {
                // Until the session thread has written it, later sound
                // must not overtake it.
                schlange.ton_eingereiht -= 1;
                schlange.ton_in_arbeit = true;
            }
            lock.unlock();
            schlange.nicht_voll.notify_one();
            return e;
        }
        // Checked after the entries, so what was queued before the end is still delivered. The
        // reason is copied, so further calls give it again.
        if (schlange.endgrund) return SchlangeEnde{*schlange.endgrund};
        if (Uhr::now() >= frist) return SchlangeLeer{};
        schlange.nicht_leer.wait_until(lock, frist);
    }
}

void puffer_zurueckgeben(Bildschlange& schlange, Bytes puffer) {
    // Dropping oversized buffers bounds the spare memory to 8 buffers of at most 8 MiB, 64 MiB in
    // all.
    if (puffer.capacity() == 0 || puffer.capacity() > ERSATZPUFFER_MAX_KAPAZITAET) return;
    puffer.clear();
    std::lock_guard lock(schlange.sperre);
    if (schlange.ersatzpuffer.size() < ERSATZPUFFER_MAX) schlange.ersatzpuffer.push_back(std::move(puffer));
}

void bildkanal_lesen(std::unique_ptr<SichererKanal> kanal, std::shared_ptr<Bildschlange> schlange) {
    std::string grund = "geschlossen";
    for (;;) {
        uint64_t t_kopf = jetzt_us();
        Zeitmessung* messung = kanal->zeitmessung ? &*kanal->zeitmessung : nullptr;
        if (messung) messung->nachricht_beginnen();
        BildschlangenEintrag e;
        if (auto st = klartext_lesen(*kanal, e.kopf.data(), e.kopf.size()); !st) {
            grund = "Kopf: " + st.fehler().text;
            break;
        }
        // The first bytes' own arrival when the reader had to wait for them;
        // otherwise they were already waiting when the head was asked for.
        if (messung && messung->erste_ankunft && messung->gewartet) {
            e.ankunft = zeit_us(*messung->erste_ankunft);
            e.ankunft_genau = true;
        } else {
            e.ankunft = t_kopf;
        }
        uint32_t laenge = u32le_lesen(&e.kopf[4]);
        // Tested before the resize, so a corrupt length cannot demand close to 4 GiB.
        if (laenge > NACHRICHT_MAX) {
            grund = "unplausible Nachrichtenlaenge";
            break;
        }
        e.bild = e.art() == draht::AUS_BILD;
        e.nutzlast = ersatzpuffer_nehmen(*schlange);
        e.nutzlast.resize(laenge);

        e.lese_start = jetzt_us();
        if (auto st = klartext_lesen(*kanal, e.nutzlast.data(), laenge); !st) {
            grund = "Daten: " + st.fehler().text;
            break;
        }
        e.lese_ende = jetzt_us();
        // Waits and decryption of messages before a picture count towards it.
        if (e.bild) {
            if (messung) {
                e.laengste_wartezeit = messung->laengste_wartezeit_us;
                messung->wartesumme_us = 0;
                messung->laengste_wartezeit_us = 0;
                // Without an arrival after leer_ab there is no span to measure, and takt_bytes and
                // takt_dauer stay 0.
                if (messung->leer_ab && messung->letzte_ankunft > *messung->leer_ab) {
                    e.takt_bytes = messung->bytes_ab_leer;
                    e.takt_dauer = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                                messung->letzte_ankunft - *messung->leer_ab)
                                                .count());
                }
            }
            e.entschluesselung = kanal->entschluesselung_ns / 1000;
            kanal->entschluesselung_ns = 0;
        }
        if (ton_direkt(*schlange, e)) {
            puffer_zurueckgeben(*schlange, std::move(e.nutzlast));
            continue;
        }
        if (!eintrag_einreihen(*schlange, std::move(e))) break;
    }
    // The order matters: the reason is set before the reader counts as finished, and the channel
    // is destroyed by then, so a waiter that sees leser_fertig knows it is gone.
    endgrund_setzen(*schlange, std::move(grund));
    kanal.reset();
    leser_fertig_melden(*schlange);
}

std::variant<Bildleser, Meldung> bildkanal_leser_starten(std::unique_ptr<SichererKanal> kanal,
                                                         std::shared_ptr<Bildschlange> schlange) {
    Bildleser leser;
    // Arrival stamps and waits of the video channel are measured on every
    // session, not only where a caller remembers to ask for them.
    if (!kanal->zeitmessung) kanal->zeitmessung.emplace();
    // Taken before kanal moves into the thread, which owns the channel from then on. The duplicate
    // lets the session shut the connection down without touching a descriptor the reader may
    // already have closed.
    leser.socket = ::fcntl(kanal->socket.fd(), F_DUPFD_CLOEXEC, 3);
    leser.schlange = schlange;
    try {
        std::thread t([k = std::move(kanal), s = std::move(schlange)]() mutable {
            pthread_setname_np(pthread_self(), "vx-bildkanal");
            bildkanal_lesen(std::move(k), std::move(s));
        });
        t.detach();
    } catch (const std::system_error& f) {
        Meldung m;
        m.kennung = TextKennung::ConnectionLost;
        m.detail = std::string("Leser des Bildkanals startet nicht: ") + f.what();
        return m;  // the handle closes the duplicate and drops its reference
    }
    return leser;
}

void bildkanal_leser_beenden(Bildleser& leser) {
    if (!leser.schlange) return;
    Bildschlange& s = *leser.schlange;
    {
        std::lock_guard lock(s.sperre);
        // Frees a reader blocked in eintrag_einreihen, which then drops its entry and ends its
        // loop.
        s.geschlossen = true;
        s.eintraege.clear();
        s.bytes_eingereiht = 0;
        s.bilder_eingereiht = 0;
    }
    s.nicht_voll.notify_all();

    // shutdown acts on the connection behind both descriptors and so wakes a reader blocked in a
    // read; closing the duplicate alone would not.
    if (leser.socket >= 0) {
        (void)::shutdown(leser.socket, SHUT_RDWR);
        ::close(leser.socket);
        leser.socket = -1;
    }

    {
        std::unique_lock lock(s.sperre);
        // leser_fertig_melden signals nicht_leer too. On a timeout the session goes on; the
        // detached reader holds its own reference, so the queue outlives this handle.
        if (!s.nicht_leer.wait_for(lock, BEENDEN_FRIST, [&] { return s.leser_fertig; }))
            protokoll_schreiben(0, "Leser des Bildkanals endete nicht binnen 2 s nach der Sitzung - er laeuft allein aus");
    }
    leser.schlange.reset();
}

void dateiempfang_schliessen(std::shared_ptr<Dateiempfang>& empfang) {
    if (!empfang) return;
    {
        // Halt flag, queue and counters change together under the lock, so a woken thread sees an
        // empty queue with matching totals.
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
