// The encoder call queue and its watchdog in this process: a slow call
// that returns raises no alarm, nor does one past the deadline that keeps
// computing; a hanging call is abandoned after the deadline with the one
// "antwortet nicht" line, the probe finds that a new session works, the
// stuck state clears, and the call's late return marks the alarm as false;
// the measured system delay counts at most 12 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/basis/uhr.h"
#include "host/basis/protokoll.h"
#include "tests/werkzeug/xserver.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// A home of its own, so the host log lands in a folder the test reads.
const test::Heim& heim() {
    static auto* h = [] {
        auto* neu = new test::Heim;
        neu->fuer_diesen_prozess();
        hostprotokoll_oeffnen();
        return neu;
    }();
    return *h;
}

std::string protokoll() {
    std::ifstream f(hostprotokoll_pfad(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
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
    heim();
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
    heim();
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

TEST(Wache, LangsamerAufrufOhneAlarmHaengenderMitProbe) {
    heim();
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
    EXPECT_GE(gedauert, 3s);
    EXPECT_LT(gedauert, 6s);
    const std::string p = protokoll();
    size_t zeile = p.find("Encoder H.264 High antwortet nicht (Aufruf an die Sitzung kehrt nicht zurueck, Status 0)");
    ASSERT_NE(zeile, std::string::npos) << p;
    EXPECT_EQ(p.find("antwortet nicht", zeile + 20), std::string::npos);
    EXPECT_NE(p.find("eine kleine Probesitzung prueft, ob eine neue Sitzung arbeitet (1 zurueckgelassen)"),
              std::string::npos);
    EXPECT_EQ(encoder_lage().steht, true);
    // The probe one second later finds a working encoder.
    ASSERT_TRUE(warten_bis([] { return encoderstand().haengt.load() == 0; }, 10s)) << protokoll();
    EXPECT_NE(protokoll().find("Encoder: Probesitzung (H.264 High, 640x360) lieferte ihr Bild in"), std::string::npos);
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

}  // namespace
}  // namespace vx::host
