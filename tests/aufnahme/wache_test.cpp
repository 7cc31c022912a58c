// The encoder call queue and its watchdog in this process: a slow call
// that returns raises no alarm, nor does one past the deadline that keeps
// computing or is starved of the processor; a hanging call is abandoned after the deadline with the one
// "antwortet nicht" line, the probe finds that a new session works, the
// stuck state clears, and the call's late return marks the alarm as false;
// the measured system delay counts at most 12 s; a probe whose picture
// never comes is given up.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "host/capture/aufnahme.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/probe.h"
#include "host/basis/lebenslauf.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "host/menueleiste/tafelwerk.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// A home of its own, so the host log lands in a folder the test reads.
const test::Heim& heim_mit_protokoll() {
    static auto* h = [] {
        auto* neu = new test::Heim;
        neu->fuer_diesen_prozess();
        hostprotokoll_oeffnen();
        return neu;
    }();
    return *h;
}

std::string protokoll() { return test::datei_lesen(hostprotokoll_pfad()); }

// What the encoder's record said at each menu refresh: stuck, probe pending.
struct Auffrischung {
    bool steht = false, probe_offen = false;
};
std::mutex g_auffrischungen_sperre;
std::vector<Auffrischung>* g_auffrischungen = new std::vector<Auffrischung>;

void auffrischen_merken() {
    const Encoderstand& e = encoderstand();
    std::lock_guard lock(g_auffrischungen_sperre);
    g_auffrischungen->push_back({e.haengt.load() != 0, e.probe_vorgesehen.load() != 0});
}

// Counts refreshes from now on that saw the encoder in the given state.
bool aufgefrischt_mit(bool steht, bool probe_offen) {
    std::lock_guard lock(g_auffrischungen_sperre);
    for (const Auffrischung& a : *g_auffrischungen)
        if (a.steht == steht && a.probe_offen == probe_offen) return true;
    return false;
}

