// What frame submission and the frame clock do around a viewer that cannot
// take pictures now: a congested line, a screen nobody watches, and the
// line a pending session writes when it opens. Each test changes the
// engine's one record and runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/basis/dienstseite.h"
#include "host/basis/messung.h"
#include "host/basis/uhr.h"
#include "host/capture/bildtakt.h"
#include "host/kodierung/einstellungslauf.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderstand.h"
#include "plattform/pixelpuffer.h"
#include "tests/werkzeug/warten.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::atomic<int> g_staublicke{0};
std::atomic<bool> g_stau{false}, g_gesperrt{false};

// A viewer is there; whether its line is congested and the screen locked
// is the test's to say.
const Dienstseite& testseite() {
    static const Dienstseite seite = [] {
        Dienstseite s = dienstseite();
        s.zuschauer_da = [] { return true; };
        s.stau_pruefen = [](bool* stockt) {
            g_staublicke.fetch_add(1);
            if (stockt) *stockt = false;
            return uint8_t(g_stau.load() ? 1 : 0);
        };
        s.bildschirm_gesperrt = [] { return g_gesperrt.load(); };
        s.regelsicht = [] { return Regelsicht{}; };
        return s;
    }();
    return seite;
}

PixelpufferRef bild_420f(uint32_t b, uint32_t h) {
    PixelpufferRef p;
    EXPECT_EQ(pixelpuffer_anlegen(b, h, FORMAT_420F, p), PufferStatus::Ok);
    return p;
}

// The clock's late picture for a viewer whose line is congested waits for
// the next tick: it is neither dropped as congestion nor counted against
// the data rate, and it stays due.
TEST(Abgabe, TaktWartetAufEinerVerstopftenLeitung) {
    dienstseite_eintragen(testseite());
    g_stau.store(true);
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(4);
    e.bildrate.store(30);
    e.ausstehend = 1;
    e.gehalten = bild_420f(64, 32);
    e.gehalten_ankunft_us = uint64_t(hostzeit_us()) - 1'000'000;
    e.frisch.store(1);
    const uint64_t verworfen = e.stau_verworfen.load();
    takt_bild();
    EXPECT_GE(g_staublicke.load(), 1);
    EXPECT_EQ(e.stau_verworfen.load(), verworfen);
    EXPECT_EQ(e.frisch.load(), 1);
    EXPECT_EQ(e.faellig, 0.0) << "the slot stays free";
}

// A session whose output reported an error while the screen is locked:
// nobody watches, so it waits for the watchdog's verdict instead of being
// set aside by the first picture.
TEST(Abgabe, RueckruffehlerBeiGesperrtemBildschirmWartetAufDieWache) {
    dienstseite_eintragen(testseite());
    dienstmodus_setzen(true);
    g_gesperrt.store(true);
    Encoderstand& e = encoderstand();
    e.haengt.store(0);
    e.aktueller_kandidat.store(4);
    e.bildrate.store(60);
    CaptureStdout();
    ASSERT_TRUE(encoder_sitzung_oeffnen(4, 640, 360, 60, 20'000, false));
    GetCapturedStdout();
    const KompressionRef sitzung = e.g_session;
    e.rueckruf_fehler.store(1);
    CaptureStdout();
    EXPECT_FALSE(bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()),
                                 ART_FRISCH));
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(e.g_session, sitzung) << log;
    EXPECT_EQ(log.find("Sitzung beiseitegelegt"), std::string::npos) << log;

    // Watched again: now the session is set aside.
    g_gesperrt.store(false);
    dienstmodus_setzen(false);
    CaptureStdout();
    bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH);
    const std::string danach = GetCapturedStdout();
    EXPECT_NE(danach.find("Sitzung beiseitegelegt (Rueckruf mit Status, ohne Urteil der Wache)"), std::string::npos)
        << danach;
}

// A pending session opened under the automatic data rate names the rate
// it was opened with and says it is automatic.
TEST(Abgabe, AusstehendeSitzungNenntIhreAutomatischeRate) {
    Einstellungswunsch w;
    w.datenrate_mbit = 50;
    w.bildrate = 30;
    w.datenrate_auto = true;
    w.start_kbit = 7'000;
    einstellungen_zusammenfassen(w);
    const auto ende = std::chrono::steady_clock::now() + 30s;
    while (!datenrate_automatisch() && std::chrono::steady_clock::now() < ende) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(datenrate_automatisch());

    Encoderstand& e = encoderstand();
    e.haengt.store(0);
    e.aktueller_kandidat.store(4);
    e.bildrate.store(30);
    e.ausstehend = 1;
    e.letzte_neue_sitzung.store(0);
    CaptureStdout();
    bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH);
    const std::string log = GetCapturedStdout();
    ASSERT_TRUE(e.g_session) << log;
    char rate[64];
    std::snprintf(rate, sizeof rate, ", SDR, %.1f Mbit/s (automatisch), ", e.raten_gesetzt.kbit / 1000.0);
    const size_t zeile = log.find("Ausstehende Sitzung offen: ");
    ASSERT_NE(zeile, std::string::npos) << log;
    EXPECT_NE(log.find(rate, zeile), std::string::npos) << rate << "\n" << log;
    EXPECT_NE(e.raten_gesetzt.kbit, 50'000) << "the controller's rate, not the wished one";
}

