// The decoder offer as it goes on the wire and into the log, and the
// decoder slot's two rules: when a hardware decoder counts as stalled, and
// when a replacement decoder brings the user a notice.
#include "src/verbindung/decoderliste.h"

#include <gtest/gtest.h>

#include "src/kern/protokoll.h"
#include "src/verbindung/decoderplatz.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// A probe that found HEVC 4:4:4, HEVC 4:2:0 and H.264 in hardware.
std::vector<DecoderFaehigkeit> hardware_dreier() {
    return {{4096, 2304, 1, 10, 4, 1}, {8192, 4320, 1, 10, 4, 0}, {4096, 2304, 2, 8, 4, 0}};
}

TEST(Decoderliste, SechsEintraegeOhneHinweisSind67Byte) {
    const Bytes b = decoderliste_kodieren(decoderliste_bauen(0, 0, hardware_dreier(), STROMHINWEIS_KEINER));
    const Bytes soll = {
        0x01, 0x00, 0xFF, 0x06, 0x08,                    // head: automatic, six entries of 8 bytes
        0x01, 0x01, 0x0A, 0x04, 0x00, 0x10, 0x00, 0x09,  // HEVC 4:4:4 10 bit, hardware, 4096x2304
        0x01, 0x00, 0x0A, 0x04, 0x00, 0x20, 0xE0, 0x10,  // HEVC 4:2:0 10 bit, hardware, 8192x4320
        0x02, 0x00, 0x08, 0x04, 0x00, 0x10, 0x00, 0x09,  // H.264 8 bit, hardware, 4096x2304
        0x01, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,  // the three software entries
        0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x0C, 0x01, 0x03, 0x00, 0x0F, 0x70, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no hint
    };
    EXPECT_EQ(b.size(), 67u);
    EXPECT_EQ(b, soll);
}

TEST(Decoderliste, NurHardwareplaetzeUndHoechstens16) {
    // Software entries and empty places of the probe are not offered twice.
    std::vector<DecoderFaehigkeit> probe = hardware_dreier();
    probe.push_back({0, 0, 1, 8, 0, 0});
    probe.push_back({0, 0, 2, 8, 4, 2});
    DecoderListe l = decoderliste_bauen(0, 0, probe, STROMHINWEIS_KEINER);
    ASSERT_EQ(l.eintraege.size(), 6u);
    EXPECT_EQ(l.eintraege[3], (DecoderFaehigkeit{0, 0, 1, 10, 0, 1}));

    // With the software decoder chosen the three software entries alone.
    l = decoderliste_bauen(0, 0, {}, STROMHINWEIS_KEINER);
    ASSERT_EQ(l.eintraege.size(), 3u);
    EXPECT_EQ(decoderliste_kodieren(l).size(), 19u + 3 * 8);

    // Beyond 16 entries the software ones are the first to go.
    l = decoderliste_bauen(1, 5, std::vector<DecoderFaehigkeit>(15, hardware_dreier()[0]), STROMHINWEIS_KEINER);
    ASSERT_EQ(l.eintraege.size(), 16u);
    EXPECT_EQ(l.eintraege[15], (DecoderFaehigkeit{0, 0, 1, 10, 0, 1}));
    const Bytes b = decoderliste_kodieren(l);
    EXPECT_EQ(b.size(), 19u + 16 * 8);
    EXPECT_EQ((Bytes{b[1], b[2], b[3]}), (Bytes{1, 5, 16}));
}

