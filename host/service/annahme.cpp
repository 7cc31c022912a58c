/*
 * Accepts connections on one thread and runs the configured handler for each on a detached thread
 * of its own. The accept thread, the connection threads and the owner's handle share one
 * reference-counted core, so whichever ends last frees it. A new connection passes the thread
 * limit and the `darf` question, then takes a handshake slot, possibly evicting an older one,
 * before its thread starts. Slots and eviction marks are guarded by `platz_sperre`; stopping is
 * settled under `stopp_sperre`, which decides who closes the listening socket.
 */
#include "host/service/annahme.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vx::host {

namespace {

// Steady clock, so setting the system time neither delays nor bunches the flood reports.
int64_t monotone_sekunden() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t monotone_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t BERICHT_ABSTAND_S = 10;

}  // namespace

// Shared by the accept thread, the connection threads and the owner's handle.
struct AnnahmeKern {
    int lauschen = -1;
    int stopp_lesen = -1;
    int stopp_schreiben = -1;
    std::atomic<bool> stopp{false};
    std::atomic<bool> beendet{false};
    AnnahmeVorgabe vorgabe;

    // Guards the slot table, `handschlaege_aus`, `folge` and the `platz` and `verdraengt` of each
    // connection.
    std::mutex platz_sperre;
    Verbindung* plaetze[ANNAHME_MAX_PLAETZE] = {};
    bool handschlaege_aus = false;  // the owner quits: no handshake begins
    uint64_t folge = 0;
    // Counts connection threads, including those whose slot is already released or evicted.
    std::atomic<int32_t> laufend{0};

    // Flood report, touched by the accept thread only.
    long verdraengt = 0;
    long abgewiesen = 0;
    sockaddr_in letzter_verdraengt{};
    sockaddr_in letzter_abgewiesen{};
    int64_t letzter_bericht_s = 0;

    std::mutex stopp_sperre;  // serialises stopping against itself
};

struct Verbindung {
    std::shared_ptr<AnnahmeKern> kern;
    int platz = -1;  // -1 once released; under the slot lock
    bool verdraengt = false;
    // Order of arrival; the smallest number is the oldest connection.
    uint64_t folge = 0;
    int socket = -1;
    sockaddr_in gegenstelle{};
};

struct Annahme {
    std::shared_ptr<AnnahmeKern> kern;
};

namespace {

// Call with `platz_sperre` held. Harmless after an eviction: `platz` is then -1, and the table
// entry may already belong to the newer connection.
void platz_loesen(AnnahmeKern& k, Verbindung& v) {
    if (v.platz >= 0) {
        k.plaetze[v.platz] = nullptr;
        v.platz = -1;
    }
}

void verbindung_faden(Verbindung* v) {
    // A reference of its own, because deleting `v` drops the one held there while the core is
    // still needed.
    std::shared_ptr<AnnahmeKern> k = v->kern;
    k->vorgabe.bedienen(v, v->socket, &v->gegenstelle, k->vorgabe.nutzer);
    {
        // Covers a handler that returned without releasing its slot; the table must not point to
        // `v` once it is deleted.
        std::lock_guard lock(k->platz_sperre);
        platz_loesen(*k, *v);
    }
    delete v;
    k->laufend.fetch_sub(1);
    // `fertig` comes last: an owner that waits for it may end the process.
    const AnnahmeVorgabe vorgabe = k->vorgabe;
    // Drops the core before `fertig` runs, which is why the configuration was copied: the core may
    // be gone after this.
    k.reset();
    if (vorgabe.fertig) vorgabe.fertig(vorgabe.nutzer);
}

enum class Platzwahl { Frei, Verdraengt, Aus };

// Chooses the slot for a new connection and evicts where the rules say so.
Platzwahl platz_waehlen(AnnahmeKern& k, Verbindung& neu, int plaetze) {
    std::lock_guard lock(k.platz_sperre);
    if (k.handschlaege_aus) return Platzwahl::Aus;
    int gleiche = 0, aeltester_gleiche = -1, aeltester = -1, frei = -1;
    for (int i = 0; i < plaetze; ++i) {
        Verbindung* v = k.plaetze[i];
        if (v == nullptr) {
            if (frei < 0) frei = i;
            continue;
        }
        if (aeltester < 0 || v->folge < k.plaetze[aeltester]->folge) aeltester = i;
        if (v->gegenstelle.sin_addr.s_addr == neu.gegenstelle.sin_addr.s_addr) {
            ++gleiche;
            if (aeltester_gleiche < 0 || v->folge < k.plaetze[aeltester_gleiche]->folge) aeltester_gleiche = i;
        }
    }
    int ziel;
    int opfer = -1;
    if (gleiche < k.vorgabe.je_adresse) {
        ziel = frei >= 0 ? frei : aeltester;
        if (frei < 0) opfer = aeltester;
    } else {
        ziel = opfer = aeltester_gleiche;
    }
    if (opfer >= 0) {
        // Still valid here: a connection leaves the table under this lock before it is deleted.
        // The socket is shut by descriptor number, so a handler has to release its slot before
        // closing the socket.
        Verbindung* alt = k.plaetze[opfer];
        // Its handshake fails on the shut socket; the thread cleans up itself.
        ::shutdown(alt->socket, SHUT_RDWR);
        alt->platz = -1;
        alt->verdraengt = true;
        k.letzter_verdraengt = alt->gegenstelle;
        k.plaetze[opfer] = nullptr;
    }
    neu.folge = ++k.folge;
    neu.platz = ziel;
    k.plaetze[ziel] = &neu;
    return opfer >= 0 ? Platzwahl::Verdraengt : Platzwahl::Frei;
}

void bericht_machen(AnnahmeKern& k) {
    if (k.vorgabe.andrang)
        k.vorgabe.andrang(k.verdraengt, &k.letzter_verdraengt, k.abgewiesen, &k.letzter_abgewiesen, k.vorgabe.nutzer);
    k.verdraengt = 0;
    k.abgewiesen = 0;
    // Starts the next interval even when no report function is set; otherwise the accept loop
    // would find the report due again and again.
    k.letzter_bericht_s = monotone_sekunden();
}

bool bericht_offen(const AnnahmeKern& k) { return k.verdraengt > 0 || k.abgewiesen > 0; }

enum class Annahmefolge { Weiter, Ende };

// Accepts one connection and hands it to a thread of its own.
Annahmefolge annehmen(const std::shared_ptr<AnnahmeKern>& geteilt) {
    AnnahmeKern& k = *geteilt;
    sockaddr_in adresse{};
    socklen_t laenge = sizeof adresse;
    int s = ::accept4(k.lauschen, reinterpret_cast<sockaddr*>(&adresse), &laenge, SOCK_CLOEXEC);
    if (s < 0) {
        int e = errno;
        // These errors mean the listening socket itself is unusable, so retrying is pointless.
        if (e == EBADF || e == EINVAL || e == ENOTSOCK) return Annahmefolge::Ende;
        // Other errors, such as running out of descriptors, can leave the socket readable; the
        // pause keeps the loop from spinning. The excluded ones are passing events and are retried
        // at once.
        if (e != EINTR && e != ECONNABORTED && e != EAGAIN && e != EWOULDBLOCK)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Annahmefolge::Weiter;
    }
    int flags = ::fcntl(s, F_GETFL);
    // The handler gets a blocking socket even where accept passes on the listener's non-blocking
    // mode.
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);

