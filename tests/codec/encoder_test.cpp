// The host's encoder sessions: properties and rates, the spacing between
// new sessions, refusals before a session exists, completion of the open
// pictures and setting a session aside.
#include <gtest/gtest.h>

#include <chrono>

#include "codechilfe.h"
#include "host/kodierung/encoder.h"
#include "host/kodierung/encoderaufruf.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/faltung.h"
#include "host/kodierung/kandidaten.h"
#include "host/capture/testbild.h"
#include "host/basis/uhr.h"

namespace vx::host {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

int64_t lesen_int(Kompressionssitzung& s, KEigenschaft e) {
    KWert w;
    EXPECT_EQ(s.lesen(e, w), 0);
    return std::get<int64_t>(w);
}

TEST(Encodersitzung, RatenUndSchluesselbildAbstand) {
    std::vector<Kodierprobe> proben;
    for (int kandidat : {4, 3}) {
        KompressionRef s;
        ASSERT_EQ(Kompressionssitzung::anlegen(640, 360, codec_kandidat(kandidat).codec, false, [](auto...) {}, s), 0);
        CaptureStdout();
        encoder_raten_setzen(*s, 0, raten_packen(60, 600'000), true);
        std::string log = GetCapturedStdout();
        EXPECT_EQ(lesen_int(*s, KEigenschaft::AverageBitRate), 600'000'000);
        // x264 cannot hold 2,147,483,647 and takes the next value; x265 takes it.
        if (kandidat == 4) {
            EXPECT_EQ(lesen_int(*s, KEigenschaft::MaxKeyFrameInterval), 16'777'216);
            EXPECT_TRUE(enthaelt(log, "Encoder: Schluesselbild-Abstand 16777216 Bilder, Hoechstdauer 604800 s\n")) << log;
        } else {
            EXPECT_EQ(lesen_int(*s, KEigenschaft::MaxKeyFrameInterval), 2'147'483'647);
            EXPECT_EQ(log, "");
        }
        encoder_raten_setzen(*s, raten_packen(60, 600'000), raten_packen(60, 3'000'000), false);
        EXPECT_EQ(lesen_int(*s, KEigenschaft::AverageBitRate), 2'147'483'647);
        // Not first: only a changed frame rate is set.
        encoder_raten_setzen(*s, raten_packen(60, 3'000'000), raten_packen(30, 3'000'000), false);
        KWert fps;
        ASSERT_EQ(s->lesen(KEigenschaft::ExpectedFrameRate, fps), 0);
        EXPECT_EQ(std::get<double>(fps), 30.0);
    }
}

TEST(Encodersitzung, OeffnenEinreichenAbschliessen) {
    Encoderstand& e = encoderstand();
    e.haengt.store(0);

    // HDR for H.264 is refused before any session is made.
    uint64_t vorher = e.sitzungen.load();
    CaptureStdout();
    EXPECT_FALSE(encoder_sitzung_oeffnen(4, 640, 360, 60, 20'000, true));
    EXPECT_TRUE(enthaelt(GetCapturedStdout(), "HDR10 mit H.264 High nicht moeglich - nur HEVC 10 Bit"));
    EXPECT_EQ(e.sitzungen.load(), vorher);

    CaptureStdout();
    ASSERT_TRUE(encoder_sitzung_oeffnen(3, 640, 360, 60, 20'000, false));
    std::string log = GetCapturedStdout();
    EXPECT_TRUE(enthaelt(log, "Encoder: Kandidat 3 HEVC 4:2:0 8 Bit, 640x360, Hardware: ja, 20.0 Mbit/s, Eingabe 420f, "
                              "SDR (BT.709), Puffervorrat nach"))
        << log;
    ASSERT_TRUE(e.g_session);
    EXPECT_EQ(e.sitzungsnummer.load(), e.sitzungen.load());
    EXPECT_EQ(e.erstes_bild, 1);
    EXPECT_EQ(e.ruhepunkt_abwarten.load(), 1);
    EXPECT_EQ(e.raten_gesetzt, (Raten{60, 20'000}));

    // Pictures go in as frame submission hands them over; the output gives them back.
    Testbild t;
    t.start(640, 360, FORMAT_420F, false);
    for (int i = 0; i < 3; ++i) {
        e.offene_bilder.fetch_add(1);
        e.abgaben.eintragen(uint64_t(hostzeit_us()));
        int32_t status = -1;
        KompressionRef s = e.g_session;
        ASSERT_TRUE(encoder_aufruf("Einreichen", [&] {
            return s->bild_codieren(t.naechstes(), {i, 60}, {}, false, refcon_bauen(uint64_t(hostzeit_us()), 0), nullptr);
        }, &status));
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(e.offene_bilder.load(), 0);
    EXPECT_EQ(e.ruhepunkt_abwarten.load(), 0);
    EXPECT_GT(e.letzte_ausgabe.load(), 0u);

    // A new session 100 ms after the last one waits for the rest of the 500 ms.
    e.letzte_neue_sitzung.store(uint64_t(hostzeit_us()) - 100'000);
    auto beginn = std::chrono::steady_clock::now();
    CaptureStdout();
    ASSERT_TRUE(encoder_sitzung_oeffnen(4, 640, 360, 60, 20'000, false, true));
    log = GetCapturedStdout();
    auto gewartet = std::chrono::steady_clock::now() - beginn;
    EXPECT_GE(gewartet, std::chrono::milliseconds(350));
    EXPECT_TRUE(enthaelt(log, "ms Abstand zur letzten neuen Sitzung abgewartet")) << log;
    // Opened for a pending session: no summary line of its own.
    EXPECT_FALSE(enthaelt(log, "Encoder: Kandidat 4")) << log;

    EXPECT_TRUE(encoder_abschliessen());
    EXPECT_TRUE(e.g_session);

    // Set aside: never touched again, the next picture opens a fresh session.
    KompressionRef alt = e.g_session;
    int32_t zurueck = zurueckgelassen().anzahl.load();
    CaptureStdout();
    sitzung_beiseitelegen("Probe im Test");
    EXPECT_TRUE(enthaelt(GetCapturedStdout(), "Sitzung beiseitegelegt (Probe im Test): 0 Bild(er) offen"));
    EXPECT_EQ(e.beiseite, alt);
    EXPECT_FALSE(e.g_session);
    EXPECT_EQ(e.ausstehend, 1);
    EXPECT_EQ(e.sitzungsnummer.load(), 0u);
    EXPECT_EQ(zurueckgelassen().anzahl.load(), zurueck + 1);
    EXPECT_FALSE(encoder_abschliessen());
}

// The quit's word on the encoder: the sessions the watchdog left behind
// stay untouched and are counted; a stuck encoder is left alone and the
// stream is not stopped.
TEST(Encodersitzung, BeendenNenntZurueckgelasseneSitzungen) {
    Encoderstand& e = encoderstand();
    const int32_t zahl = zuruecklassen(0, uint64_t(hostzeit_us()));
    CaptureStdout();
    EXPECT_TRUE(encoder_beim_beenden_melden());
    EXPECT_EQ(GetCapturedStdout(),
              "Beenden: " + std::to_string(zahl) + " zurueckgelassene Encoder-Sitzung(en) bleiben unberuehrt\n");
    e.haengt.store(1);
    CaptureStdout();
    EXPECT_FALSE(encoder_beim_beenden_melden());
    EXPECT_EQ(GetCapturedStdout(), "Beenden: die Encoder-Sitzung antwortet nicht und bleibt unberuehrt\n");
    e.haengt.store(0);
}

TEST(Encodersitzung, HaengenderEncoderOeffnetNichtsUndMeldetEinmal) {
    Encoderstand& e = encoderstand();
    uint64_t vorher = e.sitzungen.load();
    e.haengt.store(1);
    CaptureStdout();
    EXPECT_FALSE(encoder_sitzung_oeffnen(3, 640, 360, 60, 20'000, false));
    EXPECT_FALSE(encoder_sitzung_oeffnen(3, 640, 360, 60, 20'000, false));
    std::string log = GetCapturedStdout();
    e.haengt.store(0);
    EXPECT_EQ(log, "Keine neue Encoder-Sitzung: die laufende antwortet nicht\n");
    EXPECT_EQ(e.sitzungen.load(), vorher);
}

TEST(Encodersitzung, GefalteteUndUnbekannteKandidaten) {
    Encoderstand& e = encoderstand();
    // Without a known folding limit the size check refuses.
    CaptureStdout();
    EXPECT_FALSE(encoder_sitzung_oeffnen(6, 640, 360, 60, 20'000, false));
    EXPECT_TRUE(enthaelt(GetCapturedStdout(), "Encoder: HEVC 4:4:4 10 Bit (GPU) in 1280x720 (Bild 640x360) nicht moeglich\n"));

    faltgrenze().breite.store(8192);
    faltgrenze().hoehe.store(4352);
    // Folding needs the encoder in hardware; the failed size is blocked.
    CaptureStdout();
    EXPECT_FALSE(encoder_sitzung_oeffnen(6, 320, 180, 60, 20'000, false));
    std::string log = GetCapturedStdout();
    EXPECT_TRUE(enthaelt(log, "HEVC 4:4:4 10 Bit (GPU): nur mit dem Encoder in Hardware")) << log;
    EXPECT_TRUE(enthaelt(log, "der Encoder geht in 640x360 nicht auf (die Sitzung oeffnet nicht)")) << log;
    EXPECT_TRUE(faltgroesse_gesperrt(640, 360));

    kandidat_faehigkeit(6).verfuegbar.store(1);
    kandidat_faehigkeit(6).hardware.store(1);
    CaptureStdout();
    ASSERT_TRUE(encoder_sitzung_oeffnen(6, 640, 360, 60, 20'000, false));
    log = GetCapturedStdout();
    EXPECT_TRUE(enthaelt(log, "Encoder: Kandidat 6 HEVC 4:4:4 10 Bit (GPU), 1280x720, Hardware: ja, 20.0 Mbit/s, "
                              "Eingabe xf44 -> xf20 1280x720 (Faltung auf der Karte, Bild 640x360; Vorzugsformat des "
                              "Encoders xf20, 420f), SDR (BT.709)"))
        << log;
    EXPECT_EQ(e.g_session->breite(), 1280u);

    CaptureStdout();
    EXPECT_FALSE(encoder_sitzung_oeffnen(5, 640, 360, 60, 20'000, false));
    EXPECT_TRUE(enthaelt(GetCapturedStdout(), "Encoder-Session fuer AV1 fehlgeschlagen (-12908)"));

    CaptureStdout();
    ASSERT_TRUE(encoder_sitzung_oeffnen(0, 640, 360, 60, 20'000, true));
    log = GetCapturedStdout();
    // The capture delivers BT.2100 PQ itself: the encoder converts nothing.
    EXPECT_TRUE(enthaelt(log, ", HDR10 (BT.2020/PQ, Mastering P3 1000 nit, SDR-Weiss 100 nit, SEI 137/144 " +
                                  std::to_string(e.hdr_sei_laenge) + " Byte), Puffervorrat"))
        << log;
    EXPECT_GT(e.hdr_sei_laenge, 30u);
    EXPECT_EQ(e.hdr.load(), 1);
    KWert m;
    ASSERT_EQ(e.g_session->lesen(KEigenschaft::MasteringDisplayColorVolume, m), 0);
    EXPECT_EQ(std::get<Bytes>(m), mastering_bytes());
    EXPECT_EQ(mastering_bytes().size(), 24u);
}

}  // namespace
}  // namespace vx::host
