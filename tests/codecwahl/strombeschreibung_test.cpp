// Stream description messages read back by the viewer's readers, the HDR
// decision, and what a codec wish leads to.
#include <gtest/gtest.h>

#include "draht/codecklasse.h"
#include "host/kodierung/codecwunsch.h"
#include "host/kodierung/hdr.h"
#include "host/kodierung/kandidaten.h"
#include "host/kodierung/strombeschreibung.h"
#include "src/verbindung/hostnachrichten.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx::host {
namespace {

// Encodes on the host side and reads back with the viewer's reader, so a change of the layout on
// one side alone fails here. The folded candidate takes 29 bytes, the unfolded ones 24.
TEST(Strominfo, GefaltetUndHdr10ImZuschauer) {
    uint8_t b[29];
    Strominfo info{1920, 1080, 120, 6, {}};
    // The 7 is the reason for staying in SDR and must come out again as hdr_grund.
    vx_hdr_info_sdr(info.hdr, 7);
    ASSERT_EQ(strominfo_kodieren(info, b), 29u);
    auto s = vx::strominfo_lesen(ByteSpan(b, 29));
    ASSERT_TRUE(s.gueltig());
    EXPECT_EQ(s.breite, 1920u);
    EXPECT_EQ(s.bildrate, 120u);
    EXPECT_EQ(b[7], 4) << "folded 10 bit is a 4:2:0 10-bit stream";
    EXPECT_EQ(s.gefaltet, 1);
    // The extra bytes carry the doubled size, low byte first: 3840 is 0x0F00, so b[25] is 0 and
    // b[26] is 15. The ordinary size fields keep the unfolded 1920x1080.
    EXPECT_EQ(b[25] | b[26] << 8, 3840);
    EXPECT_EQ(b[27] | b[28] << 8, 2160);
    EXPECT_EQ(s.transfer, 1);
    EXPECT_EQ(s.hdr_grund, 7);

    info = Strominfo{2560, 1440, 60, 0, {}};
    // Only the white value 203 is passed in; the mastering values 1000 and 50 checked below are
    // filled in without the caller. Reason 0 goes with HDR.
    vx_hdr_info_hdr10(info.hdr, 203);
    ASSERT_EQ(strominfo_kodieren(info, b), 24u);
    s = vx::strominfo_lesen(ByteSpan(b, 24));
    ASSERT_TRUE(s.gueltig());
    EXPECT_EQ(b[7], 2);
    EXPECT_EQ(s.gefaltet, 0);
    EXPECT_EQ(s.transfer, 16);
    EXPECT_EQ(s.primaer, 9);
    EXPECT_EQ(s.matrix, 9);
    EXPECT_EQ(s.weiss, 203);
    EXPECT_EQ(s.mastering_max, 1000);
    EXPECT_EQ(s.mastering_min, 50);
    EXPECT_EQ(s.hdr_grund, 0);
    info.kandidat = 4;
    strominfo_kodieren(info, b);
    // Byte 6 is the codec class, byte 7 the picture format. Neither is the candidate number:
    // candidate 4 gives 2 and 3.
    EXPECT_EQ(b[6], 2);
    EXPECT_EQ(b[7], 3);
}

TEST(Codecklasse, JedesByte) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int b = 0; b <= 255; ++b) {
        const auto k = draht::codecklasse_lesen(uint8_t(b));
        if (b < 1 || b > 3) {
            ASSERT_FALSE(k) << b;
            EXPECT_EQ(k.fehler().text, "unbekannte Codec-Klasse " + std::to_string(b));
            continue;
        }
        ASSERT_TRUE(k) << b;
        EXPECT_EQ(draht::codecklasse_byte(*k), b);
    }
    EXPECT_STREQ(draht::codecklasse_name(draht::Codecklasse::Hevc), "HEVC");
    EXPECT_STREQ(draht::codecklasse_name(draht::Codecklasse::H264), "H.264");
    EXPECT_STREQ(draht::codecklasse_name(draht::Codecklasse::Av1), "AV1");
    // The host's candidate names, as both halves sort them.
    for (int i = 0; i < KANDIDATEN; ++i)
        EXPECT_EQ(draht::codecklasse_des_namens(codec_kandidat(i).name), codecklasse_von(codec_kandidat(i)))
            << codec_kandidat(i).name;
}

