// The codec choice at a stream start against the real encoders: a folded
// candidate whose session does not open (the codec layer's hardware role
// switched off, which only the folded candidate asks for) is left out, and
// the stream starts with the next choice; a stream fitted for H.264 names
// its native size; a switch that ends without a session says that the
// pending fresh one holds again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <optional>
#include <string>

#include "host/basis/aufnahmeseite.h"
#include "host/basis/dienstseite.h"
#include "host/capture/aufnahme.h"
#include "host/kodierung/codecsteuerung.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/h264grenzen.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/strom.h"
#include "plattform/codecstatus.h"

namespace vx::host {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A stream start's codec choice for a new stream of the given size.
Stromwahl neuen_strom_waehlen(int32_t breite, int32_t hoehe) {
    Stromwahl w;
    w.breite = breite;
    w.hoehe = hoehe;
    w.neuer_strom = true;
    codecwahl_neuer_strom(w);
    return w;
}

// The grab as it is, except for whether someone wants pictures (a stream
// start then opens its session).
std::atomic<bool> g_abnehmer{false};
void abnehmer_setzen(bool da) {
    static Aufnahmeseite seite = [] {
        Aufnahmeseite s = aufnahmeseite();
        s.zuschauer_oder_aufnahmeclient = [] { return g_abnehmer.load(); };
        return s;
    }();
    g_abnehmer.store(da);
    aufnahmeseite_eintragen(seite);
}

// A viewer that unfolds, asks for the folded candidate by hand and decodes
// HEVC 4:2:0 10 bit in hardware and H.264 in software.
DecoderListe faltwunsch() {
    DecoderListe l;
    l.manuell = 1;
    l.kandidat = 6;
    l.eintraege[l.anzahl++] = {1, 0, 10, 4, 0, 0};
    l.eintraege[l.anzahl++] = {2, 0, 8, 0, 0, 0};
    l.zusatz = {1, 1, 0, 0, 60, 0};
    return l;
}

TEST(Stromstart, GefalteterKandidatGehtNichtAufDannDerNaechste) {
    abnehmer_setzen(true);
    for (int k : {0, 1, 2, 3, 4}) {
        kandidat_faehigkeit(k).verfuegbar.store(1);
        kandidat_faehigkeit(k).hardware.store(0);
    }
    kandidat_faehigkeit(6).verfuegbar.store(1);
    kandidat_faehigkeit(6).hardware.store(1);
    faltgrenze().breite.store(8192);
    faltgrenze().hoehe.store(4352);
    codec::hardware_abschalten(true);

    struct Fall {
        const char* was;
        std::optional<DecoderListe> liste;  // the admitted viewer's list; none: the same viewer, a new stream
        int32_t breite, hoehe;              // a size of its own: a refused folded size stays blocked
        int erwartet;
    };
    const Fall faelle[] = {
        {"the folded candidate ran before, no list: the start candidate", std::nullopt, 320, 180, 0},
        {"a list that asks for it by hand: the automatic choice without it", faltwunsch(), 352, 200, 2},
    };
    Encoderstand& e = encoderstand();
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        e.aktueller_kandidat.store(6);
        if (f.liste) decoderliste_vormerken(f.liste);
        CaptureStdout();
        const Stromwahl w = neuen_strom_waehlen(f.breite, f.hoehe);
        const std::string log = GetCapturedStdout();
        EXPECT_TRUE(w.gut) << log;
        EXPECT_FALSE(w.kein_zuschauer);
        EXPECT_EQ(e.aktueller_kandidat.load(), f.erwartet) << log;
        const std::string zeile = std::string("Codecwahl: ") + codec_kandidat(6).name + " geht nicht auf - " +
                                  codec_kandidat(f.erwartet).name + "\n";
        EXPECT_NE(log.find(zeile), std::string::npos) << log;
        ASSERT_TRUE(e.g_session) << log;
        EXPECT_EQ(e.g_session->breite(), uint32_t(f.breite)) << "an unfolded picture";
        strom_anhalten_encoder();
    }
    codec::hardware_abschalten(false);
    // The admitted viewer's list belongs to a session that is not this one.
    decoderliste_binden(12345);
}

