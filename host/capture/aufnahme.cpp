/*
 * Starts the X11 screen capture for a chosen display, feeds its pictures to the encoder and brings
 * the stream back after it stops. The life-cycle queue starts, ends and restores streams; the
 * capture queue receives samples and owns the held picture and the encoder's intake. Life-cycle
 * code reaches that side through blocks it waits for with a time limit, because a stuck encoder
 * can occupy the queue. A stream number, raised at every start and teardown, lets samples and stop
 * reports of earlier streams be recognised and ignored. The configuration crosses the queues under
 * a mutex, single flags as atomics.
 */
#include "host/capture/aufnahme.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/basis/aufnahmeseite.h"
#include "host/basis/dienstseite.h"
#include "host/capture/bildschirmwahl.h"
#include "host/capture/bildtakt.h"
#include "host/capture/dienstanschluss.h"
#include "host/capture/systemton.h"
#include "host/capture/testbildlauf.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/hdr.h"
#include "host/kodierung/kandidaten.h"
#include "host/basis/messung.h"
#include "host/kodierung/strom.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "plattform/anzeigen_x11.h"
#include "plattform/aufnahme_x11.h"

namespace vx::host {

namespace {

// The length of one step bounds how late a waiting caller notices that the encoder was declared
// stuck.
constexpr auto WARTESCHRITT = std::chrono::milliseconds(250);
constexpr int64_t WARTEN_HOECHSTENS_US = 10'000'000;
constexpr auto NEUSTART_NACH_STOPP = std::chrono::seconds(2);
constexpr auto NEUER_VERSUCH = std::chrono::seconds(3);
constexpr size_t TIEFE = 8;

using plattform::Aufnahmeprobe;
using plattform::Bildschirmaufnahme;
using plattform::Probenstatus;

// State shared by the two queues. Plain members belong to one side, atomics may be read from
// anywhere, and the configuration needs its mutex.
struct Aufnahmestand {
    std::unique_ptr<dispatch::Zeitgeber> takt;
    std::atomic<bool> eingerichtet{false};

    // Configuration (life-cycle queue, and the capture queue for the format).
    std::mutex konfig_sperre;
    plattform::Aufnahmevorgabe konfig;

    // The running stream: life-cycle side and capture side.
    std::shared_ptr<Bildschirmaufnahme> strom;
    // The capture queue's own reference to the same stream. It is set and cleared only by blocks
    // on that queue, so code there can use it without a lock while the life-cycle side changes its
    // own pointer.
    std::shared_ptr<Bildschirmaufnahme> strom_aufnahme;
    // Raised when a start begins, when it fails and when a stream is taken out. A callback whose
    // number differs belongs to a stream that no longer counts.
    std::atomic<uint64_t> strom_nummer{0};
    std::atomic<int> registriert{0};
    std::atomic<int64_t> lebenszeichen{0};
    BildschirmRef gestreamt;
    bool kein_bildschirm_gemeldet = false;
    std::atomic<int> neuer_strom_marke{0};

    std::atomic<bool> aufnahmeclient{false};
    // The wish outlives the stream: a stop clears the encoder's fixed-rate flag, and the next
    // start sets it again from here.
    std::atomic<bool> feste_bildrate_wunsch{false};
    std::atomic<bool> bild_melden{false};
    std::atomic<bool> erstes_melden{false};
    const char* erstes_encoder = "SDR";
    std::atomic<bool> wach{false};
    std::atomic<uint32_t> format{0};
    std::atomic<bool> geschlossen{false};  // the host quits: no stream starts