TEST(Strominfo, CodecKlasseImZuschauer) {
    uint8_t b[29];
    Strominfo info{1920, 1080, 60, 4, {}};
    vx_hdr_info_sdr(info.hdr, 0);
    ASSERT_EQ(strominfo_kodieren(info, b), 24u);
    EXPECT_EQ(vx::strominfo_lesen(ByteSpan(b, 24)).codec, draht::Codecklasse::H264);
    struct Fall {
        uint8_t byte;
        bool gueltig;
        const char* fehler;
    };
    const Fall faelle[] = {{1, true, ""}, {3, true, ""}, {0, false, "unbekannte Codec-Klasse 0"},
                           {4, false, "unbekannte Codec-Klasse 4"}, {255, false, "unbekannte Codec-Klasse 255"}};
    for (const Fall& f : faelle) {
        // Only the class byte of an otherwise good message is replaced, so the outcome depends on
        // it alone.
        b[6] = f.byte;
        const auto s = vx::strominfo_lesen(ByteSpan(b, 24));
        EXPECT_EQ(s.gueltig(), f.gueltig) << int(f.byte);
        EXPECT_EQ(s.fehler, f.fehler) << int(f.byte);
        if (f.gueltig) {
            EXPECT_EQ(draht::codecklasse_byte(s.codec), f.byte);
        }
    }
    // Byte 6 still holds the invalid 255 from the last row, yet the error names the length: it is
    // checked before the class.
    EXPECT_EQ(vx::strominfo_lesen(ByteSpan(b, 7)).fehler, "zu kurz (7 Bytes)");
}

TEST(Codecbeschreibung, Tabelle) {
    struct Fall {
        int kandidat;
        bool hdr10, p3;
        uint8_t wandelt, transfer, gefaltet, h264, nativ;
    };
    // transfer follows hdr10: 16 with it, 1 without. wandelt does not follow from p3 alone:
    // candidate 6 has p3 and gives 0, candidate 2 lacks it and gives 1. Candidate 6 counts as
    // folded but not as native 4:4:4.
    const Fall faelle[] = {
        {6, false, true, 0, 1, 1, 0, 0},  {1, false, true, 1, 1, 0, 0, 1}, {0, true, true, 1, 16, 0, 0, 1},
        {0, true, false, 0, 16, 0, 0, 1}, {4, false, false, 0, 1, 0, 1, 0}, {2, false, false, 1, 1, 0, 0, 0},
    };
    for (const Fall& f : faelle) {
        uint8_t b[8];
        ASSERT_EQ(codecbeschreibung_kodieren(f.kandidat, f.hdr10, f.p3, b), 8u);
        auto c = vx::codecinfo_lesen(ByteSpan(b, 8));
        ASSERT_TRUE(c) << f.kandidat;
        EXPECT_EQ(c->kandidat, f.kandidat);
        // wandelt is checked in the raw byte, the other values through the viewer's reader.
        EXPECT_EQ(b[5], f.wandelt) << f.kandidat;
        EXPECT_EQ(c->transfer, f.transfer) << f.kandidat;
        EXPECT_EQ(c->gefaltet, f.gefaltet) << f.kandidat;
        EXPECT_EQ(c->h264, f.h264) << f.kandidat;
        EXPECT_EQ(c->nativ444, f.nativ) << f.kandidat;
    }
}

TEST(Einstellungsstand, ZuschauerLiestIhn) {
    uint8_t b[10];
    // The third to sixth values are switches; the single 0 among them must arrive as
    // feste_bildrate, so swapping it with a neighbour is noticed.
    ASSERT_EQ(einstellungsstand_kodieren({150, 60, 1, 0, 1, 1}, b), 10u);
    auto w = vx::hostwerte_lesen(ByteSpan(b, 10));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->datenrate_mbit, 150u);
    EXPECT_EQ(w->bildrate, 60);
    EXPECT_EQ(w->spielmodus, 1);
    EXPECT_EQ(w->feste_bildrate, 0);
    EXPECT_EQ(w->ton, 1);
    EXPECT_EQ(w->datenrate_auto, 1);
}