bool warten_bis(const std::function<bool()>& b, std::chrono::milliseconds frist) {
    auto ende = std::chrono::steady_clock::now() + frist;
    while (!b()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Wache, VerzoegerungZaehltHoechstens12Sekunden) {
    heim_mit_protokoll();
    const uint64_t t = 1'000'000'000;
    verzug_eintragen('A', t, t + 20'000'000);
    EXPECT_EQ(verzoegerung(t, t + 30'000'000), 12'000'000u);
    // Only the part inside the window counts, and the largest ring decides.
    verzug_eintragen('B', t + 40'000'000, t + 41'000'000);
    verzug_eintragen('C', t + 40'500'000, t + 40'700'000);
    EXPECT_EQ(verzoegerung(t + 40'250'000, t + 50'000'000), 750'000u);
    EXPECT_EQ(verzoegerung(t + 60'000'000, t + 61'000'000), 0u);
}

// A call past the deadline whose encoder keeps computing (a first picture
// on a busy machine) is slow, not hung: no alarm, and its status comes back.
TEST(Wache, RechnenderAufrufUeberDieFristOhneAlarm) {
    heim_mit_protokoll();
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    encoder_wache_starten();
    ASSERT_EQ(e.haengt.load(), 0);
    int32_t status = -1;
    e.aufruf_seit.store(uint64_t(hostzeit_us()));
    e.letzte_ausgabe.store(uint64_t(hostzeit_us()));
    // The block runs on the call queue's thread, whose time the watchdog reads.
    const bool zurueck = encoder_aufruf("Einreichen", [] {
        const auto ende = std::chrono::steady_clock::now() + 5s;
        volatile uint64_t summe = 0;
        while (std::chrono::steady_clock::now() < ende) summe = summe + 1;
        return 9;
    }, &status);
    e.aufruf_seit.store(0);
    ASSERT_TRUE(zurueck) << protokoll();
    EXPECT_EQ(status, 9);
    EXPECT_EQ(e.haengt.load(), 0);
    const std::string p = protokoll();
    EXPECT_NE(p.find("Encoder H.264 High: die Frist ist ueberschritten ("), std::string::npos) << p;
    EXPECT_NE(p.find("aber der Encoder rechnet noch - kein Alarm"), std::string::npos) << p;
    EXPECT_EQ(p.find("antwortet nicht"), std::string::npos) << p;
}

// A call past the deadline whose encoder gets almost no processor (the
// machine is busy with others) waits, ready to run: starved, not hung, so
// no alarm either. The call's thread runs at the lowest priority on one
// processor beside busy threads of normal priority.
TEST(Wache, AusgehungerterAufrufUeberDieFristOhneAlarm) {
    heim_mit_protokoll();
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    encoder_wache_starten();
    ASSERT_EQ(e.haengt.load(), 0);
    cpu_set_t erlaubt;
    ASSERT_EQ(sched_getaffinity(0, sizeof erlaubt, &erlaubt), 0);
    int kern = 0;
    while (kern < CPU_SETSIZE && !CPU_ISSET(kern, &erlaubt)) ++kern;
    cpu_set_t einer;
    CPU_ZERO(&einer);
    CPU_SET(kern, &einer);
    std::atomic<bool> ende{false};
    std::vector<std::thread> gierig;
    for (int i = 0; i < 3; ++i)
        gierig.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof einer, &einer);
            while (!ende.load()) {
            }
        });
    int32_t status = -1;
    e.aufruf_seit.store(uint64_t(hostzeit_us()));
    e.letzte_ausgabe.store(uint64_t(hostzeit_us()));
    const bool zurueck = encoder_aufruf("Einreichen", [&] {
        sched_param normal{}, niedrig{};
        const int vorher = sched_getscheduler(0);
        sched_getparam(0, &normal);
        pthread_setaffinity_np(pthread_self(), sizeof einer, &einer);
        sched_setscheduler(0, SCHED_IDLE, &niedrig);
        const auto bis = std::chrono::steady_clock::now() + 5s;
        volatile uint64_t summe = 0;
        while (std::chrono::steady_clock::now() < bis) summe = summe + 1;
        sched_setscheduler(0, vorher, &normal);
        pthread_setaffinity_np(pthread_self(), sizeof erlaubt, &erlaubt);
        return 11;
    }, &status);
    e.aufruf_seit.store(0);
    ende.store(true);
    for (auto& g : gierig) g.join();
    ASSERT_TRUE(zurueck) << protokoll();
    EXPECT_EQ(status, 11);
    EXPECT_EQ(e.haengt.load(), 0);
    const std::string p = protokoll();
    EXPECT_EQ(p.find("antwortet nicht"), std::string::npos) << p;
}

