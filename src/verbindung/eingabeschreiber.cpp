/*
 * Messages enter through the send functions, which first run eingabekanal_pflegen, then put a
 * framed message into the queue or one of the two slots under the lock of the shared Schreibstand
 * and signal its condition variable. eingabe_sendefaden takes that content out under the same lock
 * but merges and sends it after release, so a slow socket does not hold up the senders. Two flags
 * stop the traffic: geschlossen is set from the handle's side and makes the thread return, tot is
 * set by the thread after a failed send and makes the send functions turn messages away.
 */
#include "src/verbindung/eingabeschreiber.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "draht/draht.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/secure.h"

namespace vx {

namespace {

constexpr float BEWEGUNG_MAX = 16384.0f;
constexpr size_t BEWEGUNG_LAENGE = draht::KOPF_LAENGE + 8;

constexpr uint8_t AUFBEWAHRT[] = {
    draht::ABLAGE_TEXT, draht::IN_EINSTELLUNGEN, draht::IN_CODEC,   draht::IN_TESTBILD,  draht::IN_FAEHIGKEITEN,
    draht::IN_BILDSCHIRM, draht::IN_ANZEIGE,     draht::IN_DECODER, draht::IN_AUFLOESUNG,
};

// Copies with memcpy because the payload has no promised float alignment. NaN and infinity count
// as failure, and x and y may already be overwritten when it returns false.
bool bewegung_werte(const Bytes& n, float& x, float& y) {
    if (n.size() < BEWEGUNG_LAENGE) return false;
    std::memcpy(&x, n.data() + draht::KOPF_LAENGE, 4);
    std::memcpy(&y, n.data() + draht::KOPF_LAENGE + 4, 4);
    return std::isfinite(x) && std::isfinite(y);
}

void herunterfahren(int socket) {
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace

Schreibgriff::Schreibgriff(std::shared_ptr<Schreibstand> stand, std::shared_ptr<std::atomic<bool>> tot, int socket)
    : stand_(std::move(stand)), tot_(std::move(tot)), socket_(socket) {}

Schreibgriff::~Schreibgriff() { eingabekanal_schliessen(*this); }

// The source keeps null pointers and -1, so its destructor closes nothing that now belongs to the
// new handle.
Schreibgriff::Schreibgriff(Schreibgriff&& o) noexcept
    : stand_(std::move(o.stand_)), tot_(std::move(o.tot_)), socket_(std::exchange(o.socket_, -1)) {}

Schreibgriff& Schreibgriff::operator=(Schreibgriff&& o) noexcept {
    if (this != &o) {
        // The handle being overwritten may still own a running writer. Without this call its
        // thread would keep waiting and its descriptor would leak.
        eingabekanal_schliessen(*this);
        stand_ = std::move(o.stand_);
        tot_ = std::move(o.tot_);
        socket_ = std::exchange(o.socket_, -1);
    }
    return *this;
}

void eingabekanal_schliessen(Schreibgriff& g) {
    if (g.stand_) {
        // The lock ends with this block, before stand_ is released below: that may be the last
        // reference, and a mutex must not be destroyed while held.
        std::lock_guard lock(g.stand_->sperre);
        g.stand_->geschlossen = true;
        g.stand_->sendeschlange.clear();
        g.stand_->bericht.reset();
        g.stand_->gross.reset();
        g.stand_->cv.notify_all();
    }
    if (g.socket_ >= 0) {
        // shutdown acts on the connection behind every duplicate of the descriptor, while close
        // gives up just this copy; hence both, in this order.
        herunterfahren(g.socket_);
        ::close(g.socket_);
        g.socket_ = -1;
    }
    g.stand_.reset();
    g.tot_.reset();
}

Bytes nachricht_rahmen(uint8_t art, ByteSpan nutzlast) { return draht::nachricht_bauen(art, nutzlast); }

bool eingabe_einreihen(Schreibgriff& g, Bytes& nachricht) {
    if (!g.stand_) return false;
    std::lock_guard lock(g.stand_->sperre);
    // Tested before the move, so a refused message is still whole and eingabe_senden can keep it
    // as pending.
    if (g.stand_->geschlossen || g.tot()) return false;
    g.stand_->sendeschlange.push_back(std::move(nachricht));
    g.stand_->cv.notify_one();
    return true;
}

bool wird_aufbewahrt(uint8_t art) { return std::find(std::begin(AUFBEWAHRT), std::end(AUFBEWAHRT), art) != std::end(AUFBEWAHRT); }

bool eingabe_senden(Eingabekanal& k, uint8_t art, ByteSpan nutzlast) {
    eingabekanal_pflegen(k);
    Bytes n = nachricht_rahmen(art, nutzlast);
    if (k.schreiber && !k.schreiber->tot()) {
        if (eingabe_einreihen(*k.schreiber, n)) {
            ++k.uebergeben;
            return true;
        }
        // The writer closed or died after the check above. Dropping the handle closes it, and n
        // goes on to the pending list if its kind is kept.
        k.schreiber.reset();
    }
    if (!wird_aufbewahrt(art)) return false;
    // The older message of this kind goes and the new one joins at the end: kinds A, B followed by
    // a new A leave B, A.
    std::erase_if(k.wartend, [art](const Bytes& w) { return !w.empty() && w[0] == art; });
    k.wartend.push_back(std::move(n));
    return false;
}

uint8_t eingabe_gross_senden(Eingabekanal& k, uint8_t art, ByteSpan nutzlast) {
    eingabekanal_pflegen(k);
    if (!k.schreiber || k.schreiber->tot()) return 2;
    Schreibstand& s = k.schreiber->stand();
    {
        std::lock_guard lock(s.sperre);
        // Asked again under the lock, since the state may have changed after the first test. That
        // first test is still needed, because stand() dereferences the handle.
        if (s.geschlossen || k.schreiber->tot()) return 2;
        // The thread empties the slot when it takes the message, before sending it, so a free slot
        // does not mean the previous message has gone out.
        if (s.gross) return 1;
        s.gross = nachricht_rahmen(art, nutzlast);
        s.cv.notify_one();
    }
    ++k.uebergeben;
    return 0;
}

bool eingabe_bericht_senden(Eingabekanal& k, uint8_t art, ByteSpan nutzlast) {
    eingabekanal_pflegen(k);
    if (!k.schreiber || k.schreiber->tot()) return false;
    Schreibstand& s = k.schreiber->stand();
    std::lock_guard lock(s.sperre);
    if (s.geschlossen) return false;
    s.bericht = nachricht_rahmen(art, nutzlast);
    s.cv.notify_one();
    ++k.uebergeben;
    return true;
}

std::vector<Bytes> nachrichten_zusammenfassen(std::vector<Bytes> stapel) {
    std::vector<Bytes> neu;
    neu.reserve(stapel.size());
    for (Bytes& n : stapel) {
        // Each message is compared with the last one kept, so just direct neighbours merge:
        // pointer A, pointer B, key, pointer C becomes B, key, C.
        if (!neu.empty() && !neu.back().empty() && !n.empty()) {
            Bytes& letzte = neu.back();
            if (n[0] == draht::IN_ZEIGER && letzte[0] == draht::IN_ZEIGER) {
                letzte = std::move(n);  // the newest position wins
                continue;
            }
            float ax, ay, nx, ny;
            // The sum becomes the new last message and is clamped again on the next merge: 20000
            // and 100 give 16384 + 100 = 16484, and a further 50 gives 16384 + 50 = 16434. Values
            // that are not finite stay as separate messages.
            if (n[0] == draht::IN_BEWEGUNG && letzte[0] == draht::IN_BEWEGUNG && bewegung_werte(letzte, ax, ay) &&
                bewegung_werte(n, nx, ny)) {
                // Each part is clamped; the sum itself may reach twice the bound.
                const float sx = std::clamp(ax, -BEWEGUNG_MAX, BEWEGUNG_MAX) + std::clamp(nx, -BEWEGUNG_MAX, BEWEGUNG_MAX);
                const float sy = std::clamp(ay, -BEWEGUNG_MAX, BEWEGUNG_MAX) + std::clamp(ny, -BEWEGUNG_MAX, BEWEGUNG_MAX);
                uint8_t nutzlast[8];
                std::memcpy(nutzlast, &sx, 4);
                std::memcpy(nutzlast + 4, &sy, 4);
                letzte = nachricht_rahmen(draht::IN_BEWEGUNG, nutzlast);
                continue;
            }
        }
        neu.push_back(std::move(n));
    }
    return neu;
}

void eingabe_sendefaden(Sendeauftrag a) {
    Schreibstand& s = *a.stand;
    for (;;) {
        std::vector<Bytes> stapel;
        std::optional<Bytes> bericht, gross;
        {
            std::unique_lock lock(s.sperre);
            for (;;) {
                if (s.geschlossen) return;
                // Order of service: queued input first, then the report, then the large message.
                // Closing is tested before all of them, so whatever is still waiting then is not
                // sent.
                if (!s.sendeschlange.empty()) {
                    // With 5000 messages waiting, this round takes 4096 and the next finds the
                    // other 904.
                    const size_t n = std::min(s.sendeschlange.size(), SCHREIBER_STAPEL);
                    stapel.reserve(n);
                    for (size_t i = 0; i < n; ++i) {
                        stapel.push_back(std::move(s.sendeschlange.front()));
                        s.sendeschlange.pop_front();
                    }
                    // A waiting report travels behind this batch, so steady input cannot hold it
                    // back.
                    bericht = std::exchange(s.bericht, std::nullopt);
                    break;
                }
                if (s.bericht) {
                    bericht = std::exchange(s.bericht, std::nullopt);
                    break;
                }
                if (s.gross) {
                    gross = std::exchange(s.gross, std::nullopt);
                    break;
                }
                // After waking, the loop tests everything again, which also covers spurious
                // wake-ups.
                s.cv.wait(lock);
            }
        }
        std::vector<Bytes> liste = nachrichten_zusammenfassen(std::move(stapel));
        if (bericht) liste.push_back(std::move(*bericht));
        if (gross) liste.push_back(std::move(*gross));
        for (const Bytes& n : liste) {
            if (datensatz_senden(*a.kanal, n)) continue;
            // A host that stops reading fails the 5 s send time-out here.
            a.tot->store(true);
            // The rest of the batch is given up. The descriptor belongs to a.kanal, so it is shut
            // down here and not closed.
            herunterfahren(a.kanal->socket.fd());
            return;
        }
    }
}

}  // namespace vx