TEST(Hdr, EntscheidungTabelle) {
    // In flags, 2 says that the client can show HDR and 1 that its screen is in HDR now. wunsch is
    // 0 for automatic, 1 for off and 2 for on. With 2 the screen need not be in HDR yet; with 0 it
    // must be.
    auto info = [](uint8_t flags, uint8_t wunsch) {
        AnzeigeInfo a;
        a.flags = flags;
        a.wunsch = wunsch;
        return a;
    };
    struct Fall {
        const char* name;
        bool host_hdr, kann;
        int kandidat;
        std::optional<AnzeigeInfo> info;
        int grund;
    };
    // Reason 0 means HDR. A refusing row departs from an HDR case in one point, which makes its
    // reason unambiguous. H.264 is refused even where kann is true.
    const Fall faelle[] = {
        {"kein IN_ANZEIGE", true, true, 0, std::nullopt, 7},
        {"Wunsch aus", true, true, 0, info(3, 1), 1},
        {"H.264", true, true, 4, info(3, 2), 2},
        {"Encoder kann kein HDR", true, false, 0, info(3, 2), 4},
        {"Host SDR", false, true, 2, info(3, 2), 3},
        {"Client kann nicht", true, true, 0, info(1, 2), 5},
        {"Wunsch an", true, true, 2, info(2, 2), 0},
        {"automatisch, Schirm nicht in HDR", true, true, 0, info(2, 0), 1},
        {"automatisch, Schirm in HDR", true, true, 0, info(3, 0), 0},
    };
    // Without display information the decision gets a null pointer and answers 7.
    for (const Fall& f : faelle)
        EXPECT_EQ(vx_hdr_entscheiden(f.host_hdr, f.kann, f.kandidat, f.info ? &*f.info : nullptr), f.grund) << f.name;
    // Reason 6 does not come from the table above but from a switch that failed. 8 lies beyond the
    // known reasons and must still give a text.
    EXPECT_STREQ(vx_hdr_grund_text(6), "Wechsel nach HDR gescheitert");
    EXPECT_STREQ(vx_hdr_grund_text(8), "unbekannter Grund");
}

TEST(Hdr, AnzeigeLesen) {
    // Byte 0 is the version, followed by flags and wish. The larger values have their low byte
    // first: 0xE8 0x03 is 0x03E8, or 1000, and 0x90 0x01 is 0x0190, or 400.
    const uint8_t gut[14] = {1, 3, 2, 0, 100, 0, 0xE8, 0x03, 0, 0, 0x90, 0x01, 0xF4, 0x01};
    AnzeigeInfo a;
    ASSERT_EQ(vx_hdr_anzeige_lesen(gut, 14, a), 1);
    EXPECT_EQ(a.flags, 3);
    EXPECT_EQ(a.wunsch, 2);
    EXPECT_EQ(a.weiss, 100);
    EXPECT_EQ(a.spitze, 1000);
    EXPECT_EQ(a.kopfraum, 400);
    EXPECT_EQ(a.kopfraum_moeglich, 500);
    // One byte short is already refused.
    EXPECT_EQ(vx_hdr_anzeige_lesen(gut, 13, a), 0);
    uint8_t v2[14];
    std::copy(gut, gut + 14, v2);
    v2[0] = 2;
    EXPECT_EQ(vx_hdr_anzeige_lesen(v2, 14, a), 0);
}