TEST(Wache, LangsamerAufrufOhneAlarmHaengenderMitProbe) {
    heim_mit_protokoll();
    auffrischen_setzen(auffrischen_merken);
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);  // H.264: the probe is quick
    encoder_wache_starten();

    // Slow but back within the deadline.
    int32_t status = -1;
    e.aufruf_seit.store(uint64_t(hostzeit_us()));
    ASSERT_TRUE(encoder_aufruf("Eigenschaften", [] {
        std::this_thread::sleep_for(1500ms);
        return 7;
    }, &status));
    e.aufruf_seit.store(0);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(e.haengt.load(), 0);

    // Hangs: the caller gives up once the watchdog decided, within the bound.
    encoder_haenger_setzen(8000, 1);
    auto beginn = std::chrono::steady_clock::now();
    e.aufruf_seit.store(uint64_t(hostzeit_us()));
    e.letzte_ausgabe.store(uint64_t(hostzeit_us()));
    EXPECT_FALSE(encoder_aufruf("Einreichen", [] { return 0; }, &status));
    e.aufruf_seit.store(0);
    auto gedauert = std::chrono::steady_clock::now() - beginn;
    // Before the hanging call's 8 s; a busy machine adds to the watchdog's 3 s.
    EXPECT_GE(gedauert, 3s);
    EXPECT_LT(gedauert, 7500ms);
    // The alarm's line may still be on its way into the file: read it whole.
    EXPECT_TRUE(warten_bis([] { return protokoll().find("(1 zurueckgelassen)\n") != std::string::npos; }, 10s))
        << protokoll();
    const std::string p = protokoll();
    size_t zeile = p.find("Encoder H.264 High antwortet nicht (Aufruf an die Sitzung kehrt nicht zurueck, Status 0)");
    ASSERT_NE(zeile, std::string::npos) << p;
    EXPECT_EQ(p.find("antwortet nicht", zeile + 20), std::string::npos);
    EXPECT_NE(p.find("eine kleine Probesitzung prueft, ob eine neue Sitzung arbeitet (1 zurueckgelassen)"),
              std::string::npos);
    EXPECT_EQ(encoder_lage().steht, true);
    // The menu shows the stuck encoder with its probe pending ...
    EXPECT_TRUE(warten_bis([] { return aufgefrischt_mit(true, true); }, 10s));
    // The probe one second later finds a working encoder. Its verdict comes
    // first: on a busy machine a probe that computes may take up to 15 s.
    ASSERT_TRUE(warten_bis([] { return protokoll().find("Probesitzung (H.264 High, 640x360) ") != std::string::npos; },
                           30s))
        << protokoll();
    EXPECT_NE(protokoll().find("Encoder: Probesitzung (H.264 High, 640x360) lieferte ihr Bild in"), std::string::npos)
        << protokoll();
    ASSERT_TRUE(warten_bis([] { return encoderstand().haengt.load() == 0; }, 10s)) << protokoll();
    // ... and the working one once the probe cleared it.
    EXPECT_TRUE(warten_bis([] { return aufgefrischt_mit(false, false); }, 10s));
    // The abandoned call's late return is only logged; the alarm was a
    // false one and uses up no probe of the run.
    EXPECT_TRUE(warten_bis([] { return protokoll().find("Encoder: Einreichen an der zurueckgelassenen Sitzung kehrte "
                                                         "nach") != std::string::npos; },
                           10s));
    EXPECT_TRUE(warten_bis([] { return protokoll().find("Encoder: der Alarm war falsch, die Sitzung antwortete spaet - "
                                                         "er zaehlt nicht gegen die Proben dieses Laufs") !=
                                       std::string::npos; },
                           10s))
        << protokoll();
}

