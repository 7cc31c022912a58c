#include "host/kodierung/probe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/basis/aufnahmeseite.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "host/basis/uhr.h"
#include "host/basis/dienstseite.h"
#include "host/basis/protokoll.h"
#include "host/basis/lebenslauf.h"
#include "plattform/dispatch.h"
#include "plattform/kompression.h"
#include "plattform/prozess.h"

namespace vx::host {

namespace {

constexpr uint32_t BREITE = 640, HOEHE = 360;
constexpr uint64_t FRIST_US = 2'000'000;
constexpr auto SCHRITT = std::chrono::milliseconds(250);
constexpr uint64_t RECHNEN_HOECHSTENS_US = 15'000'000;
// Less processor time than this per step is a thread that only looks up
// from a wait now and then.
constexpr uint64_t RECHNEN_MINDESTENS_NS = 5'000'000;
// Waiting this long per step for a processor is a probe starved by a busy
// machine: its threads are ready to run, not stuck. A thread that only wakes
// from a wait now and then queues for a few milliseconds at most.
constexpr uint64_t WARTEN_MINDESTENS_NS = 50'000'000;
constexpr const char* PROBE_SCHLANGE = "local.vexandrial.encoderprobe";

std::atomic<bool> g_haenger{false};

// Where the probe session is. Whoever moves it on first (the probe's queue
// or the waiter giving up) owns the session from there.
enum class Probenlauf : int32_t {
    Laeuft,                   // opened, its picture not back yet
    BildDa,                   // the picture came, completing
    AufgegebenOhneBild,       // the waiter gave up before the picture
    Fertig,                   // the probe's queue finished with the session
    AufgegebenImAbschluss,    // the waiter gave up while it completed
};

// What the probe came to.
enum class Probenurteil : int32_t {
    Offen,           // not decided yet
    Gut,             // the picture came in time and the session completed
    NichtGeoeffnet,  // the session could not be opened or set up
    Status,          // the encoder refused the picture or reported a failed one
    KeinBild,        // no picture within the deadline
    KeinAbschluss,   // the picture came, the completion did not
};

// Shared by the waiter, the probe's queue and the probe session's output.
struct VXProbe {
    std::atomic<Probenlauf> zustand{Probenlauf::Laeuft};
    std::atomic<Probenurteil> ergebnis{Probenurteil::Offen};
    std::atomic<int32_t> rueckruf{0};  // 0 none yet, 1 a good picture, 2 a failed one
    std::atomic<int32_t> status{0};
    std::atomic<uint64_t> t_offen{0}, t_bild{0};
    dispatch::Semaphor fertig, bild;
    void beenden(Probenurteil e) {
        ergebnis.store(e);
        fertig.signalisieren();
    }
};

template <typename T>
bool cas(std::atomic<T>& a, T von, T nach) {
    return a.compare_exchange_strong(von, nach);
}

void probesitzung_anlegen(int32_t kandidat, const std::shared_ptr<VXProbe>& p) {
    const CodecKandidat& k = codec_kandidat(kandidat);
    KompressionRef s;
    std::weak_ptr<VXProbe> schwach = p;
    int32_t st = Kompressionssitzung::anlegen(
        BREITE, HOEHE, k.codec, kandidat_faehigkeit(kandidat).hardware.load() != 0,
        [schwach](uint64_t, int32_t status, uint32_t, const Kodierprobe* probe) {
            auto p = schwach.lock();
            if (!p || g_haenger.load()) return;
            if (cas(p->rueckruf, 0, status == 0 && probe ? 1 : 2)) {
                p->status.store(status);
                p->t_bild.store(jetzt_us());
                p->bild.signalisieren();
            }
        },
        s);
    if (st != 0 || !s) return p->beenden(Probenurteil::NichtGeoeffnet);
    encoderstand().letzte_neue_sitzung.store(jetzt_us());
    auto profil = profil_konstante_suchen(k.profilname);
    PixelpufferRef grau;
    uint32_t format = kandidat_eingabeformat(kandidat);
    if (!profil || s->setzen(KEigenschaft::ProfileLevel, *profil) != 0 ||
        pixelpuffer_anlegen(BREITE, HOEHE, format, grau) != PufferStatus::Ok) {
        if (!cas(p->zustand, Probenlauf::Laeuft, Probenlauf::Fertig)) return;
        s->ungueltig_machen();
        return p->beenden(Probenurteil::NichtGeoeffnet);
    }
    for (size_t e = 0; e < grau->ebenenzahl(); ++e) std::memset(grau->ebene(e), 128, grau->ebenengroesse(e));
    s->setzen(KEigenschaft::RealTime, true);
    s->setzen(KEigenschaft::AllowFrameReordering, false);
    for (auto e : {KEigenschaft::ColorPrimaries, KEigenschaft::TransferFunction, KEigenschaft::YCbCrMatrix})
        s->setzen(e, std::string(farbe::ITU_R_709_2));
    s->vorbereiten();
    p->t_offen.store(jetzt_us());
    st = s->bild_codieren(grau, Medienzeit{0, 60}, Medienzeit{}, false, 0, nullptr);
    grau.reset();
    if (st != 0) {
        p->status.store(st);
        return p->beenden(Probenurteil::Status);
    }
    while (!p->bild.warten(std::chrono::milliseconds(100)))
        if (p->zustand.load() == Probenlauf::AufgegebenOhneBild) return;
    if (p->rueckruf.load() != 1) return p->beenden(Probenurteil::Status);
    if (!cas(p->zustand, Probenlauf::Laeuft, Probenlauf::BildDa)) return;
    s->abschliessen();
    if (!cas(p->zustand, Probenlauf::BildDa, Probenlauf::Fertig)) return;
    s->ungueltig_machen();
    p->beenden(Probenurteil::Gut);
}

// Processor time of the probe's threads: its queue's, whose encoder
// workers take that name, and the H.264 workers.
Fadenzeiten probe_zeiten() {
    return faeden_zeiten_ns({dispatch::Schlange::thread_name(PROBE_SCHLANGE), X264_FADENNAME});
}

Probenurteil warten(VXProbe& p, uint64_t t0) {
    uint64_t frist = t0 + FRIST_US;
    Fadenzeiten zeiten = probe_zeiten();
    for (;;) {
        uint64_t jetzt = jetzt_us();
        auto schritt = jetzt < frist ? std::min<std::chrono::microseconds>(std::chrono::microseconds(frist - jetzt), SCHRITT)
                                     : std::chrono::duration_cast<std::chrono::microseconds>(SCHRITT);
        if (p.fertig.warten(schritt)) return p.ergebnis.load();
        jetzt = jetzt_us();
        // Like a call, a probe whose encoder still computes, or waits for a
        // processor, is slow on a busy machine, not stuck: it gets time up
        // to the longest deadline.
        const Fadenzeiten neu = probe_zeiten();
        const bool rechnet = neu.rechnen_ns > zeiten.rechnen_ns + RECHNEN_MINDESTENS_NS ||
                             neu.warten_ns > zeiten.warten_ns + WARTEN_MINDESTENS_NS || neu.bereit > 0;
        zeiten = neu;
        if (jetzt < t0 + FRIST_US + verzoegerung(t0, jetzt)) continue;
        if (rechnet && jetzt < t0 + RECHNEN_HOECHSTENS_US) continue;
        if (cas(p.zustand, Probenlauf::Laeuft, Probenlauf::AufgegebenOhneBild)) return Probenurteil::KeinBild;
        if (p.fertig.warten(std::chrono::seconds(2))) return p.ergebnis.load();
        if (cas(p.zustand, Probenlauf::BildDa, Probenlauf::AufgegebenImAbschluss)) return Probenurteil::KeinAbschluss;
        return p.fertig.warten(std::chrono::nanoseconds(0)) ? p.ergebnis.load() : Probenurteil::KeinAbschluss;
    }
}

}  // namespace

void probe_haenger_setzen(bool an) { g_haenger.store(an); }

void encoder_probe() {
    if (std::getenv("VX_ENCODER_PROBE_HAENGT")) g_haenger.store(true);
    Encoderstand& e = encoderstand();
    int32_t kandidat = e.aktueller_kandidat.load();
    if (aufnahmeseite().eingerichtet()) {
        // Shared: a block still running when the wait gave up writes here.
        auto gelesen = std::make_shared<std::atomic<int32_t>>(kandidat);
        bool gelaufen = aufnahmeseite().warten_fuer_probe([gelesen] {
            Encoderstand& st = encoderstand();
            if (st.g_session) st.beiseite = st.g_session;
            st.g_session.reset();
            gelesen->store(st.aktueller_kandidat.load());
        });
        kandidat = gelesen->load();
        if (!gelaufen) {
            keine_neue_sitzung("die Aufnahmewarteschlange ist nicht frei fuer die Probe");
            return;
        }
    }
    const uint64_t beginn = jetzt_us();
    Probenurteil ergebnis = Probenurteil::NichtGeoeffnet;
    auto p = std::make_shared<VXProbe>();
    if (kandidat >= 0 && kandidat <= 7) {
        // Its own queue: a hanging probe keeps only that one.
        static auto* probeschlangen = new std::vector<std::unique_ptr<dispatch::Schlange>>;
        probeschlangen->push_back(std::make_unique<dispatch::Schlange>(PROBE_SCHLANGE));
        dispatch::Schlange* q = probeschlangen->back().get();
        q->asynchron([kandidat, p] { probesitzung_anlegen(kandidat, p); });
        ergebnis = warten(*p, beginn);
    }
    const double gesamt = double(jetzt_us() - beginn) / 1000.0;
    const CodecKandidat& k = codec_kandidat(kandidat);
    if (ergebnis == Probenurteil::Gut) {
        uint64_t o = p->t_offen.load(), b = p->t_bild.load();
        protokoll_zeile_sichern("Encoder: Probesitzung (%s, %ux%u) lieferte ihr Bild in %.1f ms (gesamt %.1f ms) - vor dem "
                                "naechsten Bild entsteht eine frische Sitzung, die alte bleibt unberuehrt (%d "
                                "zurueckgelassen)",
                                k.name, BREITE, HOEHE, o && b >= o ? double(b - o) / 1000.0 : 0.0, gesamt,
                                zurueckgelassen().anzahl.load());
        aufnahme_schlange().asynchron(frische_sitzung_vormerken);
        return;
    }
    // A session that was opened stays behind untouched.
    if (ergebnis == Probenurteil::Status || ergebnis == Probenurteil::KeinBild ||
        ergebnis == Probenurteil::KeinAbschluss)
        zuruecklassen(0, jetzt_us());
    char grund[96];
    switch (ergebnis) {
        case Probenurteil::NichtGeoeffnet: std::snprintf(grund, sizeof grund, "liess sich nicht oeffnen"); break;
        case Probenurteil::Status:
            std::snprintf(grund, sizeof grund, "meldete Status %d", p->status.load());
            break;
        case Probenurteil::KeinBild: std::snprintf(grund, sizeof grund, "lieferte ihr Bild nicht in der Frist"); break;
        default: std::snprintf(grund, sizeof grund, "lieferte ihr Bild, endete aber nicht in der Frist"); break;
    }
    char text[256];
    std::snprintf(text, sizeof text, "die Probesitzung (%s, %ux%u) %s (nach %.1f ms)", k.name, BREITE, HOEHE, grund,
                  gesamt);
    keine_neue_sitzung(text);
}

void frische_sitzung_vormerken() {
    Encoderstand& e = encoderstand();
    if (e.g_session) e.beiseite = e.g_session;
    e.g_session.reset();
    e.sitzungsnummer.store(0);
    e.offene_bilder.store(0);
    e.nachfrage.store(0);
    e.rueckruf_fehler.store(0);
    e.aufruf_seit.store(0);
    e.ruhe_seit.store(jetzt_us());
    e.ausstehend = 1;
    e.nur_schluesselbilder.store(1);
    schluesselbild_anfordern(e, GRUND_PROBE);
    e.haengt.store(0);
    e.probe_vorgesehen.store(0);
    dienstseite().menue_auffrischen();
    lebenslauf_schlange().asynchron([] {
        if (!aufnahmeseite().zuschauer_oder_aufnahmeclient()) return;
        if (!aufnahmeseite().laeuft()) {
            aufnahmeseite().wiederherstellen();
            return;
        }
        // The stream runs on: no restore owes the viewer a new one.
        aufnahmeseite().neuer_strom_vormerken(false);
        dienstseite().lage_senden(false);
    });
}

}  // namespace vx::host
