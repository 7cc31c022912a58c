#include "host/kodierung/encoderaufruf.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/basis/aufnahmeseite.h"
#include "host/basis/lebenslauf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/probe.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "host/basis/dienstseite.h"
#include "plattform/codecstatus.h"
#include "plattform/dispatch.h"
#include "plattform/kompression.h"
#include "plattform/prozess.h"

namespace vx::host {

namespace {

constexpr uint64_t SPAET_US = 20'000;
constexpr auto AUFRUF_SCHRITT = std::chrono::milliseconds(250);
constexpr uint64_t AUFRUF_FRIST_US = 3'000'000;
constexpr uint64_t VERZOEGERUNG_HOECHSTENS_US = 12'000'000;
constexpr uint64_t BESTAETIGEN_US = 500'000;
constexpr auto WACHE_TAKT = std::chrono::milliseconds(250);
constexpr uint64_t WACHE_SOLL_US = 300'000;
constexpr uint64_t AUFNAHME_SOLL_US = 50'000;
constexpr int PROBEN_HOECHSTENS = 3;
constexpr const char* AUFRUF_SCHLANGE = "local.vexandrial.encoderaufruf";
// A measure of the encoder's processor time older than this is no base for
// telling progress.
constexpr uint64_t RECHNEN_BASIS_US = 1'000'000;
// Less processor time than this between two looks is a thread that only
// looks up from a wait now and then, not an encoder at work.
constexpr uint64_t AUFRUF_RECHNEN_MINDESTENS_NS = 5'000'000;
// Waiting this long between two looks for a processor is an encoder starved
// by a busy machine, ready to run; one stuck in a call does not queue.
constexpr uint64_t AUFRUF_WARTEN_MINDESTENS_NS = 50'000'000;
// A test switch's call that never returns.
constexpr int64_t HAENGT_IMMER = INT64_MAX;

Fadenzeiten plattform_faeden_zeiten() {
    return faeden_zeiten_ns({dispatch::Schlange::thread_name(AUFRUF_SCHLANGE), X264_FADENNAME});
}

// Lateness of one queue: 128 intervals written without a lock.
struct Verzugsring {
    std::array<std::atomic<uint64_t>, 128> von{}, bis{};
    std::atomic<uint64_t> zaehler{0};
    void eintragen(uint64_t s, uint64_t e) {
        size_t i = size_t(zaehler.fetch_add(1) % von.size());
        bis[i].store(0);
        von[i].store(s);
        bis[i].store(e);
    }
    uint64_t ueberlappung(uint64_t a, uint64_t b) const {
        uint64_t summe = 0;
        for (size_t i = 0; i < von.size(); ++i) {
            uint64_t e = bis[i].load(), s = von[i].load();
            if (e == 0) continue;
            uint64_t lo = std::max(s, a), hi = std::min(e, b);
            if (hi > lo) summe += hi - lo;
        }
        return summe;
    }
};

struct Wache {
    std::mutex schlange_sperre;     // the call-queue lock
    dispatch::Schlange* schlange = nullptr;
    std::vector<dispatch::Schlange*> verlassen;  // abandoned, each with its hanging thread
    std::mutex zustand_sperre;      // the encoder-state lock
    std::atomic<int64_t> verlassene_aufrufe{0};
    Verzugsring a, b, c;
    std::once_flag einmal;
    dispatch::Schlange* wache_schlange = nullptr;
    dispatch::Schlange* pruef_schlange = nullptr;
    std::unique_ptr<dispatch::Zeitgeber> takt;
    // Watchdog queue only.
    uint64_t voriger_takt = 0;
    uint64_t alarm_seit = 0, fenster_start = 0;
    // The encoder's processor and ready-queue time at the last look, and
    // when they were read.
    Fadenzeiten rechnen;
    uint64_t rechnen_gelesen = 0;
    bool rechnen_gemeldet = false;  // "computes, no alarm" logged for this call
    // Under the encoder-state lock: the alarm that set `haengt`, the alarms
    // whose abandoned call came back after all (they use up no probe), and
    // whether a failed probe ended the probing for the run.
    uint32_t alarmnummer = 0;
    std::set<uint32_t> fehlalarme;
    bool endgueltig = false;
    std::atomic<int> aufnahme_probe{0};
    // Test switch: calls named "Einreichen" sleep this long before they run.
    std::atomic<int64_t> haenger_ms{-1};
    std::atomic<int> haenger_mal{0};
};
Wache& wache() {
    static auto* w = new Wache;
    return *w;
}

void haenger_lesen(Wache& w) {
    if (w.haenger_ms.load() >= 0) return;
    const char* t = std::getenv("VX_ENCODER_HAENGT");
    int64_t ms = 0;
    int mal = 1;
    if (t && (std::sscanf(t, "%ld", &ms) == 1 || std::strncmp(t, "immer", 5) == 0)) {
        if (std::strncmp(t, "immer", 5) == 0) ms = HAENGT_IMMER;
        if (const char* m = std::strchr(t, 'x')) mal = std::max(1, std::atoi(m + 1));
    }
    w.haenger_mal.store(ms > 0 ? mal : 0);
    w.haenger_ms.store(std::max<int64_t>(ms, 0));
}

dispatch::Schlange& aufrufschlange(Wache& w) {
    std::lock_guard lock(w.schlange_sperre);
    // An abandoned queue keeps its hanging thread: it is never destroyed.
    if (!w.schlange) w.schlange = new dispatch::Schlange(AUFRUF_SCHLANGE);
    return *w.schlange;
}

bool niemand_zuzusehen() {
    return dienstmodus() &&
           (!dienstseite().zuschauer_da() || aufnahmeseite().haelt_an() || dienstseite().bildschirm_gesperrt());
}

bool frist_pruefen(uint64_t jetzt, uint64_t& start, uint64_t& verzug) {
    Encoderstand& e = encoderstand();
    uint64_t seit = e.aufruf_seit.load();
    if (seit == 0 || e.rueckrufe_laufend.load() > 0) return false;
    start = std::max({seit, e.letzte_ausgabe.load(), e.ruhe_seit.load()});
    if (jetzt <= start || jetzt - start <= AUFRUF_FRIST_US) return false;
    verzug = verzoegerung(start, jetzt);
    return verzug + AUFRUF_FRIST_US < jetzt - start;
}

enum class Fortschritt { Rechnet, Steht, Unbekannt };

// Whether the encoder's threads (the call queue's, whose workers take its
// name, and the H.264 workers) ran on the processor, or waited for one,
// since the last look: a call that computes, or would if the machine let
// it, is slow, not hung. Without a recent base the look only takes one.
Fortschritt encoder_fortschritt(Wache& w, uint64_t jetzt) {
    const Fadenzeiten z = plattform_faeden_zeiten();
    const bool basis = w.rechnen_gelesen != 0 && jetzt - w.rechnen_gelesen <= RECHNEN_BASIS_US &&
                       z.rechnen_ns >= w.rechnen.rechnen_ns && z.warten_ns >= w.rechnen.warten_ns;
    const bool mehr = z.rechnen_ns > w.rechnen.rechnen_ns + AUFRUF_RECHNEN_MINDESTENS_NS ||
                      z.warten_ns > w.rechnen.warten_ns + AUFRUF_WARTEN_MINDESTENS_NS || z.bereit > 0;
    w.rechnen = z;
    w.rechnen_gelesen = jetzt;
    if (!basis) return Fortschritt::Unbekannt;
    return mehr ? Fortschritt::Rechnet : Fortschritt::Steht;
}

void alarm_bestaetigen(Wache& w, const char* grund, uint64_t jetzt, uint64_t start) {
    if (w.alarm_seit == 0) {
        w.alarm_seit = std::max<uint64_t>(jetzt, 1);
        w.fenster_start = start;
    }
    if (jetzt - w.alarm_seit < BESTAETIGEN_US) return;
    w.alarm_seit = 0;
    encoder_alarm(grund, 0, 0);
}

// An overdue call or output whose encoder still computes raises no alarm
// (said once per call); the first look past the deadline only takes the
// measure.
bool rechnet_noch(Wache& w, uint64_t jetzt, uint64_t fenster_start) {
    const Fortschritt f = encoder_fortschritt(w, jetzt);
    if (f == Fortschritt::Steht) return false;
    if (f == Fortschritt::Rechnet && !w.rechnen_gemeldet) {
        w.rechnen_gemeldet = true;
        protokoll_zeile("Encoder %s: die Frist ist ueberschritten (%.1f s seit dem Beginn ihres Fensters), aber der "
                        "Encoder rechnet noch - kein Alarm",
                        codec_kandidat(encoderstand().aktueller_kandidat.load()).name,
                        double(jetzt - std::min(jetzt, fenster_start)) / 1e6);
    }
    w.alarm_seit = 0;
    return true;
}

// The call abandoned for `alarm` came back after all: that alarm took a
// slow session for a hung one, so it uses up no probe; when it had ended
// the probing for the run, a probe decides again.
void fehlalarm(uint32_t alarm) {
    Wache& w = wache();
    Encoderstand& e = encoderstand();
    bool probe = false;
    {
        std::lock_guard lock(w.zustand_sperre);
        if (alarm == 0 || !w.fehlalarme.insert(alarm).second) return;
        if (e.haengt.load() && !e.probe_vorgesehen.load() && !w.endgueltig) {
            e.probe_vorgesehen.store(1);
            probe = true;
        }
    }
    protokoll_zeile_sichern("Encoder: der Alarm war falsch, die Sitzung antwortete spaet - er zaehlt nicht gegen die "
                            "Proben dieses Laufs%s",
                            probe ? ", eine kleine Probesitzung prueft, ob eine neue Sitzung arbeitet" : "");
    if (probe) {
        encoder_wache_starten();
        w.pruef_schlange->nach(std::chrono::seconds(1), encoder_probe);
    }
}

}  // namespace

bool frist_ueberschritten(uint64_t jetzt, uint64_t* start, uint64_t* verzug) {
    uint64_t s = 0, v = 0;
    bool r = frist_pruefen(jetzt, s, v);
    if (start) *start = s;
    if (verzug) *verzug = v;
    return r;
}

bool encoder_aufruf(const char* name, const std::function<int32_t()>& block, int32_t* status) {
    Wache& w = wache();
    haenger_lesen(w);
    dispatch::Schlange& q = aufrufschlange(w);
    struct Zustand {
        std::atomic<int> wert{0};  // 0 waiting, 1 returned, 2 abandoned
        dispatch::Semaphor fertig;
        int32_t status = 0;
        std::atomic<uint32_t> alarm{0};  // the alarm it was abandoned for
    };
    auto z = std::make_shared<Zustand>();
    const uint64_t eingereiht = jetzt_us();
    const bool haengen = std::strcmp(name, "Einreichen") == 0 && w.haenger_mal.load() > 0 &&
                         w.haenger_mal.fetch_sub(1) > 0;
    const std::string n = name;
    q.asynchron([z, block, eingereiht, haengen, n, &w] {
        uint64_t beginn = jetzt_us();
        if (beginn >= eingereiht + SPAET_US) w.c.eintragen(eingereiht, beginn);
        if (haengen && w.haenger_ms.load() == HAENGT_IMMER)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        if (haengen) std::this_thread::sleep_for(std::chrono::milliseconds(w.haenger_ms.load()));
        // An abandoned call never runs its block: the caller's state is gone.
        int32_t st = z->wert.load() == 2 ? codec::SITZUNG_UNGUELTIG : block();
        z->status = st;
        int erwartet = 0;
        if (z->wert.compare_exchange_strong(erwartet, 1)) {
            z->fertig.signalisieren();
            return;
        }
        protokoll_zeile_sichern("Encoder: %s an der zurueckgelassenen Sitzung kehrte nach %.1f s zurueck (Status %d) - "
                                "niemand nimmt das Ergebnis ab",
                                n.c_str(), double(jetzt_us() - beginn) / 1e6, st);
        fehlalarm(z->alarm.load());
    });
    Encoderstand& e = encoderstand();
    for (;;) {
        if (z->fertig.warten(AUFRUF_SCHRITT)) break;
        if (!e.haengt.load()) continue;
        {
            std::lock_guard lock(w.zustand_sperre);
            z->alarm.store(w.alarmnummer);
        }
        int erwartet = 0;
        if (!z->wert.compare_exchange_strong(erwartet, 2)) {
            z->fertig.warten();
            break;
        }
        {
            std::lock_guard lock(w.schlange_sperre);
            if (w.schlange == &q) {
                w.verlassen.push_back(w.schlange);
                w.schlange = nullptr;
            }
        }
        w.verlassene_aufrufe.fetch_add(1);
        return false;
    }
    if (status) *status = z->status;
    return true;
}

void encoder_wache_takt() {
    Wache& w = wache();
    Encoderstand& e = encoderstand();
    const uint64_t jetzt = jetzt_us();
    if (w.voriger_takt && jetzt >= w.voriger_takt + WACHE_SOLL_US + SPAET_US)
        w.a.eintragen(w.voriger_takt + WACHE_SOLL_US, jetzt);
    w.voriger_takt = jetzt;
    if (aufnahmeseite().eingerichtet() && w.aufnahme_probe.exchange(1) == 0)
        aufnahme_schlange().asynchron([jetzt] {
            uint64_t r = jetzt_us();
            if (r >= jetzt + AUFNAHME_SOLL_US + SPAET_US) wache().b.eintragen(jetzt + AUFNAHME_SOLL_US, r);
            wache().aufnahme_probe.store(0);
        });
    if (e.haengt.load()) {
        w.alarm_seit = 0;
        return;
    }
    if (niemand_zuzusehen()) {
        e.ruhe_seit.store(jetzt);
        w.alarm_seit = 0;
        return;
    }
    // Call test, then output test; either counts only while the encoder
    // makes no progress.
    uint64_t start = 0, verzug = 0;
    const char* grund = nullptr;
    if (frist_pruefen(jetzt, start, verzug)) {
        grund = "Aufruf an die Sitzung kehrt nicht zurueck";
    } else if ((!dienstmodus() || aufnahmeseite().laeuft()) && e.offene_bilder.load() > 0 &&
               e.rueckrufe_laufend.load() == 0) {
        start = std::max(e.letzte_ausgabe.load(), e.ruhe_seit.load());
        if (e.nachfrage.load() >= start && jetzt > start && jetzt - start > AUFRUF_FRIST_US &&
            verzoegerung(start, jetzt) + AUFRUF_FRIST_US < jetzt - start)
            grund = "keine Ausgabe";
    }
    if (!grund) {
        w.rechnen_gemeldet = false;
    } else if (!rechnet_noch(w, jetzt, start)) {
        alarm_bestaetigen(w, grund, jetzt, start);
        return;
    }
    if (w.alarm_seit) {
        protokoll_zeile("Encoder %s: die Frist war ueberschritten (%.1f s seit dem Beginn ihres Fensters), dann kam die "
                        "Antwort - kein Alarm",
                        codec_kandidat(e.aktueller_kandidat.load()).name,
                        double(jetzt - std::min(jetzt, w.fenster_start)) / 1e6);
        w.alarm_seit = 0;
    }
}

void encoder_wache_starten() {
    Wache& w = wache();
    std::call_once(w.einmal, [&w] {
        w.wache_schlange = new dispatch::Schlange("local.vexandrial.encoderwache");
        w.pruef_schlange = new dispatch::Schlange("local.vexandrial.encoderpruefung");
        w.takt = std::make_unique<dispatch::Zeitgeber>(*w.wache_schlange, encoder_wache_takt);
        w.takt->starten(WACHE_TAKT, WACHE_TAKT, std::chrono::milliseconds(50));
    });
}

void encoder_alarm(const char* grund, int32_t status, uint64_t bildzeit_us) {
    Wache& w = wache();
    Encoderstand& e = encoderstand();
    int32_t k = 0;
    bool probe = false;
    {
        std::lock_guard lock(w.zustand_sperre);
        if (e.haengt.load()) return;
        k = zuruecklassen(e.sitzungsnummer.load(), jetzt_us()) - 1;
        ++w.alarmnummer;
        probe = !w.endgueltig && k - int32_t(w.fehlalarme.size()) < PROBEN_HOECHSTENS;
        e.probe_vorgesehen.store(probe ? 1 : 0);
        e.haengt.store(1);
    }
    const uint64_t jetzt = jetzt_us();
    const uint64_t letzte = e.letzte_ausgabe.load();
    const uint64_t verzug = verzoegerung(std::min(letzte, jetzt), jetzt);
    char folge[160];
    if (probe)
        std::snprintf(folge, sizeof folge,
                      "eine kleine Probesitzung prueft, ob eine neue Sitzung arbeitet (%d zurueckgelassen)", k + 1);
    else
        std::snprintf(folge, sizeof folge, "keine neue Sitzung in diesem Lauf");
    std::string abgabe = bildzeit_us ? abgabe_text("Bild", bildzeit_us, jetzt)
                                     : abgabe_text("aeltestes offenes Bild", e.abgaben.aeltestes(), jetzt);
    protokoll_zeile_sichern(
        "Encoder %s antwortet nicht (%s, Status %d): %d Bild(er) offen, seit %.1f s keine Ausgabe (Frist %.1f s, "
        "Verzoegerung im System %.1f s), %s - keine Zufuhr mehr, die Sitzung bleibt unberuehrt, %s",
        codec_kandidat(e.aktueller_kandidat.load()).name, grund, status, e.offene_bilder.load(),
        jetzt > letzte ? double(jetzt - letzte) / 1e6 : 0.0, double(verzug + AUFRUF_FRIST_US) / 1e6,
        double(verzug) / 1e6, abgabe.c_str(), folge);
    encoder_wache_starten();
    // The menu shows the stuck encoder at once, whether a probe follows or not.
    if (probe) {
        w.pruef_schlange->nach(std::chrono::seconds(1), encoder_probe);
        w.wache_schlange->asynchron([] { dienstseite().menue_auffrischen(); });
    } else {
        w.wache_schlange->asynchron([] {
            dienstseite().lage_senden(true);
            dienstseite().menue_auffrischen();
        });
    }
    // The session is set aside untouched: never completed, never released.
    aufnahme_schlange().asynchron([] {
        Encoderstand& e = encoderstand();
        if (e.g_session) e.beiseite = e.g_session;
        e.g_session.reset();
    });
}

void keine_neue_sitzung(const char* grund) {
    Wache& w = wache();
    // The state changes before the line is written: whoever reads the line
    // finds the probe closed and the run's verdict final.
    {
        std::lock_guard lock(w.zustand_sperre);
        encoderstand().probe_vorgesehen.store(0);
        w.endgueltig = true;
    }
    protokoll_zeile_sichern("Encoder: %s - keine neue Sitzung in diesem Lauf (%d zurueckgelassen)", grund,
                            zurueckgelassen().anzahl.load());
    encoder_wache_starten();
    w.wache_schlange->asynchron([] {
        dienstseite().lage_senden(true);
        dienstseite().menue_auffrischen();
    });
}

uint64_t verzoegerung(uint64_t von, uint64_t bis) {
    if (bis <= von) return 0;
    Wache& w = wache();
    uint64_t v = std::max({w.a.ueberlappung(von, bis), w.b.ueberlappung(von, bis), w.c.ueberlappung(von, bis)});
    return std::min(v, VERZOEGERUNG_HOECHSTENS_US);
}

Encoderlage encoder_lage() {
    Encoderstand& e = encoderstand();
    return {e.haengt.load() != 0, e.probe_vorgesehen.load() != 0};
}

bool encoder_beim_beenden_melden() {
    if (encoder_lage().steht) {
        protokoll_zeile_sichern("Beenden: die Encoder-Sitzung antwortet nicht und bleibt unberuehrt");
        return false;
    }
    if (const int32_t zahl = zurueckgelassen().anzahl.load(); zahl > 0)
        protokoll_zeile_sichern("Beenden: %d zurueckgelassene Encoder-Sitzung(en) bleiben unberuehrt", zahl);
    return true;
}

void verzug_eintragen(char ring, uint64_t von, uint64_t bis) {
    Wache& w = wache();
    (ring == 'A' ? w.a : ring == 'B' ? w.b : w.c).eintragen(von, bis);
}

void encoder_haenger_setzen(int64_t ms, int mal) {
    Wache& w = wache();
    w.haenger_ms.store(ms);
    w.haenger_mal.store(mal);
}

std::string abgabe_text(const char* was, uint64_t abgabe_us, uint64_t jetzt_us) {
    auto jetzt = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(jetzt);
    std::tm lokal{};
    localtime_r(&t, &lokal);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(jetzt.time_since_epoch()).count() % 1000);
    char uhr[96];
    std::snprintf(uhr, sizeof uhr, "%04d-%02d-%02d %02d:%02d:%02d.%03d", lokal.tm_year + 1900, lokal.tm_mon + 1,
                  lokal.tm_mday, lokal.tm_hour, lokal.tm_min, lokal.tm_sec, ms);
    char text[256];
    if (abgabe_us != 0 && abgabe_us <= jetzt_us)
        std::snprintf(text, sizeof text, "%s vor %.1f ms abgegeben, %s", was, double(jetzt_us - abgabe_us) / 1000.0, uhr);
    else
        std::snprintf(text, sizeof text, "%s: Abgabe unbekannt, %s", was, uhr);
    return text;
}

Zurueckgelassen& zurueckgelassen() {
    static Zurueckgelassen z;
    return z;
}

int32_t zuruecklassen(uint64_t sitzungsnummer, uint64_t jetzt_us) {
    Zurueckgelassen& z = zurueckgelassen();
    int32_t k = z.anzahl.fetch_add(1);
    if (k >= 0 && k < int32_t(z.plaetze.size())) {
        z.plaetze[size_t(k)].sitzung.store(sitzungsnummer);
        z.plaetze[size_t(k)].zeit_us.store(jetzt_us);
        z.plaetze[size_t(k)].gemeldet.store(0);
    }
    return k + 1;
}

void protokoll_zeile_sichern(const char* format, ...) {
    va_list args;
    va_start(args, format);
    protokoll_zeile_v(format, args);
    va_end(args);
    hostprotokoll_sichern();
}

}  // namespace vx::host
