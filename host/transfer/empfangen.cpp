/*
 * Receives file transfers from the viewer into a folder of their own under the receive base.
 * Messages and notices from other threads enter one locked queue; a worker on the receive queue
 * takes them one at a time and drives the single running transfer. An offer is checked and its
 * whole tree created, chunks then fill the files strictly in order with acknowledgements in
 * between, and the end record hands the top-level paths to a callback. A marker file beside the
 * folder lasts as long as the transfer is unfinished. A timer ends transfers that stall or lose
 * their session.
 */
#include "host/transfer/empfangen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <mutex>

#include "draht/draht.h"
#include "host/transfer/aufraeumen.h"
#include "host/transfer/dateiprotokoll.h"
#include "host/transfer/senden.h"
#include "host/transfer/wege.h"

namespace vx::host::transfer {

namespace {

// 1 GiB that must remain free on the volume after the whole offer has been stored.
constexpr uint64_t RESERVE = 1073741824ull;
constexpr uint64_t QUITTUNG_SCHRITT = 16384;
// These notices share the field and the switch with the wire kinds, so their numbers must not meet
// any of those.
constexpr uint8_t UEBERLAST = 0, KANAL_WEG = 1, SITZUNG_VORBEI = 2;

// Atomic because it may be set from any thread while the receive queue reads it.
std::atomic<uint64_t> g_frist_ms{30000};

// `VXEingang`: one queued message or notice.
struct VXEingang {
    uint8_t art = 0;
    uint64_t sitzung = 0, kanal = 0;
    // Null for notices; only the branches for wire messages may dereference it.
    std::shared_ptr<const std::vector<uint8_t>> nutzlast;
    std::string grund;
};

// The mutex guards every field. The byte and end counters cover only what is waiting in the list,
// the overload flag blocks further messages until a new offer, and the planned flag means that a
// worker run is queued or active.
struct Eingang {
    std::mutex sperre;
    std::deque<VXEingang> liste;
    uint64_t bytes = 0;
    uint32_t enden = 0;
    bool ueberlast = false;
    bool geplant = false;
    std::function<void(const std::vector<std::string>&)> fertig;
};

Eingang& eingang() {
    static Eingang* e = new Eingang;
    return *e;
}

// Counts the data without the 16 header bytes, but at least 1, so that chunks without data also
// use up the window: 17 bytes cost 1, 18 cost 2 and 16400 cost 16384. The early case also keeps
// short lengths from going below zero.
uint64_t stueckkosten(size_t laenge) { return laenge < 18 ? 1 : laenge - 16; }

// `VXEmpfang`, touched only on the receive queue.
struct VXEmpfang {
    uint64_t sitzung = 0, kanal = 0;
    uint32_t kennung = 0;
    // index and versatz name the only position the next chunk may have. The difference between
    // empfangen and quittiert is what the sender has not yet seen acknowledged.
    uint64_t gesamt = 0, empfangen = 0, quittiert = 0, index = 0, versatz = 0;
    // The open file of entry index, or -1 between files.
    int fd = -1;
    uint64_t letzte_ms = 0;
    std::vector<VXDateiEintrag> eintraege;
    // The marker path becomes empty once the marker is gone, so nobody tries to remove it again.
    std::string ordner, marke;
    std::unique_ptr<dispatch::Zeitgeber> wache;
};

std::shared_ptr<VXEmpfang>& laufend() {
    // Returns the slot itself by reference: an empty pointer means that no transfer runs, and
    // ending one empties the slot for all callers.
    static auto* l = new std::shared_ptr<VXEmpfang>;
    return *l;
}

bool quittung_senden(uint64_t generation, uint32_t kennung, draht::Quittungszustand zustand, uint64_t empfangen) {
    DateiWege w = wege();
    // False means that no sender is set or that it did not take the record; only the start of a
    // transfer acts on this.
    if (!w.senden) return false;
    const auto q = draht::quittung_kodieren({kennung, uint8_t(zustand), empfangen});
    return w.senden(generation, draht::DATEI_QUITTUNG, q.data(), q.size()) != 0;
}

int ordner_oeffnen(int bei, const char* name) {
    return ::openat(bei, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The descriptor of an entry's parent below `ordner`, or -1 (errno kept).
int ordnerkette_oeffnen(const std::string& ordner, const std::vector<std::string>& teile) {
    int fd = ordner_oeffnen(AT_FDCWD, ordner.c_str());
    // Opens all components but the last, each relative to the one before and without following a
    // link. For {"a", "b", "c"} that is the folder, then a, then b; a single component yields the
    // folder itself. errno is put back after each close because callers report it.
    for (size_t i = 0; fd >= 0 && i + 1 < teile.size(); ++i) {
        const int naechster = ordner_oeffnen(fd, teile[i].c_str());
        const int e = errno;
        ::close(fd);
        fd = naechster;
        errno = e;
    }
    return fd;
}

void naechste_datei_suchen(VXEmpfang& r) {
    // Folders and empty files are complete once created and get no chunks. An index at the end of
    // the list therefore means that everything has arrived.
    while (r.index < r.eintraege.size() && (r.eintraege[r.index].art == 1 || r.eintraege[r.index].groesse == 0))
        ++r.index;
}

void empfang_wegraeumen(VXEmpfang& r) {
    // Folder first, marker second: if the order were turned and the delete failed, the remains
    // would look like a finished transfer.
    if (pfad_loeschen(r.ordner) != 0) {
        dateien_protokoll("Dateien: %s liess sich nicht ganz loeschen", r.ordner.c_str());
        return;  // the marker stays for the next start
    }
    if (!r.marke.empty() && ::unlink(r.marke.c_str()) != 0 && errno != ENOENT)
        dateien_protokoll("Dateien: Marke %s liess sich nicht loeschen - der naechste Start raeumt das Verzeichnis daneben weg",
                          r.marke.c_str());
    r.marke.clear();
}

void empfang_beenden(bool abbruch) {
    // The slot is emptied before the rest is done, while this pointer and those of the callers
    // keep the object alive until they return.
    std::shared_ptr<VXEmpfang> r = std::move(laufend());
    if (!r) return;
    if (r->fd >= 0) ::close(r->fd);
    r->fd = -1;
    if (r->wache) r->wache->abbrechen();
    if (abbruch) {
        empfang_wegraeumen(*r);
    } else if (!r->marke.empty() && ::unlink(r->marke.c_str()) != 0 && errno != ENOENT) {
        dateien_protokoll("Dateien: Marke %s liess sich nicht loeschen - der naechste Start raeumt das Verzeichnis daneben weg",
                          r->marke.c_str());
    }
}

void abbrechen_mit(const char* text, std::optional<draht::Quittungszustand> zustand) {
    auto& r = laufend();
    if (!r) return;
    dateien_protokoll("Dateien: abgebrochen (%s)", text);
    // The acknowledgement needs the transfer's numbers and so precedes the end, which empties the
    // slot r refers to. Without a state nothing is sent.
    if (zustand) quittung_senden(r->sitzung, r->kennung, *zustand, r->empfangen);
    empfang_beenden(true);
}

void empfang_ungueltig(const std::string& detail) {
    abbrechen_mit(("ungueltig: " + detail).c_str(), draht::Quittungszustand::Ungueltig);
}

// Both references point into the running transfer. They outlive its end only because the caller
// holds a shared pointer of its own. The error comes as a number, since the calls in here may
// change errno.
void schreibfehler_abbrechen(const VXEmpfang& r, const VXDateiEintrag& e, int fehler) {
    std::string pfad;
    for (const auto& t : e.teile) pfad += (pfad.empty() ? "" : "/") + t;
    dateien_protokoll("Dateien: abgebrochen (Schreibfehler bei %s: %s)", pfad.c_str(), std::strerror(fehler));
    quittung_senden(r.sitzung, r.kennung, draht::Quittungszustand::Schreibfehler, r.empfangen);
    empfang_beenden(true);
}

void empfang_wache(std::weak_ptr<VXEmpfang> schwach) {
    // The transfer owns the timer, so the timer holds only a weak pointer; a strong one would keep
    // both alive for good. The comparison with the slot stops a late tick from acting on a
    // successor.
    auto r = schwach.lock();
    if (!r || r != laufend()) return;
    DateiWege w = wege();
    if (w.rest && w.rest(r->sitzung) < 0) {
        abbrechen_mit("Zuschauer gewechselt oder weg", std::nullopt);
        return;
    }
    const uint64_t frist = g_frist_ms.load();
    // With the preset 30000 ms the text reads "seit 30,0 s kein Stueck". Only stored chunks renew
    // the time, not refused or foreign records.
    if (monoton_ms() - r->letzte_ms >= frist) {
        const std::string text = "seit " + sekunden_text(double(frist) / 1000.0) + " kein Stueck";
        abbrechen_mit(text.c_str(), draht::Quittungszustand::Abgebrochen);
    }
}

// Refusal of an offer with its state and reason, acknowledged with 0.
void ablehnen(uint64_t generation, uint32_t kennung, draht::Quittungszustand zustand, const std::string& grund) {
    dateien_protokoll("Dateien: abgelehnt (%s)", grund.c_str());
    quittung_senden(generation, kennung, zustand, 0);
}

// Prepares the base: a real folder of this user with mode 0700.
std::optional<std::string> basis_vorbereiten(const std::string& basis) {
    // Formats without a second %s may get a null e: snprintf ignores arguments that its format
    // does not use.
    auto text = [&](const char* f, const char* e = nullptr) {
        char z[1200];
        std::snprintf(z, sizeof z, f, basis.c_str(), e);
        return std::string(z);
    };
    if (basis.empty()) return std::string("Ablageverzeichnis ohne Datenordner nicht anlegbar");
    // An existing name is fine at this point; the lstat below decides what it is. lstat looks at a
    // link itself, so a link to a folder is refused.
    if (::mkdir(basis.c_str(), 0700) != 0 && errno != EEXIST)
        return text("Ablageverzeichnis %s nicht anlegbar: %s", std::strerror(errno));
    struct stat st {};
    if (::lstat(basis.c_str(), &st) != 0) return text("Ablageverzeichnis %s nicht lesbar: %s", std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return text("Ablageverzeichnis %s ist kein Ordner (oder eine Verknuepfung)");
    if (st.st_uid != ::geteuid()) return text("Ablageverzeichnis %s gehoert einem anderen Nutzer");
    if ((st.st_mode & 07777) != 0700 && ::chmod(basis.c_str(), 0700) != 0)
        return text("Ablageverzeichnis %s: Rechte nicht auf 0700 setzbar: %s", std::strerror(errno));
    return std::nullopt;
}

uint64_t freier_platz(const std::string& basis) {
    struct statvfs v {};
    // Failure counts as no space at all, so the offer is then refused, even one of 0 bytes.
    if (::statvfs(basis.c_str(), &v) != 0) return 0;
    return uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
}

void angebot_nehmen(const VXEingang& m) {
    DateiWege w = wege();
    // An offer whose session is already gone gets no answer and must not disturb a running
    // transfer, hence this test before the next line.
    if (w.rest && w.rest(m.sitzung) < 0) return;
    if (laufend()) abbrechen_mit("neues Angebot vor dem Ende der laufenden Uebertragung", std::nullopt);

    uint32_t kennung = 0;
    uint64_t gesamt = 0;
    std::vector<VXDateiEintrag> eintraege;
    std::string grund;
    const int code = vx_datei_angebot_lesen(m.nutzlast->data(), m.nutzlast->size(), &kennung, &gesamt, &eintraege, &grund);
    // The check returns 2 or 4 here, which are at the same time the states to be acknowledged.
    if (code != 0) return ablehnen(m.sitzung, kennung, draht::Quittungszustand(code), grund);

    const std::string basis = vx_dateien_basis();
    if (auto f = basis_vorbereiten(basis)) return ablehnen(m.sitzung, kennung, draht::Quittungszustand::Schreibfehler, *f);
    const uint64_t frei = freier_platz(basis);
    // The first comparison guards the subtraction against wrapping. With 3 GiB free, an offer of 2
    // GiB just fits, and one byte more is refused.
    if (frei < gesamt || frei - gesamt < RESERVE) {
        dateien_protokoll("Dateien: abgelehnt (zu wenig Platz: %s frei, %s angeboten, %s sollen frei bleiben)",
                          mb_text(frei).c_str(), mb_text(gesamt).c_str(), mb_text(RESERVE).c_str());
        quittung_senden(m.sitzung, kennung, draht::Quittungszustand::ZuWenigPlatz, 0);
        return;
    }

    auto r = std::make_shared<VXEmpfang>();
    // The "<ms>-<id>" form is what ordnername_zerlegen reads back; under any other name the
    // clean-up would pass the folder over.
    const std::string name = std::to_string(wand_ms()) + "-" + std::to_string(kennung);
    r->ordner = basis + "/" + name;
    r->marke = r->ordner + ".laeuft";
    // The marker exists before the folder, so a crash at any point cannot leave a half-filled
    // folder that looks finished. O_EXCL refuses a name already in use.
    const int mfd = ::open(r->marke.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mfd < 0) {
        return ablehnen(m.sitzung, kennung, draht::Quittungszustand::Schreibfehler,
                        "Marke " + r->marke + " nicht anlegbar: " + std::strerror(errno));
    }
    ::close(mfd);
    if (::mkdir(r->ordner.c_str(), 0700) != 0) {
        // Saved first, because the unlink may overwrite errno before the message is built.
        const int e = errno;
        ::unlink(r->marke.c_str());
        return ablehnen(m.sitzung, kennung, draht::Quittungszustand::Schreibfehler,
                        "Verzeichnis " + r->ordner + " nicht anlegbar: " + std::strerror(e));
    }
    // The whole tree is made before any data flows, so name clashes and missing rights show up
    // now. List order is enough, as the offer check has made sure that parents come first.
    for (const VXDateiEintrag& e : eintraege) {
        const int eltern = ordnerkette_oeffnen(r->ordner, e.teile);
        int fehler = eltern < 0 ? errno : 0;
        if (eltern >= 0) {
            const char* name_c = e.teile.back().c_str();
            if (e.art == 1) {
                if (::mkdirat(eltern, name_c, 0755) != 0) fehler = errno;
            } else {
                // O_EXCL turns two names that the file system treats as one into an error instead
                // of a shared file.
                const int fd = ::openat(eltern, name_c, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd < 0) fehler = errno; else ::close(fd);
            }
            ::close(eltern);
        }
        if (fehler != 0) {
            // The transfer is not in the slot yet, so it is cleared away directly and not through
            // empfang_beenden.
            empfang_wegraeumen(*r);
            std::string pfad;
            for (const auto& t : e.teile) pfad += (pfad.empty() ? "" : "/") + t;
            return ablehnen(m.sitzung, kennung, draht::Quittungszustand::Schreibfehler,
                            "Schreibfehler bei " + pfad + ": " + std::strerror(fehler));
        }
    }
    r->sitzung = m.sitzung;
    r->kanal = m.kanal;
    r->kennung = kennung;
    r->gesamt = gesamt;
    r->eintraege = std::move(eintraege);
    r->letzte_ms = monoton_ms();
    naechste_datei_suchen(*r);
    const uint64_t frist = g_frist_ms.load();
    // A quarter of the time limit, kept between 10 and 1000 ms: 30000 gives 7500 and is cut to
    // 1000, while 20 gives 5 and is raised to 10.
    const uint64_t periode = std::clamp<uint64_t>(frist / 4, 10, 1000);
    std::weak_ptr<VXEmpfang> schwach = r;
    // The check runs on the receive queue like all other work on the transfer, which is why
    // VXEmpfang needs no lock.
    r->wache = std::make_unique<dispatch::Zeitgeber>(*empfangsschlange(), [schwach] { empfang_wache(schwach); });
    r->wache->starten(std::chrono::milliseconds(periode), std::chrono::milliseconds(periode),
                      std::chrono::milliseconds(periode / 4));
    // The slot is filled before the first acknowledgement, because the abort on its failure works
    // on the slot.
    laufend() = r;
    if (quittung_senden(r->sitzung, r->kennung, draht::Quittungszustand::Laeuft, 0)) {
        dateien_protokoll("Dateien: empfange %lu Eintraege, %s", (unsigned long)r->eintraege.size(),
                          mb_text(r->gesamt).c_str());
    } else {
        abbrechen_mit("Zuschauer gewechselt oder weg", std::nullopt);
    }
}

void stueck_nehmen(const VXEingang& m) {
    auto r = laufend();
    if (!r || r->sitzung != m.sitzung) return;
    const auto& n = *m.nutzlast;
    // A chunk must carry at least one data byte. One too short for an id counts against the
    // running transfer; one with a foreign id is dropped without a word.
    if (n.size() <= draht::STUECK_KOPF) {
        uint32_t id = 0;
        ByteLeser l(ByteSpan(n.data(), n.size()));
        if (n.size() < 4 || (l.u32le(id), id == r->kennung))
            empfang_ungueltig("Stueck mit " + std::to_string(n.size()) + " Byte");
        return;
    }
    ByteLeser l(ByteSpan(n.data(), n.size()));
    uint32_t id = 0, index = 0;
    uint64_t versatz = 0;
    l.u32le(id);
    l.u32le(index);
    l.u64le(versatz);
    if (id != r->kennung) return;
    const ByteSpan daten = l.rest_bytes();
    // The order matters: the index is in range before it is used, and the offset equals the
    // expected one before the sum is formed, so the sum cannot overflow. In a file of 40000 bytes,
    // 8000 bytes at offset 32768 would end at 40768 and are refused.
    if (index >= r->eintraege.size() || index != r->index || daten.size() > draht::STUECK_DATEN_MAX ||
        versatz != r->versatz || r->eintraege[index].groesse < versatz + daten.size()) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "Stueck ausser der Reihe: Eintrag %u, Versatz %llu, %zu Byte - erwartet Eintrag %lu, Versatz %llu",
                      index, (unsigned long long)versatz, daten.size(), (unsigned long)r->index,
                      (unsigned long long)r->versatz);
        return empfang_ungueltig(text);
    }
    const VXDateiEintrag& e = r->eintraege[index];
    // The first chunk opens the file and it stays open until it is full. There is no O_CREAT: the
    // file was made with the offer, and if it has vanished since, that is a write error.
    if (r->fd < 0) {
        const int eltern = ordnerkette_oeffnen(r->ordner, e.teile);
        int fd = eltern >= 0 ? ::openat(eltern, e.teile.back().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        const int fehler = errno;
        if (eltern >= 0) ::close(eltern);
        if (fd < 0) return schreibfehler_abbrechen(*r, e, fehler);
        r->fd = fd;
    }
    for (size_t geschrieben = 0; geschrieben < daten.size();) {
        const ssize_t w = ::pwrite(r->fd, daten.data() + geschrieben, daten.size() - geschrieben,
                                   off_t(versatz + geschrieben));
        if (w < 0 && errno == EINTR) continue;
        // pwrite may store less than asked, so the loop goes on from there. A result of 0 sets no
        // errno and is reported as EIO.
        if (w <= 0) return schreibfehler_abbrechen(*r, e, w == 0 ? EIO : errno);
        geschrieben += size_t(w);
    }
    r->versatz += daten.size();
    r->empfangen += daten.size();
    r->letzte_ms = monoton_ms();
    if (r->versatz == e.groesse) {
        // The descriptor leaves the transfer before it is closed, so a failing close is not
        // followed by a second one in empfang_beenden. The result counts because some file systems
        // report write errors only here.
        const int fd = std::exchange(r->fd, -1);
        if (::close(fd) != 0) return schreibfehler_abbrechen(*r, e, errno);
        ++r->index;
        r->versatz = 0;
        naechste_datei_suchen(*r);
    }
    const uint64_t offen = r->empfangen - r->quittiert;
    // Acknowledges beyond 16384 open bytes, or earlier when nothing else waits, so that the sender
    // is not left hanging on a remainder. With chunks of 16384 and a filled queue, every second
    // one is acknowledged.
    if (offen > QUITTUNG_SCHRITT || (offen > 0 && eingang_leer())) {
        quittung_senden(r->sitzung, r->kennung, draht::Quittungszustand::Laeuft, r->empfangen);
        r->quittiert = r->empfangen;
    }
}

void ende_nehmen(const VXEingang& m) {
    auto r = laufend();
    if (!r || r->sitzung != m.sitzung) return;
    const auto& n = *m.nutzlast;
    uint32_t id = 0;
    ByteLeser l(ByteSpan(n.data(), n.size()));
    if (n.size() >= 4) l.u32le(id);
    if (n.size() < draht::ENDE_LAENGE) {
        if (n.size() < 4 || id == r->kennung) empfang_ungueltig("Ende mit " + std::to_string(n.size()) + " Byte");
        return;
    }
    if (id != r->kennung) return;
    const uint8_t grund = n[4];
    // The other side gave up by itself, so it gets no acknowledgement.
    if (grund != 0) {
        dateien_protokoll("Dateien: abgebrochen (Gegenseite: %s)", endegrund_text(grund).c_str());
        empfang_beenden(true);
        return;
    }
    if (r->index < r->eintraege.size()) return empfang_ungueltig("Ende vor dem letzten Stueck");
    // Removed before the paths are handed out: after a crash from here on, the next start must not
    // delete files that the receiver of those paths already uses. If it fails, the path stays set
    // for empfang_beenden.
    if (::unlink(r->marke.c_str()) == 0 || errno == ENOENT) r->marke.clear();
    std::vector<std::string> oben;
    // Single components are the top level; what lies below comes along with its folder. "a", "a/b"
    // and "c" yield two paths.
    for (const VXDateiEintrag& e : r->eintraege)
        if (e.teile.size() == 1) oben.push_back(r->ordner + "/" + e.teile[0]);
    std::function<void(const std::vector<std::string>&)> fertig;
    {
        // Copied under the lock and called outside it, as the callback may take long while other
        // threads queue messages.
        std::lock_guard lock(eingang().sperre);
        fertig = eingang().fertig;
    }
    if (fertig) fertig(oben);
    quittung_senden(r->sitzung, r->kennung, draht::Quittungszustand::Fertig, r->empfangen);
    const std::string name = r->ordner.substr(r->ordner.rfind('/') + 1);
    // Comes before the thinning, which takes a remaining marker as a sign that this transfer is
    // unfinished. The local pointer keeps the entries for the last log line.
    empfang_beenden(false);
    // Keeps the three newest finished transfers, this one included; unfinished ones of others are
    // not touched.
    ablage_aufraeumen(3, 0, name, false);
    dateien_protokoll("Dateien: empfangen %lu Eintraege, %s - in die Ablage gelegt", (unsigned long)r->eintraege.size(),
                      mb_text(r->empfangen).c_str());
}

void bearbeiten(const VXEingang& m) {
    auto& r = laufend();
    switch (m.art) {
        case UEBERLAST:
            // Notices may arrive after their transfer has been replaced, so each compares the
            // session first, and the channel notice the channel as well.
            if (r && r->sitzung == m.sitzung) abbrechen_mit(m.grund.c_str(), draht::Quittungszustand::Ungueltig);
            break;
        case KANAL_WEG:
            if (r && r->sitzung == m.sitzung && r->kanal == m.kanal) abbrechen_mit("Eingabekanal getrennt", std::nullopt);
            break;
        case SITZUNG_VORBEI:
            // The other way round than above: a transfer ends when its session differs from the
            // one in the notice.
            if (r && r->sitzung != m.sitzung) abbrechen_mit("Zuschauer gewechselt oder weg", std::nullopt);
            break;
        case draht::DATEI_ANGEBOT:
            angebot_nehmen(m);
            break;
        case draht::DATEI_STUECK:
            stueck_nehmen(m);
            break;
        case draht::DATEI_ENDE:
            ende_nehmen(m);
            break;
        default:
            break;
    }
}

void dateien_empfangen();

void planen_gesperrt(Eingang& e) {
    // The caller must hold the mutex. At most one run is queued or active, which keeps messages in
    // order and lets other tasks of the queue run in between.
    if (e.geplant) return;
    if (auto* s = empfangsschlange()) {
        e.geplant = true;
        s->asynchron(dateien_empfangen);
    }
}

// One worker run: the first item, then another run while items remain.
void dateien_empfangen() {
    Eingang& e = eingang();
    VXEingang m;
    {
        std::lock_guard lock(e.sperre);
        if (e.liste.empty()) {
            e.geplant = false;
            return;
        }
        m = std::move(e.liste.front());
        e.liste.pop_front();
        // The item gives back its share of the limits when taken, not when finished. The minimum
        // in the next line keeps the byte count from wrapping below zero.
        if (m.art == draht::DATEI_ENDE && e.enden > 0) --e.enden;
        if (m.art == draht::DATEI_STUECK) e.bytes -= std::min(e.bytes, stueckkosten(m.nutzlast->size()));
    }
    // Runs without the lock: stueck_nehmen asks eingang_leer, which takes the same mutex and would
    // otherwise block itself.
    bearbeiten(m);
    std::lock_guard lock(e.sperre);
    // Clearing the flag and planning anew happen under one lock. A message that came in during the
    // work found the flag set and relies on this run to plan the next.
    e.geplant = false;
    if (!e.liste.empty()) planen_gesperrt(e);
}

void einreihen(VXEingang m) {
    if (!empfangsschlange()) return;
    Eingang& e = eingang();
    // Notices skip the limits and the overload block, so they get through even while chunks are
    // dropped.
    std::lock_guard lock(e.sperre);
    e.liste.push_back(std::move(m));
    planen_gesperrt(e);
}

}  // namespace

// A running transfer uses the new limit at its next check, but keeps the check interval chosen at
// its start.
void empfang_fristen_setzen(uint64_t frist_ms) { g_frist_ms.store(frist_ms); }

bool eingang_leer() {
    std::lock_guard lock(eingang().sperre);
    // Waiting notices count as well, not only chunks.
    return eingang().liste.empty();
}

}  // namespace vx::host::transfer

using namespace vx::host::transfer;

void vx_empfang_nachricht(uint64_t generation, uint64_t kanal, uint8_t art,
                          std::shared_ptr<const std::vector<uint8_t>> nutzlast) {
    if (art < vx::draht::DATEI_ANGEBOT || art > vx::draht::DATEI_ENDE || !nutzlast || !empfangsschlange()) return;
    Eingang& e = eingang();
    std::lock_guard lock(e.sperre);
    VXEingang m{art, generation, kanal, std::move(nutzlast), {}};
    if (art == vx::draht::DATEI_ANGEBOT) {
        // A new offer makes waiting records of this and earlier sessions pointless, so they go
        // together with overload notices, while channel and session notices stay. The literals 50
        // to 52 must cover the three wire kinds. Both counters are then rebuilt from what is left.
        std::erase_if(e.liste, [&](const VXEingang& x) {
            return x.sitzung <= generation && (x.art == UEBERLAST || (x.art >= 50 && x.art <= 52));
        });
        e.bytes = 0;
        e.enden = 0;
        for (const VXEingang& x : e.liste) {
            if (x.art == vx::draht::DATEI_ENDE) ++e.enden;
            if (x.art == vx::draht::DATEI_STUECK) e.bytes += stueckkosten(x.nutzlast->size());
        }
        e.ueberlast = false;
    } else if (e.ueberlast) {
        return;
    } else if (art == vx::draht::DATEI_ENDE && e.enden >= vx::draht::ENDEN_MAX) {
        // The notice takes the place of the message in the list, so chunks accepted earlier are
        // still stored before the abort.
        e.ueberlast = true;
        m = VXEingang{UEBERLAST, generation, kanal, nullptr, "zu viele Enden"};
    } else if (art == vx::draht::DATEI_STUECK &&
               e.bytes + stueckkosten(m.nutzlast->size()) > vx::draht::EMPFANG_RUECKSTAU_MAX) {
        e.ueberlast = true;
        m = VXEingang{UEBERLAST, generation, kanal, nullptr, "mehr als das Fenster unquittiert"};
    } else if (art == vx::draht::DATEI_ENDE) {
        ++e.enden;
    } else {
        // Only a chunk within the window is left for this branch.
        e.bytes += stueckkosten(m.nutzlast->size());
    }
    e.liste.push_back(std::move(m));
    planen_gesperrt(e);
}

void vx_empfang_kanal_weg(uint64_t generation, uint64_t kanal) { einreihen({KANAL_WEG, generation, kanal, nullptr, {}}); }

void vx_dateien_sitzung_vorbei(uint64_t generation) {
    senden_wecken();
    einreihen({SITZUNG_VORBEI, generation, 0, nullptr, {}});
}

void vx_dateien_fertig_setzen(std::function<void(const std::vector<std::string>&)> fertig) {
    std::lock_guard lock(eingang().sperre);
    eingang().fertig = std::move(fertig);
}