    const int plaetze = std::min(k.vorgabe.plaetze, ANNAHME_MAX_PLAETZE);
    // Evicted threads need time to end, so twice the slots are allowed: with 8 slots, the
    // connection arriving while 16 threads run is closed.
    if (k.laufend.load() >= 2 * plaetze) {
        ::close(s);
        ++k.abgewiesen;
        k.letzter_abgewiesen = adresse;
        return Annahmefolge::Weiter;
    }
    // Asked after the thread limit, so a connection turned away there needs no `fertig`. Once
    // admitted, each way out below has to lead to exactly one `fertig` call.
    if (k.vorgabe.darf && !k.vorgabe.darf(k.vorgabe.nutzer)) {
        ::close(s);
        return Annahmefolge::Weiter;
    }
    auto* v = new (std::nothrow) Verbindung;
    if (v == nullptr) {
        ::close(s);
        if (k.vorgabe.fertig) k.vorgabe.fertig(k.vorgabe.nutzer);
        return Annahmefolge::Weiter;
    }
    v->kern = geteilt;
    v->socket = s;
    v->gegenstelle = adresse;
    const Platzwahl wahl = platz_waehlen(k, *v, plaetze);
    if (wahl == Platzwahl::Aus) {
        ::close(s);
        delete v;
        if (k.vorgabe.fertig) k.vorgabe.fertig(k.vorgabe.nutzer);
        return Annahmefolge::Weiter;
    }
    if (wahl == Platzwahl::Verdraengt) ++k.verdraengt;

    // Counted before the thread starts, since a quick thread could otherwise subtract first and
    // bring the count below zero.
    k.laufend.fetch_add(1);
    try {
        std::thread(verbindung_faden, v).detach();
    } catch (const std::system_error&) {
        {
            // The slot was taken before the thread start failed; it has to be emptied before `v`
            // is deleted.
            std::lock_guard lock(k.platz_sperre);
            platz_loesen(k, *v);
        }
        ::close(s);
        delete v;
        k.laufend.fetch_sub(1);
        if (k.vorgabe.fertig) k.vorgabe.fertig(k.vorgabe.nutzer);
    }
    return Annahmefolge::Weiter;
}