    int64_t letzte_ankunft_us = 0;  // capture queue
};
// Allocated once and never freed, so callbacks that still run while the process exits find it
// intact.
Aufnahmestand& stand() {
    static auto* s = new Aufnahmestand;
    return *s;
}

void probe_bearbeiten(const Aufnahmeprobe& p, uint64_t nummer);

// The sample handler of one stream (its number tells late samples of an
// earlier stream apart).
void stopp_melden(int32_t code, const std::string& text, uint64_t nummer);

// Both handlers capture the number by value and not the stream, so the stream does not keep itself
// alive through its own callbacks.
std::shared_ptr<Bildschirmaufnahme> strom_bauen(uint64_t nummer) {
    return std::make_shared<Bildschirmaufnahme>(
        aufnahme_schlange(),
        [nummer](const Aufnahmeprobe& p) {
            const uint64_t beginn = jetzt_us();
            probe_bearbeiten(p, nummer);
            if (Messung* m = messung()) m->probe(&Messung::rueckruf_aufnahme, jetzt_us() - beginn);
        },
        [nummer](int32_t code, const std::string& text) { stopp_melden(code, text, nummer); });
}

// The layout of a captured picture, as far as the measurement tells
// layouts apart.
struct Bildlage {
    uint32_t breite = 0, hoehe = 0, format = 0;
    size_t zeile0 = 0, zeile1 = 0;
    bool operator==(const Bildlage&) const = default;
};

// Keeps the figures of the measuring mode; without it the function returns at once. It must run on
// the capture queue, since the last layout and the last arrival time are plain variables.
void messung_ankunft(Messung* m, const Aufnahmeprobe& p, int64_t ankunft) {
    if (!m) return;
    // The capture's pictures are plain memory: no surface, no identity, no
    // extended pixels; the delivering thread has no service class.
    static std::atomic<bool> faden_gemeldet{false};
    faden_klasse_melden("Aufnahme", faden_gemeldet);
    if (const Pixelpuffer* b = p.bild.get()) {
        const Bildlage lage{b->breite(), b->hoehe(), b->format(), b->zeilenbytes(0),
                            b->ebenenzahl() > 1 ? b->zeilenbytes(1) : 0};
        static Bildlage letzte;  // capture queue
        // A line is written only when size, format or row length differs from the previous
        // picture, not for every picture.
        if (!(lage == letzte)) {
            letzte = lage;
            std::string ebenen;
            size_t bytes = 0;
            for (size_t i = 0; i < b->ebenenzahl(); ++i) {
                ebenen += (i ? ", " : "") + std::to_string(b->zeilenbytes(i));
                bytes += b->ebenengroesse(i);
            }
            protokoll_zeile("Messung %s: %s %s | IOSurface %s (ID %u, %zu Byte, Ebenen: %s) | Rand l%zu r%zu o%zu u%zu",
                            messung_uhrzeit().c_str(), "Aufnahme", bildbeschreibung(b).c_str(), "-", 0u, bytes,
                            ebenen.c_str(), size_t(0), size_t(0), size_t(0), size_t(0));
        }
    }
    if (p.status != Probenstatus::Komplett) {
        m->zaehlen(&Messung::aufnahme_sonst);
        return;
    }
    m->zaehlen(&Messung::aufnahme);
    Aufnahmestand& s = stand();
    if (s.letzte_ankunft_us) {
        int64_t luecke = ankunft - s.letzte_ankunft_us;
        int32_t fps = std::max(encoderstand().bildrate.load(), 1);
        // At 60 pictures a second the ordinary limit is about 41.7 ms: a gap of 50 ms counts as a
        // gap, one of 120 ms only as a long one. The rate is raised to at least 1 above, which
        // avoids a division by zero.
        if (luecke > 100'000) m->zaehlen(&Messung::lange_luecken);
        else if (double(luecke) > 2.5e6 / fps) m->zaehlen(&Messung::luecken);
        m->maximum(&Messung::luecke_max_us, luecke);
    }
    s.letzte_ankunft_us = ankunft;
    // A stamp later than the arrival gives 0; the negative difference would become a huge unsigned
    // number.
    m->probe(&Messung::verzoegerung, uint64_t(std::max<int64_t>(ankunft - p.pts_us, 0)));
}

// Grabber: one sample on the capture queue.
void probe_bearbeiten(const Aufnahmeprobe& p, uint64_t nummer) {
    Aufnahmestand& s = stand();
    // Checked before anything is touched, so a late sample of an old stream neither counts as a
    // sign of life nor replaces the held picture.
    if (nummer != s.strom_nummer.load()) return;
    Encoderstand& e = encoderstand();
    const int64_t ankunft = hostzeit_us();
    messung_ankunft(messung(), p, ankunft);
    // Samples without a new picture count as life too, so a still screen is not taken for a dead
    // capture.
    if (p.status == Probenstatus::Komplett || p.status == Probenstatus::Ruhe || p.status == Probenstatus::Gestartet)
        s.lebenszeichen.store(ankunft);
    if (p.status != Probenstatus::Komplett) {
        grabber().framesSkipped.fetch_add(1);
        return;
    }
    if (s.bild_melden.exchange(false)) protokoll_zeile("   angekommen: %s", bildbeschreibung(p.bild.get()).c_str());
    if (s.erstes_melden.exchange(false))
        protokoll_zeile("Aufnahme: erstes Bild %s (Encoder %s)", bildbeschreibung(p.bild.get()).c_str(), s.erstes_encoder);
    // Without a session, a pending one, a codec change or a planned probe nobody needs the
    // picture, so it is not even held.
    if (!e.g_session && !e.ausstehend && !e.wechsel_laeuft && !e.probe_vorgesehen.load()) return;

    // A sample without a usable time stamp takes its arrival time instead.
    const int64_t gestempelt = p.pts_us > 0 ? p.pts_us : ankunft;
    const int64_t pts = aufnahmezeit_ordnen(e, gestempelt);
    if (Messung* m = messung(); m && pts != gestempelt) m->zaehlen(&Messung::pts_plus);
    e.gehalten = p.bild;
    e.gehalten_aufnahme_us = uint64_t(pts);
    e.gehalten_ankunft_us = uint64_t(ankunft);
    // The flag says that the held picture has not reached the encoder yet. It is cleared only
    // after a successful submission below, so a picture passed over for pace or load stays held
    // and marked.
    e.frisch.store(1);
    if ((!e.g_session && !e.ausstehend) || e.testbild.load()) return;
    // After a format change, pictures in the old format may still arrive. The first one in the
    // candidate's input format ends the waiting and asks for a key picture.
    if (e.format_abwarten.load() && p.bild->format() == kandidat_eingabeformat(e.aktueller_kandidat.load())) {
        e.format_abwarten.store(0);
        schluesselbild_anfordern(e, GRUND_BEHELF);
    }
    grabber().framesIn.fetch_add(1);
    // The encoder runs on this queue's time: while it worked, newer pictures
    // queued up behind this one. Only the newest goes on; this one stays
    // held until the next replaces it, as when the encoder is full.
    if (p.neuere_wartet) {
        e.encoder_voll.fetch_add(1);
        if (Messung* m = messung()) m->zaehlen(&Messung::weg_voll);
        return;
    }
    const int32_t fps = e.bildrate.load();
    // Drops pictures that come faster than the set rate, judged by their time stamps in seconds
    // and not by arrival. A rate of 0 lets every picture through.
    if (fps > 0 && !im_takt(e.faellig, double(pts) / 1e6, fps)) {
        e.zu_schnell.fetch_add(1);
        if (Messung* m = messung()) m->zaehlen(&Messung::weg_schnell);
        return;
    }
    if (e.offene_bilder.load() < offen_grenze(e)) {
        if (bild_einreichen(p.bild, medienzeit_us(pts), uint64_t(pts), ART_FRISCH)) e.frisch.store(0);
        e.letzte_pts = medienzeit_us(pts);
    } else {
        e.encoder_voll.fetch_add(1);
        // With too many pictures open in the encoder, this one is kept as the held picture and the
        // time of the unmet demand is noted.
        e.nachfrage.store(jetzt_us());
        if (Messung* m = messung()) m->zaehlen(&Messung::weg_voll);
    }
}

// Takes the stream out of both sides without stopping it; that is left to the caller. The number
// is raised before the capture queue is asked, so samples already waiting there are dropped. The
// block may come later, so the capture side's reference goes away even if the wait is given up.
void strom_austragen() {
    Aufnahmestand& s = stand();
    s.strom.reset();
    s.registriert.store(0);
    s.strom_nummer.fetch_add(1);
    auf_aufnahme_warten("Strom eintragen", true, [] { stand().strom_aufnahme.reset(); });
}

void stopp_melden(int32_t code, const std::string& text, uint64_t nummer) {
    protokoll_zeile("Aufnahme gestoppt: %s (Code %ld)", text.c_str(), long(code));
    // The work moves to the life-cycle queue, and the number is checked there, because a teardown
    // or a new start may come before this block. Taking the stream out raises the number, so a
    // second report of the same stop does nothing.
    lebenslauf_schlange().asynchron([nummer] {
        Aufnahmestand& s = stand();
        if (nummer != s.strom_nummer.load()) return;
        encoderstand().feste_bildrate.store(0);
        // The held picture belongs to the capture queue and is released there.
        auf_aufnahme_warten("Aufnahme gestoppt: letztes Bild", true, [] { encoderstand().gehalten.reset(); });
        strom_austragen();
        if (!zuschauer_oder_aufnahmeclient()) return;
        dienstseite().lage_senden(true);
        if (!encoderstand().haengt.load()) aufnahme_wiederherstellen_spaeter(NEUSTART_NACH_STOPP);
    });
}

}  // namespace

Grabberzahlen& grabber() {
    static Grabberzahlen g;
    return g;
}

uint32_t aufnahmeformat_fuer(int32_t kandidat) { return kandidat_eingabeformat(kandidat); }
uint32_t aufnahmeformat() { return stand().format.load(); }

bool aufnahme_eingerichtet() { return stand().eingerichtet.load(); }

// Prepares the configuration, the encoder's rate figures and the picture timer, but starts no
// stream. Size and format set here last until a start replaces them with the encoder's choice. A
// rate of 0 or less gives a capture interval of 1/60 s.
void aufnahme_einrichten(int32_t breite, int32_t hoehe, int32_t bildrate, int32_t mbit) {
    Aufnahmestand& s = stand();
    const char* mess = std::getenv("VX_MESSUNG");
    if (mess && mess[0] == '1') {
        messung_einschalten();
        protokoll_zeile("Messmodus an (VX_MESSUNG=1), %s: alle 5 s eine Zeile \"Messung\", solange ein Zuschauer da "
                        "ist; Rolle des Prozesses %d; Zaehler %s, hoechstens %d offen",
                        messung_uhrzeit().c_str(), -1, "vor der Abgabe", offen_grenze(encoderstand()));
    }
    {
        std::lock_guard lock(s.konfig_sperre);
        s.konfig.breite = uint32_t(std::max(breite, 0));
        s.konfig.hoehe = uint32_t(std::max(hoehe, 0));
        s.konfig.format = FORMAT_XF44;
        s.konfig.takt_s = 1.0 / (bildrate > 0 ? bildrate : 60);
        s.konfig.tiefe = TIEFE;
    }
    Encoderstand& e = encoderstand();
    e.mbit.store(mbit);
    e.bildrate.store(bildrate);
    dispatch::Schlange& q = aufnahme_schlange();
    // The timer fires on the capture queue, the same queue that handles the samples.
    s.takt = std::make_unique<dispatch::Zeitgeber>(q, takt_bild);
    auto periode = std::chrono::nanoseconds(takt_periode_ns(bildrate));
    s.takt->starten(periode, periode, periode / 10);
    // Set last, so whoever sees it true finds the configuration and the timer in place.
    s.eingerichtet.store(true);
}

namespace {

// Tells whether the block finished, was cancelled before it began, or may still run after the
// caller has gone on. In the last case it must not refer to the caller's local variables.
enum class Warteausgang { Gelaufen, Entfaellt, LaeuftWeiter };

// Runs `block` on the capture queue and waits for it in 250 ms steps, at
// most 10 s, or only until the encoder is declared stuck when `bis_haenger`.
// A block that did not start in time is cancelled unless `spaeter`.
Warteausgang block_abwarten(std::function<void()> block, bool spaeter, bool bis_haenger, double& gewartet_s) {
    Encoderstand& e = encoderstand();
    struct Zustand {
        std::atomic<int> wert{0};  // 0 waiting, 1 running, 2 done, 3 cancelled
        dispatch::Semaphor fertig;
    };
    // Shared with the queued block, because either side may finish first when the wait is given
    // up.
    auto z = std::make_shared<Zustand>();
    aufnahme_schlange().asynchron([z, block = std::move(block)] {
        int erwartet = 0;
        // The block moves the value from 0 to 1, the caller from 0 to 3, and only one of them can
        // succeed. A cancelled block therefore never starts, and one that has started is never
        // reported as cancelled.
        if (!z->wert.compare_exchange_strong(erwartet, 1)) return;
        block();
        z->wert.store(2);
        z->fertig.signalisieren();
    });
    const uint64_t beginn = jetzt_us();
    for (;;) {
        if (z->fertig.warten(WARTESCHRITT)) return Warteausgang::Gelaufen;
        if ((bis_haenger && e.haengt.load()) || int64_t(jetzt_us() - beginn) >= WARTEN_HOECHSTENS_US) break;
    }
    gewartet_s = double(jetzt_us() - beginn) / 1e6;
    int erwartet = 0;
    if (!spaeter && z->wert.compare_exchange_strong(erwartet, 3)) return Warteausgang::Entfaellt;
    // The block may have finished between the last wait and this point; that still counts as run.
    if (z->wert.load() == 2) return Warteausgang::Gelaufen;
    return Warteausgang::LaeuftWeiter;
}

}  // namespace

// Runs a block on the capture queue and returns true only once it has finished. After false it may
// have been dropped, be running or still be waiting there, so its captures must own what they use.
// With `spaeter` it is left in the queue instead of being cancelled.
bool auf_aufnahme_warten(const char* name, bool spaeter, std::function<void()> block) {
    Encoderstand& e = encoderstand();
    dispatch::Schlange& q = aufnahme_schlange();
    // With a stuck encoder waiting is pointless: the block is queued for later or dropped, and the
    // caller goes on at once.
    if (e.haengt.load()) {
        if (spaeter) q.asynchron(std::move(block));
        return false;
    }
    // Waiting here for a block on the same queue would block the queue that has to run it, so it
    // is called directly.
    if (q.auf_dieser_schlange()) {
        block();
        return true;
    }
    double gewartet = 0;
    const Warteausgang a = block_abwarten(std::move(block), spaeter, true, gewartet);
    if (a == Warteausgang::Gelaufen) return true;
    const char* ausgang = a == Warteausgang::Entfaellt ? "entfaellt"
                          : spaeter                    ? "kommt nach, ohne Warten"
                                                       : "laeuft ohne Warten zu Ende";
    protokoll_zeile("%s: Aufnahmewarteschlange nach %.1f s nicht frei%s - %s", name, gewartet,
                    e.haengt.load() ? " (die Encoder-Sitzung antwortet nicht)" : "", ausgang);
    return false;
}

// Waits the full time even if the encoder is declared stuck, and has no direct path for the
// capture queue. Called from that queue it would wait 10 s for itself, then cancel the block and
// return false.
bool auf_aufnahme_warten_fuer_probe(std::function<void()> block) {
    double gewartet = 0;
    return block_abwarten(std::move(block), false, false, gewartet) == Warteausgang::Gelaufen;
}

namespace {

// The capture configuration a stream starts with, in the measurement's
// terms: the picture grows no cursor and is scaled to fit at full
// resolution; SDR pictures are sRGB with the BT.709 matrix, HDR10 ones
// BT.2100 PQ with the BT.2020 matrix.
void konfiguration_melden(const plattform::Aufnahmevorgabe& v) {
    protokoll_zeile("Messung %s: Aufnahme %ux%u %s, Farbraum %s, Matrix %s, Dynamik %ld, queueDepth %ld, "
                    "minimumFrameInterval %.2f ms, showsCursor %d, scalesToFit %d, captureResolution %ld, Ton %d",
                    messung_uhrzeit().c_str(), v.breite, v.hoehe, vierzeichen_text(v.format).c_str(),
                    v.pq ? "ITU-R 2100 PQ" : "sRGB", v.pq ? "ITU-R 2020" : "ITU-R 709-2", v.pq ? 1L : 0L,
                    long(v.tiefe), v.takt_s * 1000.0, 0, 1, 1L, systemton_angemeldet() ? 1 : 0);
}

// Starts the capture and waits at most 10 s for it: the X server holds a
// new connection while another client grabs it. A start given up is left
// to run on by itself, and the capture it brings up is stopped at once.
std::optional<int32_t> strom_starten_binnen(const std::shared_ptr<Bildschirmaufnahme>& strom,
                                            const plattform::Aufnahmevorgabe& v, std::string& fehler) {
    struct Start {
        std::mutex m;
        std::condition_variable cv;
        bool fertig = false, aufgegeben = false;
        int32_t code = 0;
        std::string fehler;
    };
    // The detached thread shares this record and the stream and holds its own copy of the
    // configuration, so it can outlive the call.
    auto start = std::make_shared<Start>();
    std::thread([start, strom, v] {
        std::string f;
        const int32_t code = strom->starten(v, f);
        std::unique_lock l(start->m);
        // The result and the giving up are both decided under this mutex. Either the caller gets
        // the code, or the thread sees that nobody waits and stops the stream it brought up. The
        // lock is released before stopping.
        if (start->aufgegeben) {
            l.unlock();
            if (code == 0) strom->stoppen();
            return;
        }
        start->fertig = true;
        start->code = code;
        start->fehler = std::move(f);
        start->cv.notify_all();
    }).detach();
    std::unique_lock l(start->m);
    // No value means the time ran out; a value is the platform's own code, with 0 for success. The
    // error text is filled in only when a code arrives.
    if (!start->cv.wait_for(l, std::chrono::microseconds(WARTEN_HOECHSTENS_US), [&] { return start->fertig; })) {
        start->aufgegeben = true;
        return std::nullopt;
    }
    fehler = std::move(start->fehler);
    return start->code;
}

}  // namespace

// Chooses the encoder first and starts the stream second, because the capture format and size
// follow from that choice. It returns true only with a registered stream. `startfehler`, when
// given, receives a failure code of the platform start in place of the log line; the other
// failures return false without filling it.
bool aufnahme_starten(const BildschirmRef& b, bool neuer_strom, Startfehler* startfehler) {
    Aufnahmestand& s = stand();
    Encoderstand& e = encoderstand();
    if (s.geschlossen.load()) {
        protokoll_zeile("Aufnahme: der Host endet - kein Strom");
        return false;
    }
    if (e.haengt.load()) {
        protokoll_zeile("Aufnahme: die Encoder-Sitzung antwortet nicht - kein Strom");
        return false;
    }
    if (!b) return false;
    // The measurement window begins with the stream, not with the last line
    // of a viewer before.
    if (messung()) (void)messung_abschliessen(forderungen_lesen(e), nullptr);
    int32_t w = 0, h = 0;
    bildschirm_stromgroesse(*b, w, h);
    host_hdr_setzen(b->hdr());
    zeiger_bildschirm_vormerken(b->punkte_w ? b->punkte_w : b->w);
    Stromwahl vorgabe;
    vorgabe.breite = w;
    vorgabe.hoehe = h;
    vorgabe.neuer_strom = neuer_strom;
    // The codec choice works on encoder state and so runs on the capture queue. The answer comes
    // back as a value, with a size that may differ from the one asked for; no value means the
    // queue did not get to it in time.
    const std::optional<Stromwahl> gewaehlt = auf_aufnahme_warten_mit(
        "Strom fuer einen Bildschirm", vorgabe, [](Stromwahl& wahl) { codecwahl_neuer_strom(wahl); });
    if (!gewaehlt) return false;
    const Stromwahl& wahl = *gewaehlt;
    if (wahl.kein_zuschauer) {
        protokoll_zeile("Aufnahme nicht gestartet: nach dem Abschluss der alten Sitzung kein Zuschauer mehr - keine "
                        "Sitzung, kein Strom");
        return false;
    }
    if (!wahl.gut) {
        protokoll_zeile("Encoder laesst sich nicht starten");
        return false;
    }
    if (!b->sc) {
        protokoll_zeile("Aufnahme: kein SCDisplay zum Bildschirm");
        return false;
    }
    plattform::Aufnahmevorgabe v;
    {
        // Filled in and copied under one lock, so the start works on a consistent set even if the
        // shared configuration changes afterwards.
        std::lock_guard lock(s.konfig_sperre);
        s.konfig.anzeige_id = b->displayID;
        s.konfig.breite = uint32_t(wahl.breite);
        s.konfig.hoehe = uint32_t(wahl.hoehe);
        s.konfig.format = aufnahmeformat_fuer(e.aktueller_kandidat.load());
        s.konfig.pq = e.hdr.load() != 0;
        s.konfig.sdr_weiss = hdr_sdr_weiss();
        v = s.konfig;
    }
    if (messung()) konfiguration_melden(v);
    // Taken before the start, since the first samples can arrive before the start call returns and
    // must already match. The failure exits below raise it again, so samples of an abandoned start
    // are ignored.
    const uint64_t nummer = s.strom_nummer.fetch_add(1) + 1;
    auto strom = strom_bauen(nummer);
    std::string fehler;
    const std::optional<int32_t> gestartet = strom_starten_binnen(strom, v, fehler);
    if (!gestartet) {
        s.strom_nummer.fetch_add(1);
        protokoll_zeile("Aufnahme: Start meldet sich nicht");
        return false;
    }
    const int32_t code = *gestartet;
    if (code != 0) {
        s.strom_nummer.fetch_add(1);
        if (startfehler)
            *startfehler = Startfehler{fehler, code};
        else
            protokoll_zeile("Aufnahme: Start misslungen (%s, Code %ld)", fehler.c_str(), long(code));
        return false;
    }
    // The start can take up to 10 s, so the viewer may have left meanwhile; a stream for nobody is
    // stopped again.
    if (!zuschauer_oder_aufnahmeclient()) {
        s.strom_nummer.fetch_add(1);
        strom->stoppen();
        protokoll_zeile("Aufnahme nicht gestartet: kein Zuschauer mehr");
        return false;
    }
    s.format.store(v.format);
    s.strom = strom;
    s.registriert.store(1);
    // The new stream's arrival gaps start with its own first picture.
    auf_aufnahme_warten("Strom eintragen", true, [strom] {
        stand().strom_aufnahme = strom;
        stand().letzte_ankunft_us = 0;
    });
    s.gestreamt = b;
    gestreamte_bildschirm_id_setzen(b->displayID);
    e.bildschirm_hz.store(b->hz);
    e.feste_bildrate.store(s.feste_bildrate_wunsch.load() ? 1 : 0);
    bildschirm_wach_halten(false);
    return true;
}

// The stream is moved out first, as taking it out would drop the reference needed for stopping. It
// is stopped only after the number was raised, so samples arriving during the stop are already
// ignored.
void aufnahme_abbauen() {
    Aufnahmestand& s = stand();
    std::shared_ptr<Bildschirmaufnahme> alt = std::move(s.strom);
    strom_austragen();
    if (alt) alt->stoppen();
}

// Only bars new streams; one that is running is not stopped here.
void aufnahme_schliessen() {
    stand().geschlossen.store(true);
    encoderstand().geschlossen.store(true);
}

// The mark stays through failed attempts and is cleared only when a restore succeeds.
void neuer_strom_vormerken(bool an) { stand().neuer_strom_marke.store(an ? 1 : 0); }
bool neuer_strom_vorgemerkt() { return stand().neuer_strom_marke.load() != 0; }

void aufnahme_wiederherstellen_spaeter(std::chrono::milliseconds nach) {
    lebenslauf_schlange().nach(nach, aufnahme_wiederherstellen);
}

// Several delayed calls may be pending at once; those that find a stream return here. A stuck
// encoder or the absence of any viewer also ends the chain of attempts.
void aufnahme_wiederherstellen() {
    Aufnahmestand& s = stand();
    if (s.strom || encoderstand().haengt.load() || !zuschauer_oder_aufnahmeclient()) return;
    BildschirmRef b = bildschirm_waehlen(ANLASS_START);
    if (!b) {
        // Reported once per absence, although the search repeats every 3 s; the flag is cleared
        // when a display is found.
        if (!s.kein_bildschirm_gemeldet) {
            s.kein_bildschirm_gemeldet = true;
            Lagepaar l = dienstseite().lage_bestimmen(true);
            protokoll_zeile("Kein Bildschirm - warte auf seine Rueckkehr (Hoststatus %d, Grund %d)", l.zustand, l.grund);
        }
        aufnahme_wiederherstellen_spaeter(NEUER_VERSUCH);
        return;
    }
    s.kein_bildschirm_gemeldet = false;
    if (aufnahme_starten(b, s.neuer_strom_marke.load() != 0)) {
        s.neuer_strom_marke.store(0);
        bildschirm_waehlen(ANLASS_START);
        bildschirmliste_senden();
        dienstseite().lage_senden(false);
        Encoderstand& e = encoderstand();
        protokoll_zeile("Aufnahme wiederhergestellt: Bildschirm %s, %.0f Hz, %s -> %ux%u%s",
                        bildschirm_groessen_text(*b).c_str(), b->hz, b->description().c_str(), e.breite, e.hoehe,
                        stromgroesse_zusatz().c_str());
        return;
    }
    if (zuschauer_oder_aufnahmeclient()) {
        protokoll_zeile("Aufnahme: neuer Versuch in 3 s");
        aufnahme_wiederherstellen_spaeter(NEUER_VERSUCH);
    }
}

void bildschirm_wach_halten(bool wecken) {
    Aufnahmestand& s = stand();
    // A new viewer wakes the screen even while it is already kept awake:
    // the previous viewer's screen may have been locked or put dark by hand.
    if (wecken) {
        if (const Status w = plattform::bildschirm_wecken(); !w)
            protokoll_zeile("Bildschirm wecken: %s", w.fehler().text.c_str());
    }
    // Only the first call suspends the screen saver. If that fails the flag is taken back, so the
    // next call tries again.
    if (s.wach.exchange(true)) return;
    if (plattform::bildschirmschoner_aussetzen(true)) {
        protokoll_zeile("Bildschirm %swach gehalten, bis der Zuschauer geht", wecken ? "geweckt und " : "");
    } else {
        s.wach.store(false);
        protokoll_zeile("Bildschirm wach halten: keine Verbindung zum X-Server");
    }
}

// Returns whether the screen was being kept awake, so a repeated call changes nothing.
bool bildschirm_schlafen_lassen() {
    if (!stand().wach.exchange(false)) return false;
    plattform::bildschirmschoner_aussetzen(false);
    return true;
}

// Attributes the picture does not carry appear as "-". Text beyond the 255 characters the buffer
// holds is cut off.
std::string bildbeschreibung(const Pixelpuffer* b) {
    if (!b) return "(kein Bild)";
    auto t = [](const std::optional<std::string>& a) { return a ? *a : std::string("-"); };
    char z[256];
    std::snprintf(z, sizeof z, "%s %ux%u, %s / %s / %s", vierzeichen_text(b->format()).c_str(), b->breite(), b->hoehe(),
                  t(b->farbe().primaerfarben).c_str(), t(b->farbe().transfer).c_str(), t(b->farbe().matrix).c_str());
    return z;
}

namespace {
// High dynamic range with an sRGB colour space is still treated as SDR. The capture setting and
// the picture's colour tags both ask here, so they agree on it.
bool pq_farbe(const Aufnahmefarbe& f) { return f.dynamik != Dynamikbereich::Sdr && f.raum != Farbraum::Srgb; }
}  // namespace

void aufnahme_farbe_setzen(plattform::Aufnahmevorgabe& v, const Aufnahmefarbe& f) {
    v.pq = pq_farbe(f);
    v.sdr_weiss = hdr_sdr_weiss();
    v.pq_farbe.primaer = f.raum == Farbraum::DisplayP3Pq ? PqPrimaer::P3 : PqPrimaer::Bt2020;
    v.pq_farbe.matrix = f.matrix == Farbmatrix::Bt709 ? PqMatrix::Bt709 : PqMatrix::Bt2020;
}

Farbanhang aufnahme_farbanhang(const Aufnahmefarbe& f) {
    if (!pq_farbe(f)) return Farbanhang{farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2};
    // Primaries and matrix are chosen independently: Display P3 with the BT.709 matrix gives P3
    // D65, PQ and BT.709.
    return Farbanhang{f.raum == Farbraum::DisplayP3Pq ? farbe::P3_D65 : farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ,
                      f.matrix == Farbmatrix::Bt709 ? farbe::ITU_R_709_2 : farbe::ITU_R_2020};
}

// Reads the atomic and not the stream pointer, which belongs to the life-cycle side.
bool aufnahme_laeuft() { return stand().registriert.load() != 0; }
int64_t letztes_lebenszeichen_us() { return stand().lebenszeichen.load(); }
void aufnahmeclient_setzen(bool da) { stand().aufnahmeclient.store(da); }
// An undecided admission counts as well, so the capture is kept or restored while it is open.
bool zuschauer_oder_aufnahmeclient() {
    return stand().aufnahmeclient.load() || dienstseite().zuschauer_da() || dienstseite().zulassung_offen();
}
void feste_bildrate_vorgeben(bool an) {
    stand().feste_bildrate_wunsch.store(an);
    encoderstand().feste_bildrate.store(an ? 1 : 0);
}
void naechstes_bild_melden() { stand().bild_melden.store(true); }
void erstes_bild_melden(const char* encoder) {
    // The pointer is kept, not the text, so the string must live until the first picture is
    // reported. It is set before the flag, because the capture queue reads it once it sees the
    // flag.
    stand().erstes_encoder = encoder;
    stand().erstes_melden.store(true);
}

// Changes the running stream without a new start. It uses the capture side's stream pointer and so
// belongs on the capture queue. The stream gets a changed copy first and the shared configuration
// follows only on success, so a refusal leaves the recorded values as they were.
bool aufnahme_umstellen(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, std::string& fehler) {
    Aufnahmestand& s = stand();
    if (!s.strom_aufnahme) {
        fehler = "keine laufende Aufnahme";
        return false;
    }
    plattform::Aufnahmevorgabe v;
    {
        std::lock_guard lock(s.konfig_sperre);
        v = s.konfig;
    }
    v.format = format;
    v.breite = breite;
    v.hoehe = hoehe;
    v.pq = pq;
    v.sdr_weiss = hdr_sdr_weiss();
    if (s.strom_aufnahme->konfigurieren(v, fehler) != 0) return false;
    {
        std::lock_guard lock(s.konfig_sperre);
        s.konfig = v;
    }
    s.format.store(format);
    return true;
}

// All four values are read under one lock, so they belong to the same configuration.
void aufnahme_vorgabe_lesen(uint32_t& format, uint32_t& breite, uint32_t& hoehe, bool& pq) {
    Aufnahmestand& s = stand();
    std::lock_guard lock(s.konfig_sperre);
    pq = s.konfig.pq;
    format = s.konfig.format;
    breite = s.konfig.breite;
    hoehe = s.konfig.hoehe;
}

// Sets one rate for stream, encoder and timer. The stream comes first, so when it refuses the
// other two keep the old rate. Without a stream the rate is stored for the next start; a rate
// below 1 changes nothing and still returns true.
bool aufnahme_bildrate_setzen(int32_t bildrate, std::string& fehler) {
    if (bildrate < 1) return true;
    Aufnahmestand& s = stand();
    plattform::Aufnahmevorgabe v;
    {
        std::lock_guard lock(s.konfig_sperre);
        v = s.konfig;
    }
    v.takt_s = 1.0 / bildrate;
    if (s.strom_aufnahme && s.strom_aufnahme->konfigurieren(v, fehler) != 0) return false;
    {
        std::lock_guard lock(s.konfig_sperre);
        // Only the interval is written back, so a size or format stored meanwhile is not
        // overwritten by the copy.
        s.konfig.takt_s = v.takt_s;
    }
    encoderstand().bildrate.store(bildrate);
    if (s.takt) {
        auto periode = std::chrono::nanoseconds(takt_periode_ns(bildrate));
        s.takt->starten(periode, periode, periode / 10);
    }
    return true;
}

namespace {

// What the encoder road reaches of the grab.
constexpr Aufnahmeseite SEITE{
    .eingerichtet = aufnahme_eingerichtet,
    .laeuft = aufnahme_laeuft,
    .haelt_an = aufnahmestrom_haelt_an,
    .zuschauer_oder_aufnahmeclient = zuschauer_oder_aufnahmeclient,
    .wiederherstellen = aufnahme_wiederherstellen,
    .neuer_strom_vormerken = neuer_strom_vormerken,
    .warten_fuer_probe = auf_aufnahme_warten_fuer_probe,
    .bildschirme = vx_bildschirme_holen,
    .gewaehlter_bildschirm = gewaehlter_bildschirm,
    .gestreamte_bildschirm_id = gestreamte_bildschirm_id,
    .bildschirm_edr = vx_bildschirm_edr,
    .bildrate_setzen = aufnahme_bildrate_setzen,
    .feste_bildrate_vorgeben = feste_bildrate_vorgeben,
    .umstellen = aufnahme_umstellen,
    .vorgabe_lesen = aufnahme_vorgabe_lesen,
    .testbild_erneuern = testbild_erneuern,
    .tonlast = tonlast,
};
// Registers the table while static objects are initialised, before any explicit setup call. The
// table is a compile-time constant and therefore ready by then.
[[maybe_unused]] const bool g_eingetragen = (aufnahmeseite_eintragen(SEITE), true);

}  // namespace

}  // namespace vx::host