TEST(Decoderliste, TextJeHinweis) {
    struct Fall {
        uint8_t manuell, kandidat;
        std::vector<DecoderFaehigkeit> eintraege;
        Stromhinweis hinweis;
        std::string text;
    };
    const std::string software = "HEVC 4:4:4 10 Bit Software, HEVC 4:2:0 10 Bit Software, H.264 4:2:0 8 Bit Software";
    const Fall faelle[] = {
        {0, 0, {}, STROMHINWEIS_KEINER, "automatisch; " + software + "; faltet SDR und PQ bis 3840x2160"},
        {1, 3, {}, stromhinweis_packen(60, true, 20000),
         "manuell Kandidat 3; " + software + "; faltet SDR und PQ bis 3840x2160, Spielmodus, 60 fps, 20.0 Mbit/s"},
        {0, 0, {}, stromhinweis_packen(30, false, 0),
         "automatisch; " + software + "; faltet SDR und PQ bis 3840x2160, 30 fps"},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(decoderliste_text(decoderliste_bauen(f.manuell, f.kandidat, f.eintraege, f.hinweis)), f.text);

    // The hint part by its flags, and a list without entries.
    DecoderListe l;
    l.stromzusatz = true;
    const std::pair<uint8_t, const char*> flags[] = {
        {0, "automatisch; keine Eintraege; faltet nicht"},
        {1, "automatisch; keine Eintraege; faltet SDR"},
        {2, "automatisch; keine Eintraege; faltet PQ"},
        {8, "automatisch; keine Eintraege; faltet nicht, ohne Kopie"},
    };
    for (auto [f, text] : flags) {
        l.flags = f;
        EXPECT_EQ(decoderliste_text(l), text) << int(f);
    }
}

// A hardware decoder is stalled only with 30 units without a picture over
// at least 1.5 s; the processor decoder never.
TEST(Decoderplatz, StockungErstNach30PaketenUeber1Komma5Sekunden) {
    const auto t0 = std::chrono::steady_clock::time_point() + 100s;
    struct Fall {
        const char* name;
        uint8_t art;
        uint32_t ohne_bild;
        bool mit_marke;
        std::chrono::milliseconds seit;
        bool stockt;
    };
    const Fall faelle[] = {
        {"30 Pakete, 1.5 s", DECODERART_HARDWARE, 30, true, 1500ms, true},
        {"30 Pakete, knapp unter 1.5 s", DECODERART_HARDWARE, 30, true, 1499ms, false},
        {"29 Pakete nach einer Minute", DECODERART_HARDWARE, 29, true, 60000ms, false},
        {"Software nach einer Minute", DECODERART_SOFTWARE, 1000, true, 60000ms, false},
        {"ohne Marke", DECODERART_HARDWARE, 1000, false, 60000ms, false},
        {"Uhr vor der Marke", DECODERART_HARDWARE, 1000, true, -1000ms, false},
    };
    for (const Fall& f : faelle) {
        DecoderPlatz p;
        p.art = f.art;
        p.ohne_bild = f.ohne_bild;
        if (f.mit_marke) p.marke = t0;
        EXPECT_EQ(decoderfehler_genug(p, t0 + f.seit), f.stockt) << f.name;
    }
}

// A decoder that replaced another brings the notice that the chosen
// graphics card does not decode, only when a graphics card was chosen.
TEST(Decoderplatz, RueckfallMeldetSichNurBeiGewaehlterGrafikkarte) {
    for (uint8_t wahl = 0; wahl <= 4; ++wahl) {
        for (const bool ersatz : {false, true}) {
            Sitzungsstand s;
            Meldung vorher;
            vorher.kennung = TextKennung::ConnectionLost;
            s.hinweis = vorher;
            auto p = ersatz ? softwaredecoder_waehlen(false, 0, "Hardware scheitert an Paket 3")
                            : decoder_vorgabe(false, 0, wahl);
            ASSERT_TRUE(p);
            protokoll_abholen();
            decoder_wechseln(s, *p, wahl);
            const std::vector<std::string> zeilen = protokoll_abholen();
            ASSERT_EQ(zeilen.size(), 1u);
            EXPECT_EQ(zeilen[0], ersatz ? "Decoder: " + decoderart_name(DECODERART_SOFTWARE) +
                                              " - Hardware scheitert an Paket 3 (hevc)"
                                        : "Decoder: " + decoderart_name(p->art) + " (hevc)");
            EXPECT_EQ(s.decoder_art, p->art);
            EXPECT_EQ(s.decoder_anlass, p->anlass);
            EXPECT_EQ(s.decoderwechsel, 1u);
            ASSERT_TRUE(s.hinweis);
            const bool meldet = ersatz && wahl >= 2;
            EXPECT_EQ(s.hinweis->kennung, meldet ? TextKennung::DecoderFallback : TextKennung::ConnectionLost)
                << int(wahl) << ersatz;
            if (meldet) {
                EXPECT_EQ(s.hinweis->detail, "Hardware scheitert an Paket 3");
                EXPECT_TRUE(s.hinweis->werte.empty());
            }
        }
    }
}

}  // namespace
}  // namespace vx::test
