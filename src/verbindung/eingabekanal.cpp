/*
 * Sets up the viewer's input connection in the background and hands it to a sending thread. The
 * caller runs the maintenance function again and again: one pass starts a detached set-up thread,
 * later passes look for its result, and a finished connection becomes the writer. The two sides
 * share only a small post with its own lock, so either can leave without waiting for the other. A
 * new target or binding closes the writer and abandons a running attempt; the next passes then
 * build anew.
 */
#include "src/verbindung/eingabekanal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "draht/draht.h"
#include "src/kern/identitaet.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/zugang.h"

namespace vx {

namespace {

// A thread that cannot be started leaves the channel without its writer or
// set-up for good: the process ends instead.
template <typename F>
void faden_starten(const char* name, F&& f) {
    try {
        // The thread is detached and nobody joins it, so it must own what it uses through its
        // captures.
        std::thread([name, f = std::forward<F>(f)]() mutable {
            ::pthread_setname_np(::pthread_self(), name);
            f();
        }).detach();
    } catch (...) {
        std::abort();
    }
}

void aufbau_verlassen(Eingabekanal& k) {
    if (!k.aufbau) return;
    // Held past the lock: when the thread has ended this is the last owner,
    // and the post's mutex must outlive the unlock.
    const auto post = std::move(k.aufbau);
    std::lock_guard lock(post->sperre);
    post->empfaenger_weg = true;
    post->ergebnis.reset();  // a finished channel closes with it
}

// Sends the thread's one result; when the channel left meanwhile the result
// is dropped (its socket closes).
void ergebnis_senden(Aufbaupost& post, Aufbauergebnis ergebnis) {
    std::lock_guard lock(post.sperre);
    if (!post.empfaenger_weg) post.ergebnis = std::move(ergebnis);
    // Set under the same lock as the result, so a poll cannot see the end of the thread and miss
    // its result.
    post.sender_fertig = true;
}

// Marks the attempt as ended on every way out of the thread.
struct Fertigmelder {
    Aufbaupost& post;
    ~Fertigmelder() {
        std::lock_guard lock(post.sperre);
        post.sender_fertig = true;
    }
};

void uebernehmen(Eingabekanal& k, SichererKanal kanal) {
    // The descriptor is read and duplicated while this function still owns the channel; further
    // down the channel moves to the sending thread.
    const int fd = kanal.socket.fd();
    const auto frist = std::chrono::duration_cast<std::chrono::microseconds>(k.schreibfrist);
    // Splits the time into whole seconds and the rest: 1500 ms becomes 1 s and 500000 µs.
    timeval tv{static_cast<time_t>(frist.count() / 1'000'000), static_cast<suseconds_t>(frist.count() % 1'000'000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int puffer = EINGABE_SENDEPUFFER;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &puffer, sizeof puffer);
    const int duplikat = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);

    // Both objects are shared by the handle kept here and the sending thread.
    auto stand = std::make_shared<Schreibstand>();
    auto tot = std::make_shared<std::atomic<bool>>(false);
    Schreibgriff griff(stand, tot, duplikat);
    Sendeauftrag auftrag{std::make_unique<SichererKanal>(std::move(kanal)), stand, tot};
    faden_starten("vx-eingabe", [a = std::make_shared<Sendeauftrag>(std::move(auftrag))]() mutable { eingabe_sendefaden(std::move(*a)); });

    std::vector<Bytes> wartend = std::exchange(k.wartend, {});
    uint8_t wort[4];
    u32le_setzen(wort, draht::ZUSCHAUER_FAEHIGKEITEN);
    Bytes erste = nachricht_rahmen(draht::IN_FAEHIGKEITEN, wort);
    // Queued before the pending messages, because the capabilities must come first on each new
    // channel.
    if (eingabe_einreihen(griff, erste)) ++k.uebergeben;
    for (Bytes& n : wartend) {
        // A waiting capabilities message would repeat the one just queued, and an empty one has no
        // kind byte to read.
        if (n.empty() || n[0] == draht::IN_FAEHIGKEITEN) continue;
        if (eingabe_einreihen(griff, n)) ++k.uebergeben;
    }
    k.schreiber.reset();
    k.schreiber.emplace(std::move(griff));
    ++k.kanalnummer;
    // With the last attempt forgotten, a channel that dies later is rebuilt on the next pass
    // without waiting out the gap.
    k.letzter_versuch.reset();
}

}  // namespace

Eingabekanal::~Eingabekanal() { aufbau_verlassen(*this); }

std::array<uint8_t, 83> eingabe_prolog(const std::array<uint8_t, 32>& hash) {
    std::array<uint8_t, 83> p{};
    const auto d = draht::prolog_eingabe(hash);
    static_assert(d.size() == 83);
    std::copy(d.begin(), d.end(), p.begin());
    return p;
}

bool eingabekanal_laeuft(const Eingabekanal& k) { return k.schreiber && !k.schreiber->tot(); }

void eingabekanal_pflegen(Eingabekanal& k) {
    if (k.schreiber) {
        if (!k.schreiber->tot()) return;
        // No return here: a dead writer is dropped and the same pass may already start the next
        // attempt.
        k.schreiber.reset();
    }
    if (k.ziel.empty() || !k.kanalbindung) return;
    const auto jetzt = k.uhr();

    if (!k.aufbau) {
        // A clock that reads before the last attempt counts as inside the gap. The time is set
        // again on failure, so an attempt begun at 10 s that fails at 13 s is repeated from 14 s
        // on.
        if (k.letzter_versuch && (jetzt < *k.letzter_versuch || jetzt - *k.letzter_versuch < EINGABE_VERSUCHSABSTAND))
            return;
        k.letzter_versuch = jetzt;
        auto post = std::make_shared<Aufbaupost>();
        Aufbauauftrag auftrag{post, k.ziel, eingabe_prolog(k.kanalbindung->handschlag_hash),
                              k.kanalbindung->hostschluessel};
        faden_starten("vx-eingabe-auf", [a = std::move(auftrag)]() mutable { eingabekanal_aufbauen(std::move(a)); });
        k.aufbau = std::move(post);
        return;
    }

    std::optional<Aufbauergebnis> ergebnis;
    {
        std::lock_guard lock(k.aufbau->sperre);
        // Neither a result nor the end of the thread means it is still at work; the next pass
        // looks again.
        if (!k.aufbau->ergebnis && !k.aufbau->sender_fertig) return;
        ergebnis = std::exchange(k.aufbau->ergebnis, std::nullopt);
        k.aufbau->empfaenger_weg = true;
    }
    k.aufbau.reset();
    // A thread that ended without a result is treated as a failed attempt, otherwise the variant
    // access below would have nothing to read.
    if (!ergebnis) ergebnis = Aufbaufehler{"Aufbaufaden beendet", std::nullopt};

    if (auto* f = std::get_if<Aufbaufehler>(&*ergebnis)) {
        k.letzter_versuch = jetzt;
        // Attempts may come every second, but the warning about a wrong peer is written at most
        // once in 10 s.
        if (f->fingerabdruck && (!k.letzte_warnung || jetzt - *k.letzte_warnung >= EINGABE_WARNABSTAND)) {
            k.letzte_warnung = jetzt;
            protokoll_schreiben(0, "Eingabekanal: Gegenstelle " + *f->fingerabdruck +
                                       " ist nicht der Host des Bildkanals - vor Nachricht 3 abgebrochen");
        }
        return;
    }
    uebernehmen(k, std::move(std::get<SichererKanal>(*ergebnis)));
}

// The binding and the time of the last attempt stay, so a new target may still have to wait for
// the rest of the gap.
void eingabekanal_neu(Eingabekanal& k, std::string ziel) {
    if (ziel == k.ziel) return;
    k.ziel = std::move(ziel);
    k.schreiber.reset();
    aufbau_verlassen(k);
    k.wartend.clear();
}

bool eingabe_bindung_setzen(Eingabekanal& k, const std::optional<Kanalbindung>& bindung) {
    if (bindung == k.kanalbindung) return false;
    k.kanalbindung = bindung;
    k.schreiber.reset();
    aufbau_verlassen(k);
    // From here on, values that belonged to the old session go back to their initial state; the
    // target and the stream settings themselves are kept.
    k.tastenfolge = 0;
    k.feststell_gemeldet = 2;
    k.tastenstand_zeit.reset();
    k.hostsystem_windows = 0;
    k.strg_alt_entf = 0;
    k.tastenleitung = 0;
    k.hid_codes = 0;
    k.hostsystem = 0;
    k.strom.buendel.reset();
    k.strom.buendel_zaehler = 0;
    // The search must come before the clearing below, or the caller would not learn that unsent
    // settings were lost.
    bool einstellungen = false;
    for (const Bytes& n : k.wartend)
        if (!n.empty() && n[0] == draht::IN_EINSTELLUNGEN) einstellungen = true;
    k.wartend.clear();
    return einstellungen;
}

// Runs without the channel's lock and touches only the post and the values copied into the order,
// so the channel may be destroyed meanwhile.
void eingabekanal_aufbauen(Aufbauauftrag a) {
    Aufbaupost& post = *a.post;
    // Declared ahead of the first return, so each way out marks the attempt as ended.
    Fertigmelder melder{post};
    auto scheitern = [&](std::string text, std::optional<std::string> fp = std::nullopt) {
        ergebnis_senden(post, Aufbaufehler{std::move(text), std::move(fp)});
    };

    auto identitaet = hostschluessel_holen();
    if (!identitaet) return scheitern(identitaet.fehler().anzeigetext());
    auto socket = tcp_verbinden(a.ziel);
    if (auto* f = std::get_if<Verbindungsfehler>(&socket)) return scheitern(verbindungsfehler_text(*f));

    // Filled in by the key check during the handshake; passed on with the failure, it lets the
    // polling side name the wrong peer.
    std::optional<std::string> fingerabdruck;
    std::optional<Verbindungsfehler> pruef_fehler;
    uint8_t bekannt = 0;
    HandschlagVorgabe h;
    h.statisch = &identitaet->geheim;
    h.prolog = ByteSpan(a.prolog.data(), a.prolog.size());
    // The time limit starts after the TCP connection stands, so slow connecting does not shorten
    // the handshake.
    h.frist = Monoton::now() + HANDSCHLAG_FRIST;
    h.nachricht3 = [&](const krypto::Schluessel32& host) {
        return eingabe_gegenstelle_pruefen(a.hostschluessel, fingerabdruck, bekannt, pruef_fehler, host);
    };
    auto kanal = handschlag_fuehren(std::move(std::get<Socket>(socket)), h);
    if (auto* f = std::get_if<Verbindungsfehler>(&kanal)) return scheitern(verbindungsfehler_text(*f), fingerabdruck);
    ergebnis_senden(post, std::move(std::get<SichererKanal>(kanal)));
}

}  // namespace vx
