/*
 * Runs both roles against each other without a network: the constructor gives the host callbacks
 * that feed the viewer's queue, and gives the viewer a way back into the host. Data and
 * acknowledgements are recorded as they pass, and the atomic switches let a test hold
 * acknowledgements back or make a side disappear. The records are shared by the test and the
 * transfer threads under sperre_, while the slots have the session state's own lock. The
 * destructor stops both viewer threads and drains the host's queues, because their callbacks point
 * into the pair. The file helpers build and compare the trees that are sent.
 */
#include "tests/dateien/paar.h"
#include "tests/werkzeug/warten.h"

#include <fstream>
#include <thread>

#include "host/transfer/empfangen.h"
#include "host/transfer/senden.h"
#include "host/transfer/wege.h"

namespace vx::test {

// Binary mode keeps line ends as given. The folder must exist already; the stream closes on
// return, so a sender started afterwards reads the whole content.
void datei_schreiben(const std::filesystem::path& pfad, const std::string& inhalt) {
    std::ofstream f(pfad, std::ios::binary);
    f << inhalt;
}

// A xorshift generator: the same length and seed give the same bytes in every run. A state of 0
// would stay 0 forever, and the + 1 keeps seed 0 from starting there.
Bytes muster(size_t n, uint32_t saat) {
    Bytes b(n);
    uint32_t x = saat * 2654435761u + 1;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = uint8_t(x);
    }
    return b;
}

void testbaum_anlegen(const std::filesystem::path& w, size_t gross) {
    std::filesystem::create_directories(w / "Ordner" / "innen");
    datei_schreiben(w / "Ordner" / "leer.txt", "");
    // 70,000 bytes exceed the 49,168 allowed for one chunk message, so this file takes at least
    // two. The two seeds differ so that swapped contents would be noticed.
    const Bytes b70 = muster(70 * 1000, 1);
    datei_schreiben(w / "Ordner" / "innen" / "siebzig.bin", std::string(b70.begin(), b70.end()));
    datei_schreiben(w / "Ordner" / "Gr\u00FC\u00DFe \u00C4pfel.txt", "\u00FCberall");
    const Bytes g = muster(gross, 2);
    datei_schreiben(w / "Ordner" / "gross.bin", std::string(g.begin(), g.end()));
}

// A missing folder sets the error code and yields an empty list instead of throwing, which lets
// tests check that a receive left nothing behind.
std::vector<std::string> baum_liste(const std::filesystem::path& o) {
    std::vector<std::string> aus;
    std::error_code f;
    for (auto it = std::filesystem::recursive_directory_iterator(o, f); !f && it != std::filesystem::recursive_directory_iterator();
         it.increment(f))
        aus.push_back(it->path().lexically_relative(o).string());
    // Directory order is unspecified; without sorting, equal trees could compare as different.
    std::sort(aus.begin(), aus.end());
    return aus;
}

// Once the name lists match, one list serves for both trees. Two empty or missing folders count as
// equal.
bool baeume_gleich(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto la = baum_liste(a), lb = baum_liste(b);
    if (la != lb) return false;
    for (const auto& r : la) {
        const bool oa = std::filesystem::is_directory(a / r), ob = std::filesystem::is_directory(b / r);
        if (oa != ob) return false;
        if (!oa && datei_lesen(a / r) != datei_lesen(b / r)) return false;
    }
    return true;
}

Paar::Paar(Dateigrenzen g) : grenzen(std::move(g)) {
    grenzen.ablage = [this] { return zuschauer_ablage().string(); };
    // Only the source folder is created; the host's base is left for a test to prepare.
    std::filesystem::create_directories(quelle());
    stand = std::make_shared<Sitzungsstand>();
    {
        std::lock_guard lock(stand->sperre);
        // Must match the number given to the reporter and the receiver, or their reports would not
        // reach the slots.
        stand->sitzungsnummer = GENERATION;
        stand->verbunden = true;
        stand->empfangsvorgabe = Empfangsvorgabe{zuschauer_ablage().string(), [this](const std::vector<std::string>& p) {
                                                     std::lock_guard l(sperre_);
                                                     zuschauer_fertig_.push_back(p);
                                                     // True accepts the files; false would end the
                                                     // receive as a write error.
                                                     return true;
                                                 }};
    }
    vx_dateien_basis_setzen(host_basis().string());
    DateiWege w;
    // Here 0 means the viewer is gone and 1 that the message was taken, unlike the viewer's way
    // below, where 0 is success and 2 gives up.
    w.senden = [this](uint64_t gen, uint8_t art, const uint8_t* b, size_t n) -> int {
        if (gen != GENERATION || zuschauer_weg.load()) return 0;
        if (art == draht::DATEI_QUITTUNG) {
            auto q = draht::quittung_lesen(ByteSpan(b, n));
            // The test's thread replaces sendung under this same lock. The acknowledgement is
            // recorded even when it is held back from the sending.
            std::lock_guard l(sperre_);
            if (q) vom_host_.push_back(*q);
            if (sendung && host_quittungen_durch.load()) quittung_lesen(*sendung, ByteSpan(b, n));
            return 1;
        }
        // Acknowledgements have returned above and don't count; a message of 100 bytes adds 108.
        bytes_an_zuschauer_ += n + 8;
        if (art == draht::DATEI_STUECK) {
            std::lock_guard l(sperre_);
            stuecke_.push_back(n - draht::STUECK_KOPF);
        }
        dateinachricht_einreihen(*empfang, art, ByteSpan(b, n));
        return 1;
    };
    w.rest = [this](uint64_t gen) -> int64_t {
        // A negative rest reports the viewer as gone, otherwise the test's own figure is passed
        // on.
        return gen == GENERATION && !zuschauer_weg.load() ? sendepuffer.load() : -1;
    };
    w.spielmodus = [this] { return spielmodus.load() ? 1 : 0; };
    w.zeile = [this](const char* z) {
        std::printf("host: %s\n", z);
        std::lock_guard l(sperre_);
        host_zeilen_.emplace_back(z);
    };
    vx_dateien_einrichten(&w);
    vx_dateien_fertig_setzen([this](const std::vector<std::string>& p) {
        std::lock_guard l(sperre_);
        host_fertig_.push_back(p);
    });
    Sendeweg zurueck = [this](uint8_t art, ByteSpan n) -> int {
        if (weg_aufgeben.load()) return 2;
        if (art != draht::DATEI_QUITTUNG) return 2;
        if (auto q = draht::quittung_lesen(n)) {
            std::lock_guard l(sperre_);
            vom_zuschauer_.push_back(*q);
        }
        // A held back acknowledgement still returns 0, so the receiver takes it as sent and the
        // host simply hears nothing.
        if (quittungen_durch.load()) vx_senden_quittung(GENERATION, n.data(), n.size());
        return 0;
    };
    // Sets empfang, which the host's callback dereferences, so nothing may be sent to the viewer
    // before this.
    dateiempfang_starten_mit(empfang, stand, zurueck, GENERATION, grenzen);
}