TEST(Codecwunsch, FolgeTabelle) {
    // The starting point is a wish that leads straight to a switch, from candidate 0 to 4.
    Wunschlage basis;
    basis.kandidat = 4;
    basis.nutzbar = true;
    basis.aktueller = 0;
    basis.sitzung_da = true;
    basis.aufnahme_da = true;
    // Works on a copy of basis, so changes made for one row do not reach the next.
    auto mit = [&](auto f) {
        Wunschlage l = basis;
        f(l);
        return l;
    };
    struct Fall {
        const char* name;
        Wunschlage lage;
        WunschFolge folge;
        const char* zeile;
    };
    // Some rows fix the order of the checks: with encoder_steht and wechsel_laeuft both set, the
    // stuck encoder wins and nothing is kept for later. The candidate already running still leads
    // to a switch if the colour has to change or no session exists.
    const Fall faelle[] = {
        {"Wechsel", basis, WunschFolge::Wechseln, ""},
        {"Kandidat 8", mit([](Wunschlage& l) { l.kandidat = 8; }), WunschFolge::KeinKandidat,
         "Codecwunsch 8 abgelehnt: kein solcher Kandidat"},
        {"nicht nutzbar", mit([](Wunschlage& l) { l.nutzbar = false; }), WunschFolge::NichtVorhanden,
         "Codecwunsch 4 abgelehnt: auf diesem Computer nicht vorhanden"},
        {"gefaltet ohne Zurueckfalten", mit([](Wunschlage& l) { l.kandidat = 6, l.gefaltet = true; }),
         WunschFolge::FaltetNicht, "Codecwunsch HEVC 4:4:4 10 Bit (GPU) abgelehnt: der Zuschauer faltet nicht zurueck"},
        {"gefaltet mit Zurueckfalten",
         mit([](Wunschlage& l) { l.kandidat = 6, l.gefaltet = true, l.zuschauer_faltet = true; }),
         WunschFolge::Wechseln, ""},
        {"Encoder steht", mit([](Wunschlage& l) { l.encoder_steht = true, l.wechsel_laeuft = true; }),
         WunschFolge::EncoderSteht, "Codecwunsch H.264 High abgelehnt: die Encoder-Sitzung antwortet nicht"},
        {"Wechsel laeuft", mit([](Wunschlage& l) { l.wechsel_laeuft = true; }), WunschFolge::Vorgemerkt,
         "Codecwunsch H.264 High vorgemerkt, ein Wechsel laeuft noch"},
        {"laeuft bereits", mit([](Wunschlage& l) { l.aktueller = 4; }), WunschFolge::LaeuftBereits,
         "Codecwunsch H.264 High: laeuft bereits"},
        {"gleich, aber andere Farbe", mit([](Wunschlage& l) { l.aktueller = 4, l.hdr_fuer_wunsch = true; }),
         WunschFolge::Wechseln, ""},
        {"gleich, ohne Sitzung", mit([](Wunschlage& l) { l.aktueller = 4, l.sitzung_da = false; }),
         WunschFolge::Wechseln, ""},
        {"keine Aufnahme", mit([](Wunschlage& l) { l.aufnahme_da = false; }), WunschFolge::KeineAufnahme,
         "Codecwunsch H.264 High abgelehnt: keine laufende Aufnahme"},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(codecwunsch_pruefen(f.lage), f.folge) << f.name;
        // A switch gives an empty line here. Unknown and unavailable candidates are named by
        // number, the others by name.
        EXPECT_EQ(codecwunsch_zeile(codecwunsch_pruefen(f.lage), f.lage.kandidat), f.zeile) << f.name;
    }
}

TEST(Codecwunsch, StartkandidatOhneListe) {
    std::string grund;
    // Candidate 2 came from the automatic choice, which was made for another viewer, so the start
    // falls back to candidate 0.
    EXPECT_EQ(startkandidat_ohne_liste(2, true, grund), 0);
    EXPECT_EQ(grund, "die Automatik galt dem vorigen Zuschauer");
    EXPECT_EQ(startkandidat_ohne_liste(6, false, grund), 0);
    EXPECT_EQ(grund, "er faltet nicht zurueck");
    // grund still holds the text of the previous call; the empty string expected next shows that
    // it is cleared when the candidate is kept.
    EXPECT_EQ(startkandidat_ohne_liste(2, false, grund), 2);
    EXPECT_EQ(grund, "");
    // Candidate 0 is itself the fallback, so nothing changes and no reason is given, even though
    // the choice was automatic.
    EXPECT_EQ(startkandidat_ohne_liste(0, true, grund), 0);
    EXPECT_EQ(grund, "");
}

}  // namespace
}  // namespace vx::host
