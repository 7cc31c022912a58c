/*
 * Receives files from the peer on a thread of its own and hands the finished entries to the
 * clipboard. The receive loop only queues messages; dateien_empfangsfaden takes them out, writes
 * pieces to disk, acknowledges progress and ends the run on completion, error, stall or stop. Both
 * sides meet in Dateiempfang, guarded by its sperre, while Empfaenger belongs to the thread alone.
 * Pieces must arrive in entry and offset order without gaps.
 */
#include "src/dateien/empfangen.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "plattform/prozess.h"
#include "src/dateien/ablageordner.h"
#include "src/dateien/dateistand.h"
#include "src/dateien/empfaenger.h"
#include "src/dateien/zwischenablage.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/eingabeschreiber.h"

namespace vx {

using dateien::Dateistand;

namespace {

constexpr uint64_t QUITTUNG_AB = 65536;

// Counts the data bytes behind the 16 bytes of id, index and offset: a payload of 1016 costs 1000.
// Anything up to 17 costs 1, so even malformed short pieces use up the backlog limit.
uint64_t stueckkosten(size_t n) { return n > 17 ? n - 16 : 1; }

// Puts an abort raised on the queueing side into the same queue, with the message text as payload.
// The thread passes that text to fehlerhaft.
Dateinachricht lokaler_abbruch(std::string_view text) {
    const ByteSpan b = als_bytes(text);
    return {0, Bytes(b.begin(), b.end())};
}

Zeit jetzt() { return std::chrono::steady_clock::now(); }

// Ends the run with a receipt, deletes its files and reports the failure. The run is moved out of
// e first, so references into e.lauf are dead afterwards and callers must return at once.
void abschliessen(Empfaenger& e, uint8_t zustand, Dateistand stand) {
    if (!e.lauf) return;
    Empfangslauf lauf = std::move(*e.lauf);
    e.lauf.reset();
    quittung_schicken(e, lauf.kennung, zustand, lauf.empfangen);
    auto zusatz = uebertragung_loeschen(lauf);
    lauf.zahlen.erledigt = lauf.empfangen;
    empfang_melden(e.melder, stand, lauf.zahlen, zusatz);
}

void fehlerhaft(Empfaenger& e, std::string text) {
    abschliessen(e, uint8_t(draht::Quittungszustand::Ungueltig), {Dateistand::Art::Fehlerhaft, std::move(text)});
}

void stueck_nehmen(Empfaenger& e, ByteSpan n) {
    // Without four bytes there is no id to compare. Pieces of another transfer are ignored rather
    // than treated as errors, so leftovers of an earlier one cannot end the current run; the
    // length is judged only once the id matches.
    if (n.size() < 4 || !e.lauf) return;
    ByteLeser l(n);
    uint32_t id = 0, index = 0;
    uint64_t versatz = 0;
    l.u32le(id);
    Empfangslauf& r = *e.lauf;
    if (id != r.kennung) return;
    if (n.size() < 17 || n.size() > draht::STUECK_MAX) return fehlerhaft(e, "Stueck mit ungueltiger Laenge");
    l.u32le(index);
    l.u64le(versatz);
    const ByteSpan daten = l.rest_bytes();
    if (index >= r.eintraege.size()) return fehlerhaft(e, "Stueck fuer Eintrag " + std::to_string(index) + ", den es nicht gibt");
    const Empfangseintrag& ein = r.eintraege[index];
    if (ein.ordner) return fehlerhaft(e, "Stueck fuer den Ordner " + std::to_string(index));
    if (index != r.index)
        return fehlerhaft(e, "Stueck ausser der Reihe (Eintrag " + std::to_string(index) + ", erwartet " +
                                 std::to_string(r.index) + ")");
    if (versatz != r.versatz)
        return fehlerhaft(e, "Stueck an Versatz " + std::to_string(versatz) + ", erwartet " + std::to_string(r.versatz));
    // The offset already equals the bytes written to this entry. With a size of 100 and 90 bytes
    // written, 10 more fill the entry exactly and 11 are refused.
    if (versatz + daten.size() > ein.groesse)
        return fehlerhaft(e, "Stueck ueber die Groesse von Eintrag " + std::to_string(index) + " hinaus");
    auto schreibfehler = [&](const std::string& text) {
        abschliessen(e, uint8_t(draht::Quittungszustand::Schreibfehler),
                     {Dateistand::Art::Schreibfehler, ein.ziel + ": " + text});
    };
    // The file is opened with the entry's first piece and stays open until the entry is full.
    // Without O_CREAT it must already exist; O_NOFOLLOW refuses a symbolic link as the last path
    // component, and fstat refuses whatever is not a regular file.
    if (r.fd < 0) {
        const int fd = ::open(ein.ziel.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return schreibfehler(std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return schreibfehler("keine gewoehnliche Datei");
        }
        r.fd = fd;
    }
    // pwrite may take only part of the data, so the rest is written at the advanced offset. A
    // result of 0 leaves no useful errno and would loop forever, hence EIO.
    for (size_t fertig = 0; fertig < daten.size();) {
        const ssize_t w = ::pwrite(r.fd, daten.data() + fertig, daten.size() - fertig, off_t(versatz + fertig));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return schreibfehler(std::strerror(w == 0 ? EIO : errno));
        fertig += size_t(w);
    }
    r.versatz += daten.size();
    r.empfangen += daten.size();
    r.fortschritt = jetzt();
    if (r.versatz == ein.groesse) {
        ::close(r.fd);
        r.fd = -1;
        // A piece carries at least one data byte, so folders and empty files never get one and are
        // skipped. With the entries 5 bytes, folder, 0 bytes, 8 bytes, index goes from 0 to 3.
        // Past the last entry it equals the number of entries, which ende_nehmen takes as
        // complete.
        size_t i = r.index + 1;
        while (i < r.eintraege.size() && (r.eintraege[i].ordner || r.eintraege[i].groesse == 0)) ++i;
        r.index = i;
        r.versatz = 0;
    }
    // Before the first receipt all received bytes count as open. From 65536 open bytes on, a
    // receipt goes out even while more messages are queued, unless a failed attempt set takt to a
    // later time.
    const uint64_t offen = r.empfangen - e.quittiert.value_or(0);
    if (offen >= QUITTUNG_AB && (!e.takt || jetzt() >= *e.takt)) fortschritt_quittieren(e);
    // fortschritt_quittieren may have ended the run, so e.lauf is tested again and r must not be
    // used from here on.
    if (e.lauf && jetzt() - e.lauf->bericht >= DATEIBERICHT_ABSTAND) {
        Dateibericht b;
        b.phase = Dateiphase::Laeuft;
        b.zahlen = e.lauf->zahlen;
        b.zahlen.erledigt = e.lauf->empfangen;
        dateistand_setzen(e.melder, b);
        e.lauf->bericht = jetzt();
    }
}

void ende_nehmen(Empfaenger& e, ByteSpan n) {
    if (n.size() < 4 || !e.lauf) return;
    ByteLeser l(n);
    uint32_t id = 0;
    l.u32le(id);
    if (id != e.lauf->kennung) return;
    // Exactly four bytes name the transfer but lack the reason that is read from n[4] below.
    if (n.size() == 4) return fehlerhaft(e, "Ende zu kurz");
    Empfangslauf lauf = std::move(*e.lauf);
    e.lauf.reset();
    lauf.zahlen.erledigt = lauf.empfangen;
    const uint8_t grund = n[4];
    // The peer gave up by itself, so it gets no receipt; only the local files are removed.
    if (grund != 0) {
        auto zusatz = uebertragung_loeschen(lauf);
        Dateistand s{Dateistand::Art::GegenseiteEnde};
        s.grund = grund;
        return empfang_melden(e.melder, s, lauf.zahlen, zusatz);
    }
    if (lauf.index < lauf.eintraege.size()) {
        quittung_schicken(e, lauf.kennung, uint8_t(draht::Quittungszustand::Ungueltig), lauf.empfangen);
        auto zusatz = uebertragung_loeschen(lauf);
        return empfang_melden(e.melder, {Dateistand::Art::Fehlerhaft, "Ende vor dem letzten Stueck"}, lauf.zahlen, zusatz);
    }
    if (lauf.fd >= 0) ::close(lauf.fd);
    lauf.fd = -1;
    ::unlink(lauf.marke.c_str());
    // Only top-level entries go to the clipboard: of "a", "a/b" and "c" these are "a" and "c",
    // since the folder "a" already brings "a/b" with it.
    std::vector<std::string> oben;
    for (const Empfangseintrag& x : lauf.eintraege)
        if (x.name.find('/') == std::string::npos) oben.push_back(x.ziel);
    // The peer hears Fertig only after the clipboard has accepted the paths; otherwise the
    // received files are deleted again.
    if (!e.ziel || !e.ziel(oben)) {
        quittung_schicken(e, lauf.kennung, uint8_t(draht::Quittungszustand::Schreibfehler), lauf.empfangen);
        auto zusatz = uebertragung_loeschen(lauf);
        return empfang_melden(e.melder, {Dateistand::Art::AblageNichtGesetzt}, lauf.zahlen, zusatz);
    }
    quittung_schicken(e, lauf.kennung, uint8_t(draht::Quittungszustand::Fertig), lauf.empfangen);
    // Last path component of the folder. Without a slash, rfind yields npos, npos + 1 wraps to 0
    // and the whole string is kept.
    const std::string name = lauf.ordner.substr(lauf.ordner.rfind('/') + 1);
    alte_uebertragungen_loeschen(e.ablage, 3, false, jetzt_ms_1970(), name);
    Dateibericht b;
    b.phase = Dateiphase::Fertig;
    b.zahlen = lauf.zahlen;
    b.zeile = "Dateien: empfangen " + std::to_string(lauf.eintraege.size()) + " Eintraege, " + mb_komma(lauf.empfangen) +
              " MB - in die Ablage gelegt";
    dateistand_setzen(e.melder, b);
}

// What the thread decided to do while it held the queue lock; it is carried out after the lock is
// released.
enum class Ereignis { Stop, Eintrag, Quittung, Wieder, Aufgeben, Schlafen, Stockt };

void empfangsfaden_stoppen(Dateiempfang& h) {
    {
        std::lock_guard lock(h.sperre);
        h.geschlossen = true;
    }
    h.wecker.notify_all();
}

// Each round picks one event under h.sperre and handles it without the lock, so disk writes and
// sends do not block dateinachricht_einreihen. The order of the tests is the priority: stop,
// queued messages, the pending final receipt, then stall and progress receipts.
void dateien_empfangsfaden(Empfaenger e) {
    ::pthread_setname_np(::pthread_self(), "vx-dateien-empf");
    // Below the picture path: a transfer must not take the processor from
    // the pictures of the session.
    if (const int fehler = faden_nachrang_geben())
        protokoll_schreiben(0, "Dateien: Empfaenger ohne Nachrang (setpriority: " + std::to_string(fehler) + ")");
    Dateiempfang& h = *e.h;
    for (;;) {
        Ereignis ev = Ereignis::Schlafen;
        Dateinachricht item;
        Zeit schlaf_bis{};
        {
            std::unique_lock lock(h.sperre);
            for (;;) {
                const Zeit t = jetzt();
                if (h.halt) {
                    ev = Ereignis::Stop;
                    break;
                }
                if (!h.eintraege.empty()) {
                    item = std::move(h.eintraege.front());
                    h.eintraege.pop_front();
                    // Gives back what dateinachricht_einreihen charged for this piece; the min
                    // keeps the unsigned counter from wrapping below zero.
                    if (item.art == draht::DATEI_STUECK)
                        h.offene_stueckbytes -= std::min(h.offene_stueckbytes, stueckkosten(item.nutzlast.size()));
                    if (item.art == draht::DATEI_ENDE && h.offene_enden > 0) --h.offene_enden;
                    ev = Ereignis::Eintrag;
                    break;
                }
                if (e.schluss && t >= e.schluss->aufgeben) {
                    ev = Ereignis::Aufgeben;
                    break;
                }
                if (e.schluss && t >= e.schluss->wieder) {
                    ev = Ereignis::Wieder;
                    break;
                }
                if (!e.lauf) {
                    if (e.schluss) {
                        schlaf_bis = e.schluss->wieder;
                        break;
                    }
                    // With neither a run nor a final receipt pending there is no deadline, so only
                    // a notification leads on.
                    h.wecker.wait(lock);
                    continue;
                }
                // Only reached with an empty queue, so data still waiting to be written is not
                // mistaken for a stall. Receipts do not move fortschritt and therefore cannot
                // postpone this deadline.
                const Zeit stockt = e.lauf->fortschritt + e.g.frist;
                if (t >= stockt) {
                    ev = Ereignis::Stockt;
                    break;
                }
                // Everything received is acknowledged already, so the same receipt is repeated as
                // a sign of life, lebenszeichen after the last receipt or piece, whichever came
                // later. The wait ends earlier if the stall deadline comes first.
                if (e.quittiert && *e.quittiert == e.lauf->empfangen) {
                    Zeit wiederholen = std::max(e.letzte_quittung, e.lauf->fortschritt) + e.g.lebenszeichen;
                    if (e.takt) wiederholen = std::max(wiederholen, *e.takt);
                    if (t >= wiederholen) {
                        ev = Ereignis::Quittung;
                        break;
                    }
                    if (e.schluss) {
                        schlaf_bis = e.schluss->wieder;
                        break;
                    }
                    h.wecker.wait_until(lock, std::min(wiederholen, stockt));
                    continue;
                }
                // Unacknowledged bytes remain and the queue is empty, so even 10000 bytes, far
                // below QUITTUNG_AB, are acknowledged now instead of waiting for more.
                if (!e.takt || t >= *e.takt) {
                    ev = Ereignis::Quittung;
                    break;
                }
                schlaf_bis = e.schluss ? std::min(*e.takt, e.schluss->wieder) : *e.takt;
                break;
            }
        }
        switch (ev) {
            case Ereignis::Stop:
                // A local stop sends no receipt; it deletes the partial files and reports the
                // abort.
                if (e.lauf) {
                    Empfangslauf lauf = std::move(*e.lauf);
                    e.lauf.reset();
                    auto zusatz = uebertragung_loeschen(lauf);
                    lauf.zahlen.erledigt = lauf.empfangen;
                    empfang_melden(e.melder, {Dateistand::Art::HierAbgebrochen}, lauf.zahlen, zusatz);
                }
                // Marked closed only after the clean-up; from then on dateinachricht_einreihen
                // drops every message.
                empfangsfaden_stoppen(h);
                return;
            case Ereignis::Eintrag:
                if (item.art == draht::DATEI_ANGEBOT) angebot_pruefen(e, item.nutzlast);
                else if (item.art == draht::DATEI_STUECK) stueck_nehmen(e, item.nutzlast);
                else if (item.art == draht::DATEI_ENDE) ende_nehmen(e, item.nutzlast);
                else fehlerhaft(e, std::string(item.nutzlast.begin(), item.nutzlast.end()));
                break;
            case Ereignis::Quittung:
                fortschritt_quittieren(e);
                break;
            case Ereignis::Wieder: {
                const int a = e.weg(draht::DATEI_QUITTUNG, draht::quittung_kodieren(e.schluss->q));
                // Only a result of 1 keeps the receipt for another try. aufgeben stays as it was,
                // so retries do not extend the total time.
                if (a == 1) e.schluss->wieder = jetzt() + e.g.wiederholpause; else e.schluss.reset();
                break;
            }
            case Ereignis::Aufgeben:
                protokoll_schreiben(0, "Dateien: Quittung " + std::to_string(e.schluss->q.zustand) +
                                           " nicht gesendet, der Weg blieb voll (" +
                                           quittungszustand_text(e.schluss->q.zustand) + ")");
                e.schluss.reset();
                break;
            case Ereignis::Schlafen:
                std::this_thread::sleep_until(schlaf_bis);
                break;
            case Ereignis::Stockt:
                abschliessen(e, uint8_t(draht::Quittungszustand::Abgebrochen), {Dateistand::Art::Zeitueberschreitung});
                break;
        }
    }
}

}  // namespace

// If the way is blocked (result 1), the receipt is kept in e.schluss, apart from the run, which is
// already over by then for the callers here. The thread retries it every wiederholpause until
// frist has passed. There is one such place, so a later blocked receipt replaces an earlier one.
void quittung_schicken(Empfaenger& e, uint32_t kennung, uint8_t zustand, uint64_t bytes) {
    const draht::Dateiquittung q{kennung, zustand, bytes};
    if (e.weg(draht::DATEI_QUITTUNG, draht::quittung_kodieren(q)) == 1)
        e.schluss = Schlussquittung{q, jetzt() + e.g.wiederholpause, jetzt() + e.g.frist};
}

void fortschritt_quittieren(Empfaenger& e) {
    if (!e.lauf) return;
    const draht::Dateiquittung q{e.lauf->kennung, 0, e.lauf->empfangen};
    // 0 means sent, and only then does quittiert advance. 1 means try again later, with takt
    // holding back further attempts. Any other result ends the run as a lost connection.
    const int a = e.weg(draht::DATEI_QUITTUNG, draht::quittung_kodieren(q));
    if (a == 0) {
        e.quittiert = e.lauf->empfangen;
        e.letzte_quittung = jetzt();
        e.takt.reset();
    } else if (a == 1) {
        e.takt = jetzt() + e.g.wiederholpause;
    } else {
        Empfangslauf lauf = std::move(*e.lauf);
        e.lauf.reset();
        auto zusatz = uebertragung_loeschen(lauf);
        lauf.zahlen.erledigt = lauf.empfangen;
        empfang_melden(e.melder, {Dateistand::Art::VerbindungWeg}, lauf.zahlen, zusatz);
    }
}

// Closes the file before its folder is deleted and removes the marker last, so an interruption in
// between leaves the marker beside what remains of the folder. A failure is returned, not logged,
// because the callers pass it to empfang_melden as the extra line.
std::optional<std::string> uebertragung_loeschen(Empfangslauf& lauf) {
    if (lauf.fd >= 0) ::close(lauf.fd);
    lauf.fd = -1;
    std::optional<std::string> zeile;
    if (auto f = ordnerbaum_loeschen(lauf.ordner))
        zeile = "Dateien: Verzeichnis liess sich nicht loeschen (" + lauf.ordner + "): " + *f;
    ::unlink(lauf.marke.c_str());
    return zeile;
}

Dateigrenzen standardgrenzen() {
    Dateigrenzen g;
    g.freiplatz_abfragen = freiplatz_unbekannt;
    g.ablage = ablage_pfad;
    return g;
}

// An empty result means the free space is not known, which differs from 0 bytes free.
std::optional<uint64_t> freiplatz_unbekannt(const std::string&) { return std::nullopt; }

Sendeweg dateiweg_direkt(std::shared_ptr<Eingabekanal> kanal, Kanalbindung bindung) {
    return [kanal = std::move(kanal), bindung](uint8_t art, ByteSpan nutzlast) -> int {
        std::lock_guard lock(kanal->sperre);
        if (!kanal->kanalbindung || *kanal->kanalbindung != bindung) return 1;
        return eingabe_senden(*kanal, art, nutzlast) ? 0 : 1;
    };
}

void dateiempfang_starten_mit(std::shared_ptr<Dateiempfang>& slot, std::shared_ptr<Sitzungsstand> stand, Sendeweg weg,
                              uint64_t sitzung, const Dateigrenzen& grenzen) {
    if (slot) return;
    Empfaenger e;
    {
        std::lock_guard lock(stand->sperre);
        if (stand->empfangsvorgabe) {
            e.ablage = stand->empfangsvorgabe->ordner;
            e.ziel = stand->empfangsvorgabe->ziel;
        }
    }
    // Folder and target belong together: if the session sets no target, its folder is replaced by
    // the default as well.
    if (!e.ziel) {
        e.ablage = ablage_pfad();
        e.ziel = dateiverweise_ablegen;
    }
    e.h = std::make_shared<Dateiempfang>();
    e.weg = std::move(weg);
    e.melder = Melder{std::move(stand), sitzung};
    e.g = grenzen;
    slot = e.h;
    try {
        std::thread(dateien_empfangsfaden, std::move(e)).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(slot->sperre);
        slot->geschlossen = true;
    }
}

void dateiempfang_starten(std::shared_ptr<Dateiempfang>& slot, std::shared_ptr<Sitzungsstand> stand,
                          std::shared_ptr<Eingabekanal> kanal, const Dateigrenzen& grenzen) {
    if (slot) return;
    Kanalbindung bindung;
    uint64_t sitzung = 0;
    {
        std::lock_guard lock(stand->sperre);
        if (stand->kanalbindung) bindung = *stand->kanalbindung;
        sitzung = stand->sitzungsnummer;
    }
    dateiempfang_starten_mit(slot, std::move(stand), dateiweg_direkt(std::move(kanal), bindung), sitzung, grenzen);
}

void dateinachricht_einreihen(Dateiempfang& h, uint8_t art, ByteSpan nutzlast) {
    {
        std::lock_guard lock(h.sperre);
        if (h.halt || h.geschlossen) return;
        if (art == draht::DATEI_ANGEBOT) {
            // A new offer makes everything still queued obsolete and also lifts the overload
            // state.
            h.eintraege.clear();
            h.offene_stueckbytes = 0;
            h.offene_enden = 0;
            h.ueberlast = false;
            h.eintraege.push_back({art, Bytes(nutzlast.begin(), nutzlast.end())});
        } else if (h.ueberlast) {
            return;
        } else if (art == draht::DATEI_STUECK) {
            const uint64_t neu = h.offene_stueckbytes + stueckkosten(nutzlast.size());
            if (neu <= draht::EMPFANG_RUECKSTAU_MAX) {
                h.offene_stueckbytes = neu;
                h.eintraege.push_back({art, Bytes(nutzlast.begin(), nutzlast.end())});
            } else {
                // The abort goes behind the pieces already queued, so those are still processed
                // first.
                h.ueberlast = true;
                h.eintraege.push_back(lokaler_abbruch("mehr als das Fenster unquittiert"));
            }
        } else if (art == draht::DATEI_ENDE) {
            if (h.offene_enden < draht::ENDEN_MAX) {
                ++h.offene_enden;
                // ende_nehmen reads four id bytes and one reason byte, so an oversized message is
                // cut to 5 bytes; with ENDEN_MAX this bounds what queued ends can occupy.
                h.eintraege.push_back({art, Bytes(nutzlast.begin(), nutzlast.begin() + std::min<size_t>(5, nutzlast.size()))});
            } else {
                h.ueberlast = true;
                h.eintraege.push_back(lokaler_abbruch("zu viele Enden"));
            }
        } else {
            return;
        }
    }
    h.wecker.notify_all();
}

}  // namespace vx