// The computer slept 10 s during a call: the watchdog timer's lateness is
// in its ring, the deadline grows by it, and the call that returns right
// after the wake-up is not overdue; one 10 s plus the 3 s deadline old is.
TEST(Wache, SchlafVerlaengertDieFrist) {
    heim_mit_protokoll();
    Encoderstand& e = encoderstand();
    const uint64_t t = 5'000'000'000;
    e.aufruf_seit.store(t);
    e.letzte_ausgabe.store(t);
    verzug_eintragen('A', t + 500'000, t + 10'500'000);
    uint64_t start = 0, verzug = 0;
    EXPECT_FALSE(frist_ueberschritten(t + 10'600'000, &start, &verzug)) << "right after the wake-up";
    EXPECT_EQ(start, t);
    EXPECT_EQ(verzug, 10'000'000u);
    EXPECT_FALSE(frist_ueberschritten(t + 12'900'000, &start, &verzug));
    EXPECT_TRUE(frist_ueberschritten(t + 13'100'000, &start, &verzug));
    e.aufruf_seit.store(0);
    EXPECT_FALSE(frist_ueberschritten(t + 13'100'000, &start, &verzug)) << "no call in progress";
}

// A call past its deadline whose encoder does nothing is an alarm pending;
// when it returns within the 500 ms of confirmation, the watchdog says so
// in one line and raises no alarm. The ticks are the test's own.
TEST(Wache, AntwortInDerBestaetigungIstKeinAlarm) {
    heim_mit_protokoll();
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    const std::string zeile = "Encoder H.264 High: die Frist war ueberschritten (";
    // Two looks a moment apart find the encoder's threads idle: the alarm
    // is pending. A machine that stalls a second between them looks again.
    for (int versuch = 0; versuch < 5 && protokoll().find(zeile) == std::string::npos; ++versuch) {
        const uint64_t jetzt = uint64_t(hostzeit_us());
        e.letzte_ausgabe.store(jetzt - 3'500'000);
        e.aufruf_seit.store(jetzt - 3'500'000);
        encoder_wache_takt();
        encoder_wache_takt();
        e.aufruf_seit.store(0);
        encoder_wache_takt();
    }
    const std::string p = protokoll();
    EXPECT_NE(p.find(zeile), std::string::npos) << p;
    EXPECT_NE(p.find("dann kam die Antwort - kein Alarm"), std::string::npos) << p;
    EXPECT_EQ(p.find("antwortet nicht"), std::string::npos) << p;
    EXPECT_EQ(e.haengt.load(), 0);
}

// A block that is still running when the capture queue's bounded wait gives
// up: the caller gets nothing and goes on, and the block ends later writing
// into the value it was given (before, such a block wrote into the frame of
// a caller that had returned: the stream start under load read a broken
// bool there).
TEST(Wache, BlockUeberDieFristSchreibtInSeinenWert) {
    heim_mit_protokoll();
    std::atomic<bool> los{false}, geschrieben{false};
    const auto rufen = [&] {
        return auf_aufnahme_warten_mit("Probeblock", 0, [&](int& wert) {
            while (!los.load()) std::this_thread::sleep_for(10ms);
            wert = 42;
            geschrieben.store(true);
        });
    };
    const std::optional<int> ergebnis = rufen();
    EXPECT_FALSE(ergebnis.has_value());
    EXPECT_NE(protokoll().find("Probeblock: Aufnahmewarteschlange nach "), std::string::npos) << protokoll();
    EXPECT_NE(protokoll().find("nicht frei - laeuft ohne Warten zu Ende"), std::string::npos) << protokoll();
    los.store(true);
    EXPECT_TRUE(warten_bis([&] { return geschrieben.load(); }, 30s));
    // The queue is free again: a quick block hands its value back.
    const std::optional<int> danach = auf_aufnahme_warten_mit("Probeblock", 1, [](int& wert) { wert += 1; });
    ASSERT_TRUE(danach.has_value());
    EXPECT_EQ(*danach, 2);
}

// The probe first takes the session off the capture queue: a queue that
// stays busy for 10 s gets no probe, and video stays off for the run.
TEST(Wache, BesetzteAufnahmeschlangeLaesstKeineProbeZu) {
    heim_mit_protokoll();
    aufnahme_einrichten(64, 64, 30, 10);
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    e.probe_vorgesehen.store(1);
    aufnahme_schlange().asynchron([] { std::this_thread::sleep_for(11s); });
    encoder_probe();
    const std::string p = protokoll();
    EXPECT_NE(p.find("Encoder: die Aufnahmewarteschlange ist nicht frei fuer die Probe - keine neue Sitzung in diesem "
                     "Lauf"),
              std::string::npos)
        << p;
    EXPECT_EQ(p.find("Probesitzung"), std::string::npos) << p;
    EXPECT_EQ(e.probe_vorgesehen.load(), 0);
}

// A probe whose picture never comes sleeps while it waits: that is no
// starvation, and the probe is still given up after its deadline. Video
// then stays off for the run, so this test comes last.
TEST(Wache, ProbeOhneBildWirdAufgegeben) {
    heim_mit_protokoll();
    auffrischen_setzen(auffrischen_merken);
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    encoder_wache_starten();
    ASSERT_TRUE(warten_bis([] { return encoderstand().haengt.load() == 0; }, 30s)) << protokoll();
    probe_haenger_setzen(true);
    encoder_haenger_setzen(60000, 1);
    int32_t status = -1;
    e.aufruf_seit.store(uint64_t(hostzeit_us()));
    e.letzte_ausgabe.store(uint64_t(hostzeit_us()));
    EXPECT_FALSE(encoder_aufruf("Einreichen", [] { return 0; }, &status));
    e.aufruf_seit.store(0);
    EXPECT_TRUE(warten_bis([] {
        return protokoll().find("die Probesitzung (H.264 High, 640x360) lieferte ihr Bild nicht in der Frist (nach ") !=
               std::string::npos;
    }, 30s)) << protokoll();
    const Encoderlage lage = encoder_lage();
    EXPECT_TRUE(lage.steht);
    EXPECT_FALSE(lage.probe_offen);
    // The menu learns that video stays off for the run.
    EXPECT_TRUE(warten_bis([] { return aufgefrischt_mit(true, false); }, 10s));
    probe_haenger_setzen(false);
}

}  // namespace
}  // namespace vx::host