void annahme_faden(std::shared_ptr<AnnahmeKern> geteilt) {
    AnnahmeKern& k = *geteilt;
    for (;;) {
        // Without a pending report the poll waits indefinitely. With one it wakes when the report
        // is due: last report at 100 s and now 103.5 s gives 110000 - 103500 = 6500 ms.
        int frist_ms = -1;
        if (bericht_offen(k)) {
            int64_t faellig_ms = (k.letzter_bericht_s + BERICHT_ABSTAND_S) * 1000;
            int64_t rest = faellig_ms - monotone_ms();
            if (rest <= 0) {
                bericht_machen(k);
                continue;
            }
            frist_ms = static_cast<int>(std::min<int64_t>(rest, 60000));
        }
        pollfd fds[2] = {{k.lauschen, POLLIN, 0}, {k.stopp_lesen, POLLIN, 0}};
        int r = ::poll(fds, 2, frist_ms);
        // Checked before accepting, so no connection is taken once a stop has been requested.
        if (k.stopp.load()) break;
        if (r < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (fds[0].revents & POLLNVAL) break;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (annehmen(geteilt) == Annahmefolge::Ende) break;
        }
        // Under steady traffic the poll may never time out, so a due report is also sent here.
        if (bericht_offen(k) && monotone_sekunden() - k.letzter_bericht_s >= BERICHT_ABSTAND_S) bericht_machen(k);
    }
    std::lock_guard lock(k.stopp_sperre);
    // Exactly one side closes the descriptors: this thread if the stop came first, otherwise
    // `vx_annahme_stoppen`, which then finds `beendet` set. The shared lock makes the two checks
    // exclusive.
    if (k.stopp.load()) {
        ::close(k.lauschen);
        ::close(k.stopp_lesen);
    }
    k.beendet.store(true);
}

bool vorgabe_gueltig(const AnnahmeVorgabe* v) {
    return v != nullptr && v->bedienen != nullptr && v->plaetze > 0 && v->je_adresse > 0 &&
           (v->darf == nullptr) == (v->fertig == nullptr);
}

}  // namespace

int annahme_laufende_faeden(const Annahme* a) { return a ? a->kern->laufend.load() : 0; }
bool annahme_beendet(const Annahme* a) { return a && a->kern->beendet.load(); }

}  // namespace vx::host

using vx::host::Annahme;
using vx::host::AnnahmeKern;

Annahme* vx_annahme_neu(int lauschsocket, const vx::host::AnnahmeVorgabe* vorgabe) {
    if (!vx::host::vorgabe_gueltig(vorgabe)) return nullptr;
    int flags = ::fcntl(lauschsocket, F_GETFL);
    if (flags < 0) return nullptr;
    auto kern = std::make_shared<AnnahmeKern>();
    auto* annahme = new (std::nothrow) Annahme{kern};
    int rohr[2];
    if (annahme == nullptr || ::pipe2(rohr, O_CLOEXEC) != 0) {
        delete annahme;
        return nullptr;
    }
    kern->lauschen = lauschsocket;
    kern->stopp_lesen = rohr[0];
    kern->stopp_schreiben = rohr[1];
    kern->vorgabe = *vorgabe;
    // Dated one interval back, so the first flood is reported without delay.
    kern->letzter_bericht_s = vx::host::monotone_sekunden() - vx::host::BERICHT_ABSTAND_S;
    ::fcntl(lauschsocket, F_SETFL, flags | O_NONBLOCK);
    try {
        std::thread(vx::host::annahme_faden, kern).detach();
    } catch (const std::system_error&) {
        ::fcntl(lauschsocket, F_SETFL, flags);
        ::close(rohr[0]);
        ::close(rohr[1]);
        delete annahme;
        return nullptr;
    }
    return annahme;
}

void vx_annahme_stoppen(Annahme* annahme) {
    if (annahme == nullptr) return;
    AnnahmeKern& k = *annahme->kern;
    std::lock_guard lock(k.stopp_sperre);
    // The flag is set before the byte is written, so the thread woken by the pipe already sees it.
    // A second call returns here and closes nothing twice.
    if (k.stopp.exchange(true)) return;
    if (k.beendet.load()) {
        // The thread already left after a fatal accept error.
        ::close(k.lauschen);
        ::close(k.stopp_lesen);
        ::close(k.stopp_schreiben);
        return;
    }
    const char eins = 1;
    while (::write(k.stopp_schreiben, &eins, 1) < 0 && errno == EINTR) {
    }
    ::close(k.stopp_schreiben);
}

void vx_annahme_handschlaege_beenden(Annahme* annahme) {
    if (annahme == nullptr) return;
    AnnahmeKern& k = *annahme->kern;
    std::lock_guard lock(k.platz_sperre);
    k.handschlaege_aus = true;
    // By reference, so that the assignment at the end empties the table entry itself.
    for (vx::host::Verbindung*& v : k.plaetze) {
        if (v == nullptr) continue;
        // As for an evicted handshake: it fails, and its thread ends quietly.
        ::shutdown(v->socket, SHUT_RDWR);
        v->platz = -1;
        v->verdraengt = true;
        v = nullptr;
    }
}

void vx_annahme_freigeben(Annahme* annahme) {
    vx_annahme_stoppen(annahme);
    // Only the handle goes; running threads hold references to the core.
    delete annahme;
}

// Once the slot is released no eviction can find this connection, so the result is final. Call it
// only from within the handler, as `v` is deleted after that returns.
int vx_platz_frei(vx::host::Verbindung* v) {
    if (v == nullptr) return 0;
    std::lock_guard lock(v->kern->platz_sperre);
    vx::host::platz_loesen(*v->kern, *v);
    return v->verdraengt ? 1 : 0;
}
