/*
 * Runs the host's access phase for one viewer on an established channel, from the slot reservation
 * to the admission result. A phase object sends the opening message, then loops: it waits on the
 * socket and a wake-up pipe, and each round either handles one viewer message or looks at timers
 * and the answer to the allow request. Proofs and answers both end in a result message, and the
 * viewer counts as admitted only once that message was sent. Phases share the throttle, the
 * request table and a locked list of running sockets; through that list the quit ends them and
 * keeps new ones from starting.
 */
#include "host/service/zugangsphase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "draht/draht.h"
#include "host/service/anfragen.h"
#include "host/service/drossel.h"
#include "host/service/geraete.h"
#include "host/basis/protokoll.h"
#include "host/service/vorstellung.h"
#include "host/service/zugang.h"
#include "plattform/krypto.h"

namespace vx::host {

namespace {

constexpr int64_t PHASE_MS = 120000;
constexpr int64_t NACHRICHT_MS = 10000;
// Applies only to viewers without the VORSTELLUNG_KANN_BITTEN flag; the others get a request filed
// when they ask.
constexpr int64_t FENSTER_NACH_MS = 10000;
constexpr uint32_t KEIN_PLATZ_WARTEN_MS = 5000;
constexpr int MAX_VERSUCHE = 5;

// Rounds up so that a short wait is not logged as 0 s: 1 ms gives 1, 5000 gives 5, 5001 gives 6,
// and 0 stays 0.
unsigned sekunden_aufgerundet(uint32_t ms) { return (ms + 999) / 1000; }

// The sockets of the phases that run, so that the quit can wake them: a
// socket stays open while it is listed (its thread closes it only after the
// phase), and shutting its reading side ends every wait of the phase at once.
struct Laufende {
    // Guards both the flag and the list, so a phase is either listed in time to be woken or
    // refused.
    std::mutex sperre;
    bool geschlossen = false;  // the host quits; never cleared
    std::vector<int> sockets;
};

Laufende& laufende() {
    static auto* l = new Laufende;  // never destroyed: phases may still end at exit
    return *l;
}

// False when the host quits already: then no phase begins.
bool phase_eintragen(int socket) {
    // The check and the insertion share one lock. Were they separate, the quit could run in
    // between and leave this socket without its wake-up.
    Laufende& l = laufende();
    std::lock_guard lock(l.sperre);
    if (l.geschlossen) return false;
    l.sockets.push_back(socket);
    return true;
}

// Must run before the caller closes the socket; a descriptor number still listed could by then
// belong to another connection, which the quit would shut down.
void phase_austragen(int socket) {
    Laufende& l = laufende();
    std::lock_guard lock(l.sperre);
    std::erase(l.sockets, socket);
}

void schliessen_melden(const char* name, const char* id_text, const char* adresse) {
    protokoll_zeile("Zugang: %s (ID %s, %s) - der Host endet, geschlossen", name, id_text, adresse);
}

bool host_schliesst() {
    Laufende& l = laufende();
    std::lock_guard lock(l.sperre);
    return l.geschlossen;
}

// A non-blocking wake-up pipe; the allow answer writes to it.
class Weckrohr {
public:
    // On failure both ends are -1. poll skips negative descriptors, so the phase still runs, but
    // no wake-up comes through the pipe.
    Weckrohr() {
        if (pipe2(fd_, O_NONBLOCK | O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
    }
    ~Weckrohr() {
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }
    Weckrohr(const Weckrohr&) = delete;
    Weckrohr& operator=(const Weckrohr&) = delete;
    int lesen() const { return fd_[0]; }
    int schreiben() const { return fd_[1]; }
    // Reads until the pipe is empty; O_NONBLOCK makes the last read fail instead of blocking. A
    // byte left behind would make the next poll return at once.
    void leeren() const {
        uint8_t puffer[64];
        while (read(fd_[0], puffer, sizeof puffer) > 0) {
        }
    }

private:
    int fd_[2];
};

// The state of one phase, used by the one thread that runs fuehren. It keeps a reference to the
// facts, so these must outlive it, and falls back to the engine's own clock, table and throttle
// where the caller gives none.
class Phase {
public:
    Phase(const Zugangsfakten& f, const ZugangsphaseVorgabe& v)
        : f_(f),
          uhr_(v.uhr ? v.uhr : std::function<int64_t()>(zugang_jetzt_ms)),
          poll_hoechstens_(std::max(v.poll_hoechstens_ms, 1)),
          anfragen_(v.anfragen ? *v.anfragen : anfragetabelle()),
          drossel_(v.drossel ? *v.drossel : zugangsdrossel()) {
        vx_zugang_id_text(vx_zugang_id(f_.schluessel.data()), id_text_);
        geraete_id_ = vx_zugang_id(f_.schluessel.data());
    }

    // An allow request still open at the end is withdrawn (before the pipe closes).
    ~Phase() { anfrage_zurueckziehen(); }
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

    Zugangsausgang fuehren();

private:
    enum class Weiter { Ja, Ende };

    const char* name() const { return f_.name.c_str(); }
    const char* adr() const { return f_.adresse.c_str(); }
    const uint8_t* schluessel() const { return f_.schluessel.data(); }

    // Both parts are prepared, but without mit_kennung the array is passed from its second element
    // on. Only the first message the host sends on the channel carries the label.
    bool senden(const uint8_t* daten, size_t laenge, bool mit_kennung = false) {
        vx_teil teile[2] = {{draht::KENNUNG_ZUGANG.data(), draht::KENNUNG_ZUGANG.size()}, {daten, laenge}};
        return vx_chan_send(f_.kanal, mit_kennung ? teile : teile + 1, mit_kennung ? 2 : 1) == 0;
    }
    // The encoder returns 0 for input it refuses, and then nothing is sent and the call reports
    // false. The buffer is wiped in either case because it may hold the host proof.
    bool ergebnis_senden(uint8_t ergebnis, uint32_t warten, const uint8_t* host_beweis = nullptr,
                         bool mit_kennung = false) {
        uint8_t puffer[ZUGANG_ERGEBNIS_LANG];
        size_t n = vx_zugang_ergebnis_kodieren(puffer, sizeof puffer, ergebnis, warten, host_beweis);
        bool ok = n > 0 && senden(puffer, n, mit_kennung);
        krypto::loeschen(puffer, sizeof puffer);
        return ok;
    }

    // Hands over the pipe's write end, so the pipe must exist before a request is filed; fuehren
    // creates it whenever allowing is possible.
    void anfrage_stellen() {
        nr_ = anfragen_.stellen(name(), geraete_id_, vx_zugang_code(f_.handschlag_hash.data()),
                                weckrohr_ ? weckrohr_->schreiben() : -1);
    }
    // May be called repeatedly: nr_ 0 means that no request is open, and it is reset here.
    void anfrage_zurueckziehen() {
        if (nr_ != 0) anfragen_.zurueckziehen(nr_);
        nr_ = 0;
    }

    void zulassung_eintragen(const char* text);
    bool kommt_etwas(int warten_ms);
    Weiter nachricht_lesen();
    Weiter beweis_beurteilen(const uint8_t beweis[32]);
    Weiter nichts_zu_lesen();
    Weiter frist_abgelaufen(bool unvollstaendig);
    Weiter geschlossen();

    const Zugangsfakten& f_;
    std::function<int64_t()> uhr_;
    const int poll_hoechstens_;
    Anfragetabelle& anfragen_;
    Zugangsdrossel& drossel_;
    char id_text_[12];
    uint32_t geraete_id_;

    bool zulassen_moeglich_ = false;
    bool auf_bitte_ = false;
    // Clock time before which a proof counts as wrong without being checked.
    int64_t frueheste_ = 0;
    int64_t frist_ = 0;
    // When a request is filed without being asked for. Empty for viewers that can ask, and again
    // once the request is filed or allowing is lost.
    std::optional<int64_t> fenster_zeit_;
    int versuche_ = 0;
    uint64_t nr_ = 0;
    // Empty until the allow window is answered. The answer is kept here, not acted on at once,
    // because viewer data that is already waiting goes first.
    std::optional<bool> entscheidung_;
    std::optional<Weckrohr> weckrohr_;
    bool abbruch_ = false;  // poll failed
    // Stays "not admitted" unless a positive result message was sent, so each early return and
    // failure refuses.
    Zugangsausgang ausgang_;
};

// Called after the viewer has its positive result. A failed save therefore changes only the log
// line, and the admission stands.
void Phase::zulassung_eintragen(const char* text) {
    if (vx_zugang_eintragen(schluessel(), name()) == 0)
        protokoll_zeile("Zugang: %s (ID %s, %s) %s und %s", name(), id_text_, adr(), text,
                        f_.bekannt ? "war schon eingetragen (Host auf Wunsch des Clients ausgewiesen)" : "eingetragen");
    else
        protokoll_zeile("Zugang: %s (ID %s, %s) %s - Eintrag in host-devices.txt liess sich nicht speichern, diese "
                        "Sitzung laeuft trotzdem",
                        name(), id_text_, adr(), text);
}

// Waits for the socket or the wake-up pipe; true when the viewer sent data.
bool Phase::kommt_etwas(int warten_ms) {
    // Bytes the channel has already buffered no longer show on the socket, so poll could sleep
    // although a message is there.
    if (vx_chan_gepuffert(f_.kanal) > 0) return true;
    pollfd fds[2] = {{f_.kanal->socket, POLLIN, 0}, {weckrohr_ ? weckrohr_->lesen() : -1, POLLIN, 0}};
    int n;
    // A signal starts the wait again in full; the deadlines are measured by the clock, not by the
    // number of waits.
    do n = poll(fds, 2, warten_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        abbruch_ = true;
        return false;
    }
    // The byte only ends the wait. The answer itself is read from the request table in
    // nichts_zu_lesen.
    if (fds[1].revents & POLLIN) weckrohr_->leeren();
    // Hang-up and error count as data, so that nachricht_lesen runs into the failed read and logs
    // why the phase ended.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Serves both the phase deadline and the shorter message deadline; unvollstaendig tells them apart
// in the log. Whether the result still reaches the viewer does not matter, as the phase ends
// either way.
Phase::Weiter Phase::frist_abgelaufen(bool unvollstaendig) {
    ergebnis_senden(ZUGANG_SCHLUSS, drossel_.warten(f_.ipv4, schluessel(), uhr_()));
    protokoll_gedrosselt(Drosselart::ZugangFristAbgelaufen, adr(),
                         "Zugang: Frist fuer %s (ID %s, %s) abgelaufen%s - geschlossen", name(), id_text_, adr(),
                         unvollstaendig ? ", Nachricht kam nicht vollstaendig" : "");
    return Weiter::Ende;
}

// No access message says "the host quits": the viewer sees its connection
// close.
Phase::Weiter Phase::geschlossen() {
    schliessen_melden(name(), id_text_, adr());
    return Weiter::Ende;
}

Phase::Weiter Phase::nachricht_lesen() {
    // One deadline covers head and body together, so a slow sender gets no fresh 10 s for the
    // body. It is capped by the phase: with 4 s left, the message has 4 s.
    int64_t nachricht_frist = std::min(uhr_() + NACHRICHT_MS, frist_);
    auto lesen = [&](void* ziel, size_t n) {
        // At least 1 ms is passed on, so an expired deadline does not turn into a zero or negative
        // timeout.
        int64_t bleibt = std::max<int64_t>(nachricht_frist - uhr_(), 1);
        return vx_chan_read_frist(f_.kanal, ziel, n, static_cast<int>(std::min<int64_t>(bleibt, INT32_MAX))) == 0;
    };
    auto gescheitert = [&]() {
        // Asked first because the quit shuts the reading side, which also fails the read and would
        // otherwise be logged as the viewer hanging up.
        if (host_schliesst()) return geschlossen();
        // True is passed when the phase itself still had time, meaning that only this message was
        // too slow.
        if (uhr_() >= nachricht_frist) return frist_abgelaufen(uhr_() < frist_);
        protokoll_gedrosselt(Drosselart::ZugangAbgebrochen, adr(), "Zugang: %s (ID %s, %s) hat die Verbindung beendet",
                             name(), id_text_, adr());
        return Weiter::Ende;
    };

    std::array<uint8_t, draht::KOPF_LAENGE> kopf_bytes{};
    if (!lesen(kopf_bytes.data(), kopf_bytes.size())) return gescheitert();
    draht::Nachrichtenkopf kopf = draht::kopf_lesen(kopf_bytes);

    if (kopf.art == draht::ZUGANG_ABBRUCH && kopf.laenge == 0) {
        protokoll_gedrosselt(Drosselart::ZugangAbgebrochen, adr(), "Zugang: %s (ID %s, %s) hat abgebrochen", name(),
                             id_text_, adr());
        return Weiter::Ende;
    }
    // auf_bitte_ stays set after allowing is lost, so a late request is logged and passed over.
    // From a viewer that was not offered this, the same message falls through to the unexpected
    // case and ends the phase.
    if (kopf.art == draht::ZUGANG_ANFRAGE && kopf.laenge == 0 && auf_bitte_) {
        if (zulassen_moeglich_) {
            // A repeated ask does not open a second window while nr_ holds the first request.
            if (nr_ == 0) {
                protokoll_gedrosselt(Drosselart::ZulassenFenster, adr(),
                                     "Zulassen-Fenster fuer %s (ID %s, %s): auf Bitte des Clients", name(), id_text_,
                                     adr());
                anfrage_stellen();
            }
        } else {
            protokoll_gedrosselt(Drosselart::ZulassenFenster, adr(),
                                 "Zulassen-Fenster fuer %s (ID %s, %s): Bitte uebergangen, in dieser Verbindung kam "
                                 "schon ein falsches oder nicht pruefbares Passwort",
                                 name(), id_text_, adr());
        }
        return Weiter::Ja;
    }
    // Kind and length must both fit. A proof announced with 31 bytes is not read at all but ends
    // the phase below.
    if (kopf.art == draht::ZUGANG_BEWEIS && kopf.laenge == 32) {
        uint8_t beweis[32];
        if (!lesen(beweis, sizeof beweis)) return gescheitert();
        Weiter w = beweis_beurteilen(beweis);
        krypto::loeschen(beweis, sizeof beweis);
        return w;
    }
    protokoll_gedrosselt(Drosselart::ZugangAbgebrochen, adr(),
                         "Zugang: %s (ID %s, %s) schickt Unerwartetes (Typ %u, %u Byte) - geschlossen", name(),
                         id_text_, adr(), static_cast<unsigned>(kopf.art), static_cast<unsigned>(kopf.laenge));
    return Weiter::Ende;
}

// Judges one proof and sends the result. A right proof ends the phase; otherwise the attempt is
// counted, allowing may be withdrawn, and the throttle grows only if the proof was wrong or early.
Phase::Weiter Phase::beweis_beurteilen(const uint8_t beweis[32]) {
    const int64_t jetzt = uhr_();
    const char* grund = nullptr;
    int pruefung = 0;  // 1 right, 0 wrong, -1 cannot be checked
    // An early proof leaves pruefung at 0 and so counts as wrong. With a wait of 5000 announced at
    // 100000, a proof at 104999 fails unchecked, and one at 105000 is checked if the throttle has
    // no rest. The throttle is asked too because other phases may share it.
    if (jetzt < frueheste_ || drossel_.rest(f_.ipv4, schluessel(), jetzt) != 0) {
        grund = "Beweis vor Ablauf der Wartezeit";
    } else {
        uint8_t host_beweis[32];
        pruefung = vx_zugang_pruefen(f_.handschlag_hash.data(), beweis, host_beweis);
        if (pruefung == 1) {
            drossel_.erfolg(f_.ipv4, schluessel());
            // Withdrawn before the result goes out, so the window does not stay open for a viewer
            // already decided by password.
            anfrage_zurueckziehen();
            bool gesendet = ergebnis_senden(ZUGANG_ANGENOMMEN, 0, host_beweis);
            krypto::loeschen(host_beweis, sizeof host_beweis);
            // The device is entered only if the viewer could be sent the host proof; a failed send
            // leaves it unlisted and not admitted.
            if (gesendet) {
                zulassung_eintragen("mit Passwort angenommen");
                ausgang_ = {true, true};
            }
            return Weiter::Ende;
        }
        krypto::loeschen(host_beweis, sizeof host_beweis);
        if (pruefung == 0) grund = "Passwort falsch";
    }

    const int n = versuche_ + 1;
    const char* zusatz = "";
    // Only an uncheckable proof (-1) from a viewer that cannot ask keeps allowing open. A wrong or
    // early proof (0) takes it away from both sorts of viewer, and -1 takes it from one that can
    // ask.
    const bool behaelt_zulassen = pruefung < 0 && !(f_.flags & draht::VORSTELLUNG_KANN_BITTEN);
    if (zulassen_moeglich_ && !behaelt_zulassen) {
        zusatz = nr_ != 0 ? ", in dieser Verbindung kein Zulassen mehr (Zulassen-Fenster geschlossen)"
                          : ", in dieser Verbindung kein Zulassen mehr";
        anfrage_zurueckziehen();
        zulassen_moeglich_ = false;
        fenster_zeit_.reset();
        // An answer that came with the request is gone with it: a yes now
        // would reach a viewer that has tried a password, which must take it
        // for a forged admission.
        entscheidung_.reset();
    }
    const char* zu_viele = n >= MAX_VERSUCHE ? ", zu viele Versuche - geschlossen" : "";
    uint32_t warten = 0;
    // No reason means the proof could not be checked. The throttle is then untouched and the
    // announced wait is 0, but the attempt still counts towards the limit.
    if (grund) {
        warten = drossel_.fehler(f_.ipv4, schluessel(), jetzt);
        frueheste_ = jetzt + warten;
        protokoll_gedrosselt(Drosselart::ZugangPasswortFalsch, adr(),
                             "Zugang: %s fuer %s (ID %s, %s), Fehlversuch %d in dieser Verbindung - Drossel %u s%s%s",
                             grund, name(), id_text_, adr(), n, sekunden_aufgerundet(warten), zusatz, zu_viele);
    } else {
        protokoll_gedrosselt(Drosselart::ZugangPasswortFalsch, adr(),
                             "Zugang: Beweis von %s (ID %s, %s) nicht pruefbar - kein lesbares Passwort, nur "
                             "Zulassen moeglich; keine Drossel, Versuch %d in dieser Verbindung%s%s",
                             name(), id_text_, adr(), n, zusatz, zu_viele);
    }
    bool gesendet = ergebnis_senden(n >= MAX_VERSUCHE ? ZUGANG_SCHLUSS : ZUGANG_FALSCH, warten);
    versuche_ = n;
    // With versuche_ at 3, n is 4: the viewer gets ZUGANG_FALSCH and the loop goes on. The next
    // failure makes n 5, sends ZUGANG_SCHLUSS and ends the phase, as does a failed send.
    return gesendet && n < MAX_VERSUCHE ? Weiter::Ja : Weiter::Ende;
}

// Runs when a wait ended without viewer data, be it by timeout or by the pipe. It files the
// request that is due, fetches an answer, and acts on that answer only if the socket is still
// quiet.
Phase::Weiter Phase::nichts_zu_lesen() {
    if (zulassen_moeglich_ && nr_ == 0 && fenster_zeit_ && uhr_() >= *fenster_zeit_) {
        protokoll_gedrosselt(Drosselart::ZulassenFenster, adr(),
                             "Zulassen-Fenster fuer %s (ID %s, %s): aelterer Client, nach %d s ohne Beweis", name(),
                             id_text_, adr(), static_cast<int>(FENSTER_NACH_MS / 1000));
        anfrage_stellen();
        // Without the reset the past time would keep setting the wait in fuehren to 0, and the
        // loop would spin.
        fenster_zeit_.reset();
    }
    if (!entscheidung_ && nr_ != 0) {
        // Only an answer of 1 admits; open or unknown keeps waiting.
        int stand = anfragen_.stand(nr_);
        if (stand == ANFRAGE_ERLAUBT) entscheidung_ = true;
        if (stand == ANFRAGE_ABGELEHNT) entscheidung_ = false;
    }
    if (!entscheidung_) return Weiter::Ja;
    // A message the viewer sent before the answer is handled first.
    if (kommt_etwas(0) || abbruch_) return Weiter::Ja;
    if (*entscheidung_) {
        // As with a password, sending comes first: a viewer that is gone is neither entered nor
        // admitted, even after a yes.
        if (ergebnis_senden(ZUGANG_ZUGELASSEN, 0)) {
            zulassung_eintragen("am Host zugelassen");
            ausgang_ = {true, false};
        } else {
            protokoll_zeile("Zugang: %s (ID %s, %s) am Host zugelassen, aber nicht mehr erreichbar", name(), id_text_,
                            adr());
        }
    } else {
        ergebnis_senden(ZUGANG_ABGELEHNT, 0);
        protokoll_zeile("Zugang: %s (ID %s, %s) am Host abgelehnt", name(), id_text_, adr());
    }
    return Weiter::Ende;
}

// Announces the terms, sets the deadlines from the same clock reading, then loops until a step
// ends the phase. It returns the outcome instead of closing the channel.
Zugangsausgang Phase::fuehren() {
    int64_t jetzt = uhr_();
    const uint32_t warten = drossel_.warten(f_.ipv4, schluessel(), jetzt);
    const uint32_t fehlversuche = drossel_.fehlversuche(f_.ipv4, schluessel(), jetzt);
    // A single recent failure known to the throttle for this address or key rules out the allow
    // window for the whole connection, not just until the wait is over.
    zulassen_moeglich_ = f_.ui_vorhanden && fehlversuche == 0;
    auf_bitte_ = zulassen_moeglich_ && (f_.flags & draht::VORSTELLUNG_KANN_BITTEN);

    uint8_t flags = ZUGANG_FLAG_PASSWORT;
    if (zulassen_moeglich_) flags |= ZUGANG_FLAG_ZULASSEN;
    if (auf_bitte_) flags |= ZUGANG_FLAG_AUF_BITTE;
    // 8 bytes of head and 8 of fixed fields come before the name.
    uint8_t noetig[16 + draht::NAME_MAX_BYTES];
    size_t n = vx_zugang_noetig_kodieren(noetig, sizeof noetig, flags, warten, f_.hostname.c_str());
    if (n == 0 || !senden(noetig, n, true)) return ausgang_;

    char modus[160];
    if (!f_.ui_vorhanden)
        std::snprintf(modus, sizeof modus, " - Passwort");
    else if (fehlversuche > 0)
        std::snprintf(modus, sizeof modus,
                      " - Passwort (kein Zulassen: %u falsche(s) Passwort(e) von dieser Adresse oder diesem Geraet in "
                      "den letzten 15 min)",
                      fehlversuche);
    else if (auf_bitte_)
        std::snprintf(modus, sizeof modus, " - Passwort oder Zulassen (das Fenster erst auf seine Bitte)");
    else
        std::snprintf(modus, sizeof modus, " - Passwort oder Zulassen (aelterer Client: das Fenster nach %d s ohne Beweis)",
                      static_cast<int>(FENSTER_NACH_MS / 1000));
    char drossel[32] = "";
    if (warten) std::snprintf(drossel, sizeof drossel, ", Drossel %u s", sekunden_aufgerundet(warten));
    protokoll_gedrosselt(Drosselart::ZugangNoetig, adr(), "Zugang noetig: %s (ID %s) von %s%s%s%s", name(), id_text_,
                         adr(),
                         f_.bekannt ? " - bekannt, kennt diesen Host aber nicht (Bit 0 in Nachricht 3), der Host weist "
                                      "sich aus"
                                    : "",
                         modus, drossel);

    // Counted from the reading taken before the message was sent, so a viewer that waits the
    // announced time after receiving it is not early by this clock.
    frueheste_ = jetzt + warten;
    frist_ = jetzt + PHASE_MS;
    if (zulassen_moeglich_ && !auf_bitte_) fenster_zeit_ = jetzt + FENSTER_NACH_MS;
    // Without a possible request there is nothing to wake for, and the poll then gets -1 for the
    // pipe.
    if (zulassen_moeglich_) weckrohr_.emplace();

    for (;;) {
        if (host_schliesst()) {
            geschlossen();
            break;
        }
        jetzt = uhr_();
        if (jetzt >= frist_) {
            frist_abgelaufen(false);
            break;
        }
        int64_t bis = frist_;
        if (fenster_zeit_ && *fenster_zeit_ < bis) bis = *fenster_zeit_;
        // Sleeps until the next deadline, at most poll_hoechstens_. With the default 60000 and a
        // start at 0, an older viewer's first wait is 10000; once its request is filed, the next
        // is 60000, then 50000 to the end at 120000. A kept answer makes the wait 0, so waiting
        // messages are worked off without delay.
        int64_t warte_ms = entscheidung_ ? 0 : std::clamp<int64_t>(bis - jetzt, 0, poll_hoechstens_);
        bool daten = kommt_etwas(static_cast<int>(warte_ms));
        if (abbruch_) break;
        Weiter w = daten ? nachricht_lesen() : nichts_zu_lesen();
        // abbruch_ is asked again because nichts_zu_lesen polls too and reports a failed poll as
        // "go on".
        if (w == Weiter::Ende || abbruch_) break;
    }
    return ausgang_;
}

}  // namespace

// Takes the slot first, then lists the socket, and undoes both in reverse order. A null channel
// returns "not admitted" before anything is reserved.
Zugangsausgang zugangsphase_fuehren(const Zugangsfakten& fakten, const ZugangsphaseVorgabe& vorgabe) {
    if (!fakten.kanal) return {};
    const int platz = vx_zugang_phase_beginnen(fakten.ipv4, fakten.schluessel.data());
    if (platz < 0) {
        uint8_t puffer[ZUGANG_ERGEBNIS_KURZ];
        size_t n = vx_zugang_ergebnis_kodieren(puffer, sizeof puffer, ZUGANG_SCHLUSS, KEIN_PLATZ_WARTEN_MS, nullptr);
        // This refusal is the first message on the channel, in place of ZUGANG_NOETIG, so it must
        // carry the label itself.
        vx_teil teile[2] = {{draht::KENNUNG_ZUGANG.data(), draht::KENNUNG_ZUGANG.size()}, {puffer, n}};
        vx_chan_send(fakten.kanal, teile, 2);
        char id[12];
        vx_zugang_id_text(vx_zugang_id(fakten.schluessel.data()), id);
        protokoll_gedrosselt(Drosselart::ZugangKeinPlatz, fakten.adresse.c_str(),
                             "Zugang: kein Platz fuer %s (ID %s, %s) - zu viele Zugangsphasen, geschlossen",
                             fakten.name.c_str(), id, fakten.adresse.c_str());
        return {};
    }
    Zugangsausgang ausgang;
    const int socket = fakten.kanal->socket;
    if (phase_eintragen(socket)) {
        {
            // The inner block destroys the phase, and with it withdraws an open request, before
            // the socket leaves the list and the slot is freed.
            Phase phase(fakten, vorgabe);
            ausgang = phase.fuehren();
        }
        phase_austragen(socket);
    } else {
        char id[12];
        vx_zugang_id_text(vx_zugang_id(fakten.schluessel.data()), id);
        schliessen_melden(fakten.name.c_str(), id, fakten.adresse.c_str());
    }
    // Reached by the quitting branch as well, since the slot was reserved before the quit was
    // noticed.
    vx_zugang_phase_ende(platz);
    return ausgang;
}

// Sets the flag and wakes the listed sockets under one lock. It only shuts the reading side and
// does not wait for the phases; each thread leaves its loop and closes its own socket.
void zugangsphasen_schliessen() {
    Laufende& l = laufende();
    std::lock_guard lock(l.sperre);
    l.geschlossen = true;
    for (int socket : l.sockets) ::shutdown(socket, SHUT_RD);
}

}  // namespace vx::host