// A start with H.264 on a display larger than it takes: the stream is
// fitted, and the capture's start line names the native size.
TEST(Stromstart, EingepassteGroesseImAufnahmezusatz) {
    abnehmer_setzen(true);
    kandidat_faehigkeit(4).verfuegbar.store(1);
    kandidat_faehigkeit(4).hardware.store(0);
    const H264Grenzen vorher = h264_grenzen();
    h264_grenzen() = {320, 300};
    Encoderstand& e = encoderstand();
    struct Fall {
        int32_t breite, hoehe;
        uint32_t strom_b, strom_h;
        const char* zusatz;
    };
    const Fall faelle[] = {
        {640, 360, 320, 180, " (nativ 640x360, fuer H.264 eingepasst)"},
        {320, 176, 320, 176, ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.breite);
        e.aktueller_kandidat.store(4);
        ASSERT_TRUE(neuen_strom_waehlen(f.breite, f.hoehe).gut);
        EXPECT_EQ(e.breite, f.strom_b);
        EXPECT_EQ(e.hoehe, f.strom_h);
        EXPECT_EQ(stromgroesse_zusatz(), f.zusatz);
        strom_anhalten_encoder();
    }
    h264_grenzen() = vorher;
}

// The H.264 fitting of a display larger than it takes: the line comes once
// for a size, however often the size is fitted, and again for another
// size; a size that fits and the other codecs say nothing.
TEST(Stromstart, EinpassenMeldetJedeGroesseEinmal) {
    const H264Grenzen vorher = h264_grenzen();
    h264_grenzen() = {4096, 36'864};
    const std::string zeile = "Stromgroesse: 4097x2304 ist fuer H.264 zu gross (hoechstens 4096 Bildpunkte je Seite "
                              "und 36864 Makrobloecke) - eingepasst auf ";
    CaptureStdout();
    for (int mal = 0; mal < 3; ++mal) {
        int32_t b = 4097, h = 2304;
        fuer_kandidat_einpassen(4, b, h);
        EXPECT_LE(b, 4096);
        EXPECT_LE(uint64_t((b + 15) / 16) * uint64_t((h + 15) / 16), 36'864u);
    }
    int32_t b = 4097, h = 2304;
    fuer_kandidat_einpassen(0, b, h);
    EXPECT_EQ(b, 4097) << "HEVC takes it as it is";
    b = 1920;
    h = 1080;
    fuer_kandidat_einpassen(4, b, h);
    EXPECT_EQ(b, 1920);
    b = 5120;
    h = 2880;
    fuer_kandidat_einpassen(4, b, h);
    const std::string log = GetCapturedStdout();
    const size_t erste = log.find(zeile);
    EXPECT_NE(erste, std::string::npos) << log;
    EXPECT_EQ(log.find(zeile, erste + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Stromgroesse: 5120x2880 ist fuer H.264 zu gross"), std::string::npos) << log;
    EXPECT_EQ(log.find("Stromgroesse: 1920x1080"), std::string::npos) << log;
    h264_grenzen() = vorher;
}

// A switch that finds nobody wanting pictures once the old session is gone
// ends without a session; a fresh session that was pending before it holds
// again, and the switch's end says so.
TEST(Stromstart, WechselOhneSitzungLaesstDieAusstehendeGelten) {
    abnehmer_setzen(false);
    const std::string schluss = "Wechsel ohne Sitzung beendet - die ausstehende frische Sitzung gilt wieder\n";
    Encoderstand& e = encoderstand();
    for (int ausstehend : {1, 0}) {
        SCOPED_TRACE(ausstehend);
        e.g_session.reset();
        e.ausstehend = ausstehend;
        e.aktueller_kandidat.store(0);
        CaptureStdout();
        codec_wechseln(4, false);
        const std::string log = GetCapturedStdout();
        EXPECT_NE(log.find("Wechsel auf H.264 High (SDR) entfaellt: nach dem Abschluss der alten Sitzung laeuft keine "
                           "Uebertragung mehr\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(schluss) != std::string::npos, ausstehend == 1) << log;
        EXPECT_EQ(e.ausstehend, ausstehend);
        EXPECT_EQ(e.wechsel_laeuft, 0);
    }
}

// A switch to HDR10 whose session does not open falls back to the old codec
// and keeps the wished candidate: it runs next, in SDR.
TEST(Stromstart, GescheiterterHdrWechselVersuchtDenKandidatenInSdr) {
    const Aufnahmeseite vorher = aufnahmeseite();
    static Aufnahmeseite seite = [] {
        Aufnahmeseite s = aufnahmeseite();
        s.zuschauer_oder_aufnahmeclient = [] { return true; };
        s.laeuft = [] { return true; };
        s.umstellen = [](uint32_t, uint32_t, uint32_t, bool, std::string&) { return true; };
        return s;
    }();
    aufnahmeseite_eintragen(seite);
    for (int k : {3, 4}) {
        kandidat_faehigkeit(k).verfuegbar.store(1);
        kandidat_faehigkeit(k).hardware.store(0);
    }
    Encoderstand& e = encoderstand();
    e.aktueller_kandidat.store(3);
    ASSERT_TRUE(neuen_strom_waehlen(320, 180).gut);
    ASSERT_EQ(e.hdr.load(), 0);

    CaptureStdout();
    auf_aufnahme_warten_mit("Wechsel im Test", 0, [](int&) { codec_wechseln(4, true); });
    // The kept wish runs on the capture queue after the switch's end.
    bool gewechselt = false;
    for (int i = 0; i < 1500 && !gewechselt; ++i) {
        const std::optional<bool> r = auf_aufnahme_warten_mit("Lage im Test", false, [](bool& fertig) {
            fertig = encoderstand().aktueller_kandidat.load() == 4 && encoderstand().wechsel_laeuft == 0;
        });
        gewechselt = r.value_or(false);
        if (!gewechselt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("Codecwechsel auf H.264 High (HDR10) fehlgeschlagen - baue"), std::string::npos) << log;
    EXPECT_NE(log.find("Wechsel nach HDR10 gescheitert - nur noch SDR (Grund 6)"), std::string::npos) << log;
    EXPECT_TRUE(gewechselt) << log;
    EXPECT_NE(log.find("Codec gewechselt: H.264 High, SDR\n"), std::string::npos) << log;
    strom_anhalten_encoder();
    aufnahmeseite_eintragen(vorher);
}

// A codec wish that comes before capture runs is kept with the session's
// decoder list, and the stream start chooses with it.
TEST(Stromstart, CodecwunschVorDerAufnahmeGiltBeimStart) {
    abnehmer_setzen(true);
    for (int k : {0, 1, 2, 3, 4}) {
        kandidat_faehigkeit(k).verfuegbar.store(1);
        kandidat_faehigkeit(k).hardware.store(0);
    }
    // A viewer that decodes HEVC 4:2:0 10 bit in hardware and H.264 in
    // software: the automatic choice is HEVC.
    DecoderListe l;
    l.eintraege[l.anzahl++] = {1, 0, 10, 4, 0, 0};
    l.eintraege[l.anzahl++] = {2, 0, 8, 0, 0, 0};
    const uint64_t generation = dienstseite().generation();
    decoderliste_vormerken(l);
    decoderliste_binden(generation);
    Encoderstand& e = encoderstand();
    const auto starten = [&e] {
        e.aktueller_kandidat.store(0);
        EXPECT_TRUE(neuen_strom_waehlen(320, 180).gut);
        strom_anhalten_encoder();
        return e.aktueller_kandidat.load();
    };
    const int automatisch = starten();
    ASSERT_NE(automatisch, 4);
    EXPECT_FALSE(codecwunsch_merken(generation + 1, 4)) << "another session's wish";
    EXPECT_EQ(starten(), automatisch);
    ASSERT_TRUE(codecwunsch_merken(generation, 4));
    EXPECT_EQ(starten(), 4);
    decoderliste_binden(12345);
}

}  // namespace
}  // namespace vx::host
