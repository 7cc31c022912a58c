/*
 * Sends copied files to the host, one sending at a time. sendung_vormerken either holds a list
 * until the host's capabilities are known or stops the running sending and starts a detached
 * thread with sendung_ausfuehren, which sends offer, chunks and end record and then waits for the
 * final acknowledgement. quittung_lesen feeds the host's answers into the shared Sendezustand,
 * whose condition variable wakes the thread for window room, a stop or the end. Where both locks
 * are needed, the session state's lock is taken before that of the sending.
 */
#include "src/dateien/senden.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "plattform/prozess.h"
#include "plattform/utf8.h"
#include "src/dateien/ablageordner.h"
#include "src/dateien/dateistand.h"
#include "src/dateien/sendeliste.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/eingabeschreiber.h"

namespace vx {

using dateien::Dateistand;

namespace {

using Uhr = std::chrono::steady_clock;
// Serves twice: as the time a list may wait for the capabilities, and as the time in which a new
// sending puts up with a missing input channel.
constexpr auto WARTEZEIT_FAEHIGKEITEN = std::chrono::seconds(5);

std::atomic<uint32_t> g_kennungen{0};

// Only Gesendet lets the sending go on; each other value ends it and later selects the report and
// the reason in the end record.
enum class Schritt { Gesendet, Gestoppt, Aufgegeben, Zeitablauf, Endquittung };

// Repeats one message until the way takes it or gives up. Stop, final acknowledgement and deadline
// are checked before each try, and the lock is released before `weg` is called, so
// acknowledgements can come in meanwhile.
Schritt nachricht_senden(Sendezustand& s, const Sendeweg& weg, const Dateigrenzen& g, uint8_t art, ByteSpan nutzlast) {
    for (;;) {
        {
            std::lock_guard lock(s.sperre);
            if (s.stop) return Schritt::Gestoppt;
            if (s.schluss) return Schritt::Endquittung;
            // The deadline hangs on the last acknowledgement, not on this message. Without one,
            // now + frist is always ahead, so the caller must set letzte_quittung before the first
            // message.
            if (Uhr::now() >= s.letzte_quittung.value_or(Uhr::now()) + g.frist) return Schritt::Zeitablauf;
        }
        const int a = weg(art, nutzlast);
        if (a == 0) return Schritt::Gesendet;
        if (a == 2) return Schritt::Aufgegeben;
        std::this_thread::sleep_for(g.wiederholpause);
    }
}

// Ignores `stop` on purpose, since it also has to tell the host about a stopped sending. Retries
// end after `nachlauf`, 1 s by default, so the thread cannot hang here.
void ende_senden(uint32_t kennung, const Sendeweg& weg, const Dateigrenzen& g, uint8_t grund) {
    const auto e = draht::ende_kodieren(kennung, grund);
    const auto bis = Uhr::now() + g.nachlauf;
    while (weg(draht::DATEI_ENDE, e) == 1 && Uhr::now() < bis) std::this_thread::sleep_for(g.wiederholpause);
}

// Room in the window, or the outcome that ends the sending.
std::variant<uint64_t, Schritt> raum_abwarten(Sendezustand& s, const Dateigrenzen& g, uint64_t fenster) {
    std::unique_lock lock(s.sperre);
    for (;;) {
        if (s.stop) return Schritt::Gestoppt;
        if (s.schluss) return Schritt::Endquittung;
        // Cannot go below zero, because quittung_lesen caps `quittiert` at `gesendet`. With a
        // window of 1000, 900 sent and 300 acknowledged, 600 are open and 400 are free.
        const uint64_t offen = s.gesendet - s.quittiert;
        if (offen < fenster) return fenster - offen;
        const auto frist = s.letzte_quittung.value_or(Uhr::now()) + g.frist;
        if (Uhr::now() >= frist) return Schritt::Zeitablauf;
        // Wakes on each notify or at the deadline; the loop then judges everything again, so a
        // spurious wakeup does no harm.
        s.cv.wait_until(lock, frist);
    }
}

// A read error is kept apart from the step: `schritt` still says Gesendet then, so both must be
// looked at.
struct Ausgang {
    Schritt schritt = Schritt::Gesendet;
    std::optional<std::string> lesefehler;
};

// Must run on each way out of the thread: a successor waits for `fertig`, and
// dateien_kanal_verloren takes a sending without it as still running. It locks by itself, so the
// caller must not hold the lock.
void sendefaden_stoppen(Sendezustand& s) {
    {
        std::lock_guard lock(s.sperre);
        s.fertig = true;
    }
    s.cv.notify_all();
}

}  // namespace

// 0 is skipped as an id. With the counter at 4294967295 the sum wraps to 0, and the next draw
// gives 1.
uint32_t uebertragung_kennung_ziehen() {
    uint32_t k = g_kennungen.fetch_add(1) + 1;
    while (k == 0) k = g_kennungen.fetch_add(1) + 1;
    return k;
}

// Only asks the thread to stop and does not wait for it. The thread holds its own share of the
// Sendezustand, so the state outlives this handle.
Dateisendung::~Dateisendung() {
    {
        std::lock_guard lock(zustand->sperre);
        zustand->stop = true;
    }
    zustand->cv.notify_all();
}

void quittung_lesen(Sendezustand& s, ByteSpan n) {
    auto q = draht::quittung_lesen(n);
    if (!q) return;
    {
        std::lock_guard lock(s.sperre);
        // Answers to an earlier sending carry another id and are dropped. After the first final
        // acknowledgement nothing changes the outcome any more.
        if (q->kennung != s.kennung || s.fertig || s.schluss) return;
        if (q->zustand != 0) {
            s.schluss = *q;
        } else {
            // A host cannot acknowledge more than was sent: with 500 sent, a reported 800 counts
            // as 500.
            const uint64_t e = std::min(q->empfangen, s.gesendet);
            // The first progress answer counts even with 0 bytes, since it shows that the host
            // took the offer. After that only a higher number renews the deadline, so a host
            // repeating the same number still runs into the timeout.
            if (!s.einmal_quittiert || e > s.quittiert) {
                s.quittiert = std::max(s.quittiert, e);
                s.einmal_quittiert = true;
                s.letzte_quittung = Uhr::now();
            }
        }
    }
    s.cv.notify_all();
}

// Runs a sending from the path list to the final report. The steps before the offer can leave
// early without telling the host; after the offer all outcomes meet in `aus` and are sorted out at
// the end.
void sendung_ausfuehren(Sendeauftrag_Dateien a) {
    ::pthread_setname_np(::pthread_self(), "vx-dateien-send");
    // Below the picture path: a transfer must not take the processor from
    // the pictures of the session.
    if (const int fehler = faden_nachrang_geben())
        protokoll_schreiben(0, "Dateien: Sender ohne Nachrang (setpriority: " + std::to_string(fehler) + ")");
    Sendezustand& s = *a.zustand;
    if (a.vorige) {
        std::unique_lock lock(a.vorige->sperre);
        // Lets the previous sending get its end record out before the new offer. The wait covers
        // its `nachlauf` plus a margin, 1000 + 500 ms by default, and then the new sending goes on
        // in any case.
        a.vorige->cv.wait_for(lock, a.grenzen.nachlauf + std::chrono::milliseconds(500), [&] { return a.vorige->fertig; });
        a.vorige->stop = true;
    }
    a.vorige.reset();
    auto fertig = [&] { sendefaden_stoppen(s); };
    bool schon_gestoppt = false;
    {
        std::lock_guard lock(s.sperre);
        schon_gestoppt = s.stop;
    }
    // Said ended without the lock: ending takes it again.
    if (schon_gestoppt) return fertig();
    // sendung_vormerken checks against the folder of the session; this check takes the folder
    // named by the limits, which may be another one.
    if (a.grenzen.ablage && pfad_in_ablage(a.pfade, a.grenzen.ablage())) {
        protokoll_schreiben(0, "Dateien: nicht gesendet, sie stammen aus einem Empfang");
        return fertig();
    }
    Dateiliste l;
    l.max_eintraege = a.grenzen.max_eintraege;
    l.max_gesamt = a.grenzen.max_gesamt;
    l.max_angebot = a.grenzen.max_angebot;
    dateiliste_aus_pfaden(l, a.pfade);
    for (const std::string& z : l.uebersprungen) protokoll_schreiben(0, z);
    uint32_t kennung = 0;
    {
        std::lock_guard lock(s.sperre);
        kennung = s.kennung;
    }
    uint32_t dateien = 0, oberste = 0;
    for (const auto& e : l.eintraege) {
        dateien += e.ordner ? 0 : 1;
        // A path without a slash is a top-level entry: "a", "a/b" and "c" give 2.
        oberste += e.pfad.find('/') == std::string::npos ? 1 : 0;
    }
    Dateizahlen zahlen{0, l.gesamt, kennung, uint32_t(l.eintraege.size()), dateien, oberste, 0};
    // Comes before the test for an empty list and before any message, so an oversized list needs
    // no end record to the host.
    if (l.fehler) {
        Dateibericht b{"Dateien: nicht gesendet, zu gross (" + *l.fehler + ")", Dateiphase::ZuGross, std::nullopt, zahlen};
        dateistand_setzen(a.melder, b);
        return fertig();
    }
    if (l.eintraege.empty()) {
        protokoll_schreiben(0, "Dateien: nichts zu senden");
        return fertig();
    }
    std::vector<draht::Angebotseintrag> eintraege;
    for (const auto& e : l.eintraege) eintraege.push_back({uint8_t(e.ordner ? 1 : 0), e.groesse, e.pfad});
    const Bytes angebot = draht::angebot_kodieren(kennung, eintraege).value_or(Bytes{});
    {
        std::lock_guard lock(s.sperre);
        // Starts the clock for the offer itself; nachricht_senden would otherwise have no
        // deadline.
        s.letzte_quittung = Uhr::now();
    }
    Ausgang aus;
    bool angebot_raus = false;
    // A peer's "done" counts only once the end record went out: earlier it
    // is the other side's state, not a finished sending.
    bool ende_raus = false;
    auto start = Uhr::now();
    aus.schritt = nachricht_senden(s, a.weg, a.grenzen, draht::DATEI_ANGEBOT, angebot);
    if (aus.schritt == Schritt::Gesendet) {
        angebot_raus = true;
        {
            std::lock_guard lock(s.sperre);
            // Starts the clock again, so time spent on getting the offer out does not count
            // against the host.
            s.letzte_quittung = Uhr::now();
        }
        start = Uhr::now();
        dateistand_setzen(a.melder, {"Dateien: sende " + std::to_string(l.eintraege.size()) + " Eintraege, " +
                                         mb_komma(l.gesamt) + " MB",
                                     Dateiphase::Laeuft, std::nullopt, zahlen});
        Bytes nachricht(draht::STUECK_MAX);
        auto bericht_zeit = Uhr::now();
        for (size_t i = 0; i < l.eintraege.size() && aus.schritt == Schritt::Gesendet && !aus.lesefehler; ++i) {
            const Listeneintrag& e = l.eintraege[i];
            // Folders and empty files are complete with their entry in the offer and get no chunk.
            if (e.ordner || e.groesse == 0) continue;
            // The identity noted while listing goes along, so the opening can be checked against
            // the file that was offered.
            auto o = datei_pruefend_oeffnen(l.quellen[i], l.kennungen[i]);
            if (auto* f = std::get_if<std::string>(&o)) {
                aus.lesefehler = protokollname(l.quellen[i]) + ": " + *f;
                break;
            }
            // The breaks in the chunk loop below leave only that loop, so the descriptor still
            // reaches its close.
            const int fd = std::get<int>(o);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (uint64_t versatz = 0; versatz < e.groesse;) {
                // The window is asked for anew before each chunk, as it can change during a
                // sending. At least 1, because with 0 there would never be room and the sending
                // would run into its deadline.
                auto raum = raum_abwarten(s, a.grenzen, std::max<uint64_t>(1, a.fenster()));
                if (auto* x = std::get_if<Schritt>(&raum)) {
                    aus.schritt = *x;
                    break;
                }
                // The smallest of the rest of the file, the free window and the chunk limit: with
                // 100 bytes left and room for 40, 40 go out and the next pass starts 40 further
                // on.
                const size_t n = size_t(std::min<uint64_t>({e.groesse - versatz, std::get<uint64_t>(raum), draht::STUECK_DATEN_MAX}));
                size_t gelesen = 0;
                while (gelesen < n) {
                    // Reads behind the space kept for the header, so header and data go out as one
                    // piece. A short read continues at the offset reached.
                    const ssize_t r = ::pread(fd, nachricht.data() + draht::STUECK_KOPF + gelesen, n - gelesen, off_t(versatz + gelesen));
                    if (r < 0 && errno == EINTR) continue;
                    // 0 means the file has shrunk since it was listed; the announced size can no
                    // longer be met. Bytes added to a file since then are not read, as the loop
                    // ends at the announced size.
                    if (r <= 0) {
                        const std::string grund = r == 0 ? std::string("kuerzer als angekuendigt") : std::strerror(errno);
                        aus.lesefehler = protokollname(l.quellen[i]) + ": " + grund;
                        break;
                    }
                    gelesen += size_t(r);
                }
                if (aus.lesefehler) break;
                draht::stueckkopf_schreiben(nachricht.data(), kennung, uint32_t(i), versatz);
                {
                    std::lock_guard lock(s.sperre);
                    // Counted before the sending, because the acknowledgement can arrive before
                    // nachricht_senden returns and would then be capped at the old, smaller sum.
                    s.gesendet += n;
                }
                aus.schritt = nachricht_senden(s, a.weg, a.grenzen, draht::DATEI_STUECK,
                                               ByteSpan(nachricht.data(), draht::STUECK_KOPF + n));
                if (aus.schritt != Schritt::Gesendet) break;
                versatz += n;
                if (Uhr::now() - bericht_zeit >= DATEIBERICHT_ABSTAND) {
                    Dateizahlen z = zahlen;
                    {
                        std::lock_guard lock(s.sperre);
                        // Progress shows what the host has acknowledged, not what has been handed
                        // to the channel.
                        z.erledigt = std::min(s.quittiert, l.gesamt);
                    }
                    bericht_zeit = Uhr::now();
                    // Never report while holding the sending's lock: the session state comes first.
                    dateistand_setzen(a.melder, {std::nullopt, Dateiphase::Laeuft, std::nullopt, z});
                }
            }
            ::close(fd);
        }
        if (aus.schritt == Schritt::Gesendet && !aus.lesefehler) {
            aus.schritt = nachricht_senden(s, a.weg, a.grenzen, draht::DATEI_ENDE, draht::ende_kodieren(kennung, 0));
            if (aus.schritt == Schritt::Gesendet) {
                ende_raus = true;
                std::unique_lock lock(s.sperre);
                for (;;) {
                    // A final answer that is already there wins over a stop here, unlike in
                    // nachricht_senden, because everything has been sent by now.
                    if (s.schluss) {
                        aus.schritt = Schritt::Endquittung;
                        break;
                    }
                    if (s.stop) {
                        aus.schritt = Schritt::Gestoppt;
                        break;
                    }
                    const auto frist = s.letzte_quittung.value_or(Uhr::now()) + a.grenzen.frist;
                    if (Uhr::now() >= frist) {
                        aus.schritt = Schritt::Zeitablauf;
                        break;
                    }
                    s.cv.wait_until(lock, frist);
                }
            }
        }
    }
    uint64_t quittiert = 0;
    uint8_t schluss = 0;
    bool einmal = false;
    {
        std::lock_guard lock(s.sperre);
        quittiert = s.quittiert;
        einmal = s.einmal_quittiert;
        if (s.schluss) schluss = s.schluss->zustand;
    }
    zahlen.erledigt = std::min(quittiert, l.gesamt);
    // Success needs the host's 1 after our end record. The same 1 before it falls through to the
    // last branch below and is reported as a broken-off sending.
    if (aus.schritt == Schritt::Endquittung && schluss == 1 && ende_raus && !aus.lesefehler) {
        zahlen.erledigt = l.gesamt;
        const double sek = std::chrono::duration<double>(Uhr::now() - start).count();
        dateistand_setzen(a.melder, {"Dateien: gesendet und quittiert (" + mb_komma(l.gesamt) + " MB in " + sekunden_komma(sek) + " s)",
                                     Dateiphase::Fertig, std::nullopt, zahlen});
        return fertig();
    }
    Dateibericht b;
    b.zahlen = zahlen;
    b.phase = Dateiphase::Problem;
    std::optional<uint8_t> grund;
    // Tested first, because `schritt` is still Gesendet after a read error. `grund` stays empty
    // when the way has given up or the host has ended the transfer itself; no end record is sent
    // then.
    if (aus.lesefehler) {
        b.stand = Dateistand{Dateistand::Art::Lesefehler, *aus.lesefehler};
        grund = 2;
    } else if (aus.schritt == Schritt::Gestoppt) {
        b.stand = Dateistand{Dateistand::Art::HierAbgebrochen};
        grund = 1;
    } else if (aus.schritt == Schritt::Aufgegeben) {
        b.stand = Dateistand{Dateistand::Art::VerbindungWeg};
    } else if (aus.schritt == Schritt::Zeitablauf) {
        b.stand = Dateistand{Dateistand::Art::Zeitueberschreitung};
        grund = 3;
    } else if (schluss == 2) {
        b.phase = Dateiphase::ZuGross;
    } else {
        Dateistand st{Dateistand::Art::GegenseiteZustand};
        st.zustand = schluss;
        b.stand = st;
    }
    // Without an offer the host knows nothing of this id. The record goes out before `fertig`, so
    // a waiting successor normally sends its offer after it.
    if (grund && angebot_raus) ende_senden(kennung, a.weg, a.grenzen, *grund);
    // Must stay the first case: `stand` is not set for ZuGross, and the last case dereferences it.
    if (b.phase == Dateiphase::ZuGross) {
        b.zeile = "Dateien: abgelehnt (Gegenseite: zu gross oder zu viele Eintraege)";
    } else if ((schluss == 3 || schluss == 4) && !einmal && b.stand && b.stand->art == Dateistand::Art::GegenseiteZustand) {
        b.zeile = "Dateien: abgelehnt (Gegenseite: " + quittungszustand_text(schluss) + ")";
    } else {
        b.zeile = "Dateien: abgebrochen (" + dateistand_text(*b.stand) + ")";
    }
    dateistand_setzen(a.melder, b);
    fertig();
}

// Returns the way the thread sends by. The time limit starts here, not at the first message, so
// waiting for a previous sending uses it up.
Sendeweg dateiweg_senden(std::shared_ptr<Eingabekanal> kanal, Kanalbindung bindung,
                         std::shared_ptr<std::atomic<uint64_t>> zelle) {
    const auto frist = Uhr::now() + WARTEZEIT_FAEHIGKEITEN;
    return [kanal = std::move(kanal), bindung, zelle = std::move(zelle), frist](uint8_t art, ByteSpan n) -> int {
        std::lock_guard lock(kanal->sperre);
        // While unbound and within the limit, a missing channel may still come, so the answer is 1
        // for another try; later it is 2.
        const bool frueh = zelle->load() == 0 && Uhr::now() < frist;
        // An end record with a byte other than 0 at index 4 reports a break-off. It may be retried
        // after the channel has failed and may go over a new connection.
        const bool abbruchende = art == draht::DATEI_ENDE && n.size() > 4 && n[4] != 0;
        if (!kanal->kanalbindung) return frueh ? 1 : 2;
        if (*kanal->kanalbindung != bindung) return 2;
        eingabekanal_pflegen(*kanal);
        if (!eingabekanal_laeuft(*kanal)) return frueh || abbruchende ? 1 : 2;
        const uint64_t nummer = kanal->kanalnummer;
        // Once bound, the sending stays with its connection: chunks on a new one would continue an
        // offer that was made on the old one.
        if (zelle->load() != 0 && zelle->load() != nummer && !abbruchende) return 2;
        const uint8_t a = eingabe_gross_senden(*kanal, art, n);
        if (a == 0) zelle->store(nummer);
        return a;
    };
}

// Decides under the session lock between holding the list, starting a sending and noting that the
// host takes no files. Log lines are written after the lock is released.
void sendung_vormerken(const std::vector<std::string>& pfade, const std::shared_ptr<Sitzungsstand>& stand,
                       const std::shared_ptr<Eingabekanal>& kanal, const Dateigrenzen& grenzen) {
    std::string ablage;
    {
        std::lock_guard lock(stand->sperre);
        ablage = stand->empfangsvorgabe ? stand->empfangsvorgabe->ordner : std::string{};
    }
    if (ablage.empty()) ablage = ablage_pfad();
    if (pfad_in_ablage(pfade, ablage)) {
        protokoll_schreiben(0, "Dateien: nicht gesendet, sie stammen aus einem Empfang");
        return;
    }
    std::shared_ptr<Dateisendung> alt;
    std::optional<std::string> zeile;
    {
        std::lock_guard lock(stand->sperre);
        // A new list replaces one that is still held, so at most one waits.
        stand->sendevormerkung.reset();
        if (stand->verbunden && !stand->faehigkeiten_bekannt) {
            const auto seit = Uhr::now() - stand->sitzungsbeginn;
            if (stand->sitzungsbeginn != Uhr::time_point{} && seit < WARTEZEIT_FAEHIGKEITEN) {
                // The wait counts from now, not from the start of the session: 3 s into a session
                // the list is held for another 5 s, not 2. A running sending is left alone in this
                // case.
                stand->sendevormerkung = Sendevormerkung{pfade, Uhr::now() + WARTEZEIT_FAEHIGKEITEN, stand->sitzungsnummer};
                zeile = "Dateien: " + std::to_string(pfade.size()) +
                        " Eintraege vorgemerkt - die Faehigkeiten des Hosts stehen noch aus (hoechstens 5 s)";
            }
        }
        if (!zeile) {
            // Moved out, so the running sending is ended by `alt` after the session lock is
            // released, even when the host cannot take the new list.
            alt = std::move(stand->dateisendung);
            if (stand->verbunden && stand->faehigkeiten.dateien && stand->kanalbindung) {
                auto neu = std::make_shared<Dateisendung>();
                neu->zustand->kennung = uebertragung_kennung_ziehen();
                std::shared_ptr<Sendezustand> vorige = alt ? alt->zustand : nullptr;
                Sendeauftrag_Dateien a;
                a.pfade = pfade;
                a.grenzen = grenzen;
                a.zustand = neu->zustand;
                a.melder = Melder{stand, stand->sitzungsnummer};
                a.weg = dateiweg_senden(kanal, *stand->kanalbindung, neu->zelle);
                a.vorige = vorige;
                std::weak_ptr<Sitzungsstand> schwach = stand;
                auto zuletzt = std::make_shared<std::atomic<uint64_t>>(
                    stand->hostwerte_bekannt && stand->hostwerte.spielmodus == 1 ? draht::SENDEFENSTER_SPIEL : draht::SENDEFENSTER);
                // Runs on the sending thread, so it only tries the session lock and falls back on
                // the last known window when the lock is busy. The weak pointer keeps this
                // function from holding the session state alive.
                a.fenster = [schwach, zuletzt] {
                    if (auto s = schwach.lock()) {
                        std::unique_lock lock(s->sperre, std::try_to_lock);
                        if (lock.owns_lock())
                            zuletzt->store(s->hostwerte_bekannt && s->hostwerte.spielmodus == 1 ? draht::SENDEFENSTER_SPIEL
                                                                                                : draht::SENDEFENSTER);
                    }
                    return zuletzt->load();
                };
                if (vorige) {
                    std::lock_guard l2(vorige->sperre);
                    // Stopped before the new thread starts, which then waits for the old one to
                    // finish.
                    vorige->stop = true;
                    vorige->cv.notify_all();
                }
                try {
                    std::thread(sendung_ausfuehren, std::move(a)).detach();
                } catch (const std::system_error&) {
                    // No thread will run to set this, and a successor would wait in vain. The
                    // state is not yet reachable through the session, so no lock is needed.
                    neu->zustand->fertig = true;
                }
                stand->dateisendung = std::move(neu);
            } else if (stand->verbunden && !stand->hinweis_ohne_dateien) {
                // The flag limits the hint to one, however often files are copied while it is set.
                stand->hinweis_ohne_dateien = true;
                dateistand_aktualisieren(stand->dateislots, {std::nullopt, Dateiphase::HostOhneDateien, std::nullopt, {}});
                zeile = "Dateien: Host kann keine Dateien empfangen (aelterer Host)";
            }
        }
    }
    alt.reset();
    if (zeile) protokoll_schreiben(0, *zeile);
}

// Works in three steps, each with its own locks: note the sending and its connection, look at the
// channel, then drop the handle.
void dateien_kanal_verloren(Sitzungsstand& stand, Eingabekanal& kanal) {
    uint64_t nummer = 0;
    uint32_t kennung = 0;
    {
        std::lock_guard lock(stand.sperre);
        if (!stand.dateisendung) return;
        nummer = stand.dateisendung->zelle->load();
        std::lock_guard l2(stand.dateisendung->zustand->sperre);
        // Number 0 means that nothing has been sent yet; dateiweg_senden deals with a missing
        // channel by itself then.
        if (stand.dateisendung->zustand->fertig || nummer == 0) return;
        kennung = stand.dateisendung->zustand->kennung;
    }
    {
        // The sender holds this lock during a send, and the receive loop must not wait for that;
        // the next pass looks again.
        std::unique_lock lock(kanal.sperre, std::try_to_lock);
        if (!lock.owns_lock()) return;
        if (eingabekanal_laeuft(kanal) && kanal.kanalnummer == nummer) return;
    }
    std::shared_ptr<Dateisendung> weg;
    {
        std::lock_guard lock(stand.sperre);
        // The session lock was free in between, so a new sending may have taken the place; the id
        // makes sure that only the one examined is dropped.
        if (!stand.dateisendung || stand.dateisendung->zustand->kennung != kennung) return;
        // `weg` lives until the function returns, so its destructor stops the thread after the
        // session lock is released.
        weg = std::move(stand.dateisendung);
    }
    protokoll_schreiben(0, "Dateien: Eingabekanal " + std::to_string(nummer) + " verloren - Sendung " +
                               std::to_string(kennung) + " abgebrochen");
}

}  // namespace vx