Paar::~Paar() {
    vx_senden_abbrechen();
    if (sendung) {
        std::lock_guard l(sendung->sperre);
        // Set under the lock so that a thread about to wait can't miss the wake-up. The sender
        // thread is detached and can't be joined; its fertig flag takes the place of a join.
        sendung->stop = true;
        sendung->cv.notify_all();
    }
    if (sendung) warten_bis([&] {
        std::lock_guard l(sendung->sperre);
        return sendung->fertig;
    });
    auto e = empfang;
    {
        std::lock_guard lock(e->sperre);
        e->halt = true;
    }
    e->wecker.notify_all();
    warten_bis([&] {
        std::lock_guard lock(e->sperre);
        return e->geschlossen;
    });
    // The host's queue finishes what it holds before the folders go, and
    // its sending has ended: it logs through this pair to its last line.
    warten_bis([] { return host::transfer::eingang_leer(); });
    // The empty block waits its turn behind the work already queued; with no queue there is
    // nothing to wait for.
    if (dispatch::Schlange* q = host::transfer::sendeschlange()) q->synchron([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void Paar::zuschauer_sendet(std::vector<std::string> pfade) {
    auto z = std::make_shared<Sendezustand>();
    z->kennung = uebertragung_kennung_ziehen();
    {
        // Published before the thread starts, so the first acknowledgement already finds its
        // sending.
        std::lock_guard l(sperre_);
        sendung = z;
    }
    Sendeauftrag_Dateien a;
    a.pfade = std::move(pfade);
    a.grenzen = grenzen;
    a.zustand = z;
    a.melder = Melder{stand, GENERATION};
    a.weg = [](uint8_t art, ByteSpan n) -> int {
        // Copies the bytes into a buffer of their own, since the span doesn't own them and the
        // host may still hold the message after this returns.
        vx_empfang_nachricht(GENERATION, 1, art, std::make_shared<const std::vector<uint8_t>>(n.begin(), n.end()));
        return 0;
    };
    a.fenster = [] { return draht::SENDEFENSTER; };
    // The job shares ownership of its state, but its limits hold a callback into this pair, so the
    // destructor has to wait for its end.
    std::thread(sendung_ausfuehren, std::move(a)).detach();
}

void Paar::an_zuschauer(uint8_t art, ByteSpan n) { dateinachricht_einreihen(*empfang, art, n); }

// Like the other readers of the records, returns a copy, so a test can walk it while transfer
// threads append.
std::vector<draht::Dateiquittung> Paar::quittungen_vom_zuschauer() {
    std::lock_guard l(sperre_);
    return vom_zuschauer_;
}
std::vector<draht::Dateiquittung> Paar::quittungen_vom_host() {
    std::lock_guard l(sperre_);
    return vom_host_;
}
std::vector<std::vector<std::string>> Paar::host_fertig() {
    std::lock_guard l(sperre_);
    return host_fertig_;
}
std::vector<std::vector<std::string>> Paar::zuschauer_fertig() {
    std::lock_guard l(sperre_);
    return zuschauer_fertig_;
}
// The direction must be 0 or 1, with 1 for the viewer's receiving; empty until a report has
// arrived.
std::optional<Dateislot> Paar::slot(int richtung) {
    std::lock_guard l(stand->sperre);
    return stand->dateislots[richtung];
}

std::vector<size_t> Paar::stuecke_an_zuschauer() {
    std::lock_guard l(sperre_);
    return stuecke_;
}

std::vector<std::string> Paar::host_zeilen() {
    std::lock_guard l(sperre_);
    return host_zeilen_;
}

}  // namespace vx::test