// A session opened through the pending path with a first 640x360 picture,
// for the tests that follow it with more pictures.
void sitzung_mit_erstem_bild() {
    dienstseite_eintragen(testseite());
    g_stau.store(false);
    Encoderstand& e = encoderstand();
    e.haengt.store(0);
    e.aktueller_kandidat.store(4);
    e.bildrate.store(30);
    e.mbit.store(10);
    e.ausstehend = 1;
    e.letzte_neue_sitzung.store(0);
    ASSERT_TRUE(bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH));
    ASSERT_TRUE(e.g_session);
    ASSERT_TRUE(test::warten_bis([&] { return e.offene_bilder.load() == 0; }, 30s));
}

// A forced key picture the encoder refuses gives everything back: the wish
// and its reason stay, the open count falls back, and the next picture is
// forced again.
TEST(Abgabe, AbgelehntesSchluesselbildBleibtVerlangt) {
    sitzung_mit_erstem_bild();
    Encoderstand& e = encoderstand();
    schluesselbild_anfordern(e, GRUND_ZUSCHAUER);
    CaptureStdout();
    // A picture of another size than the session's is refused.
    EXPECT_FALSE(bild_einreichen(bild_420f(320, 180), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH));
    EXPECT_EQ(e.schluesselbild_verlangt.load(), 1);
    EXPECT_NE(e.gruende.load() & GRUND_ZUSCHAUER, 0u);
    EXPECT_EQ(e.offene_bilder.load(), 0);
    EXPECT_TRUE(bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH));
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("Encoder H.264 High nimmt Bild nicht an ("), std::string::npos) << log;
    EXPECT_NE(log.find("Schluesselbild in der laufenden Sitzung (Zuschauer)"), std::string::npos) << log;
    EXPECT_EQ(e.schluesselbild_verlangt.load(), 0);
}

// Rates wished while pictures are inside the encoder wait for the rest
// point: the picture that finds two open is not submitted, the rates stay;
// once both are back the next picture applies them and is marked as the
// first after a rate change.
TEST(Abgabe, NeueRatenErstAmRuhepunkt) {
    sitzung_mit_erstem_bild();
    Encoderstand& e = encoderstand();
    const Raten alt = e.raten_gesetzt;
    ASSERT_EQ(alt.kbit, 10'000);
    e.raten_gewuenscht = Raten{alt.fps, 5'000};
    e.wunsch_seit = hostzeit_us() - 1000;
    e.offene_bilder.fetch_add(2);
    EXPECT_FALSE(bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH));
    EXPECT_EQ(e.raten_gesetzt, alt);
    EXPECT_GT(e.nachfrage.load(), 0u);
    e.offene_bilder.fetch_sub(2);
    CaptureStdout();
    EXPECT_TRUE(bild_einreichen(bild_420f(640, 360), medienzeit_us(hostzeit_us()), uint64_t(hostzeit_us()), ART_FRISCH));
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(e.raten_gesetzt, e.raten_gewuenscht);
    char zeile[96];
    std::snprintf(zeile, sizeof zeile, "Encoder: neue Werte fuer die laufende Sitzung (%d fps, %.1f Mbit/s) nach ",
                  alt.fps, 5.0);
    EXPECT_NE(log.find(zeile), std::string::npos) << zeile << "\n" << log;
    EXPECT_EQ(e.rate_geaendert.load(), 0) << "the picture took the rate-change mark";
}

// In measurement mode a new encoder session says how it was set up: its
// pacing, its rate and quality, and the input formats it takes.
TEST(Abgabe, MessmodusBeschreibtDieNeueSitzung) {
    messung_einschalten();
    Encoderstand& e = encoderstand();
    e.haengt.store(0);
    CaptureStdout();
    ASSERT_TRUE(encoder_sitzung_oeffnen(4, 640, 360, 30, 12'000, false));
    const std::string log = GetCapturedStdout();
    for (const char* zeile : {"Messung Encoder Takt: RealTime ja, ExpectedFrameRate 30, MaxFrameDelayCount 1, "
                              "MaximumRealTimeFrameRate Status -12900, ThroughputMode Status -12900, "
                              "AllowFrameReordering nein, NumberOfPendingFrames 0\n",
                              "Messung Encoder Rate: AverageBitRate 12000000, DataRateLimits Status -12900, ",
                              ", MaxKeyFrameInterval 16777216, MaxKeyFrameIntervalDuration 604800, ",
                              "Messung Encoder Eingabe: VideoEncoderPixelBufferAttributes 420f\n"})
        EXPECT_NE(log.find(zeile), std::string::npos) << zeile << "\n" << log;
}

}  // namespace
}  // namespace vx::host
