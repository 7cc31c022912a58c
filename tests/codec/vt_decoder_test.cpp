// The viewer's decoder: parameter-set tracking, sessions built and dropped,
// throttled error lines, and its small texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "codechilfe.h"
#include "plattform/codecstatus.h"
#include "src/kern/protokoll.h"
#include "src/anzeige/vt_decoder.h"
#include "src/konsole/decodertest.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

struct Strom {
    std::vector<Kodierprobe> proben;
    std::vector<Bytes> einheiten;  // Annex B, parameter sets before key pictures
};

// A short stream of moving colour from the encoder; key pictures where asked.
Strom strom(int kandidat, uint32_t b, uint32_t h, int anzahl, std::vector<int> schluessel = {}) {
    Strom s;
    auto sitzung = test::kandidat_sitzung(kandidat, b, h, 4000, false, s.proben);
    EXPECT_TRUE(sitzung);
    uint32_t format = host::kandidat_eingabeformat(kandidat);
    for (int i = 0; i < anzahl; ++i) {
        PixelpufferRef p;
        EXPECT_EQ(pixelpuffer_anlegen(b, h, format, p), PufferStatus::Ok);
        for (size_t e = 0; e < 2; ++e)
            for (uint32_t y = 0; y < p->ebenenhoehe(e); ++y)
                for (size_t x = 0; x < p->zeilenbytes(e); ++x) p->ebene(e)[y * p->zeilenbytes(e) + x] = uint8_t(x + y * 3 + i * 5);
        bool k = std::find(schluessel.begin(), schluessel.end(), i) != schluessel.end();
        EXPECT_EQ(sitzung->bild_codieren(p, {i, 60}, {}, k, uint64_t(i), nullptr), 0);
    }
    for (const auto& p : s.proben) s.einheiten.push_back(test::annexb(p));
    return s;
}

// The access unit without the units of one NAL type.
Bytes ohne_typ(const Kodierprobe& p, bool hevc, uint8_t typ) {
    Bytes a = test::annexb(p);
    Bytes aus;
    size_t i = 0;
    std::vector<size_t> starts;
    for (size_t k = 0; k + 4 <= a.size(); ++k)
        if (a[k] == 0 && a[k + 1] == 0 && a[k + 2] == 0 && a[k + 3] == 1) starts.push_back(k);
    starts.push_back(a.size());
    for (i = 0; i + 1 < starts.size(); ++i) {
        uint8_t kopf = a[starts[i] + 4];
        uint8_t t = hevc ? (kopf >> 1) & 0x3F : kopf & 0x1F;
        if (t != typ) aus.insert(aus.end(), a.begin() + long(starts[i]), a.begin() + long(starts[i + 1]));
    }
    return aus;
}

struct Ergebnis {
    size_t bilder = 0;
    int fehler = 0;
};

Ergebnis einspeisen(VtDecoder& d, const std::vector<Bytes>& einheiten, uint64_t erste_nummer = 0) {
    Ergebnis e;
    for (size_t i = 0; i < einheiten.size(); ++i) {
        std::vector<DecoderBild> bilder;
        if (vt_sitzung(d, einheiten[i], erste_nummer + i, bilder)) ++e.fehler;
        e.bilder += bilder.size();
    }
    return e;
}

size_t zeilen_mit(const std::vector<std::string>& zeilen, const std::string& teil) {
    return size_t(std::count_if(zeilen.begin(), zeilen.end(), [&](const std::string& z) { return z.find(teil) != std::string::npos; }));
}

// A full-range 4:2:2 picture takes the general converter's way and keeps
// its range: white stays at the top of the scale, not at video white (235).
TEST(VtDecoder, VollerBereichBleibtAufDemUmweg) {
    test::TempOrdner t;
    const std::string datei = (t.pfad() / "weiss.h264").string();
    auto r = test::kind_laufen("/usr/bin/ffmpeg",
                               {"-v", "error", "-f", "lavfi", "-i", "color=white:s=64x64", "-frames:v", "1", "-pix_fmt",
                                "yuvj422p", "-c:v", "libx264", "-f", "h264", datei},
                               {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.fehler;
    std::ifstream ein(datei, std::ios::binary);
    const Bytes strom((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    auto d = vt_decoder_neu(1, 1);
    std::vector<DecoderBild> bilder;
    for (auto [von, bis] : zugriffseinheiten_finden(strom, true))
        EXPECT_FALSE(vt_sitzung(*d, ByteSpan(strom).subspan(von, bis - von), 0, bilder));
    EXPECT_FALSE(vt_rest_ausgeben(*d, 1, bilder));  // the encoder's default delays the picture
    ASSERT_EQ(bilder.size(), 1u);
    const Pixelpuffer& p = *bilder[0].puffer;
    EXPECT_EQ(p.format(), FORMAT_420F);
    EXPECT_GE(test::wert(p, 0, 32, 32, 8), 253);
}

TEST(VtDecoder, GleicheParametersaetzeBehaltenDieSitzung) {
    for (int kandidat : {4, 3}) {
        protokoll_abholen();
        bool hevc = kandidat != 4;
        Strom s = strom(kandidat, 320, 240, 6, {3});
        auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
        auto e = einspeisen(*d, {s.einheiten[0], s.einheiten[1], s.einheiten[2]});
        ASSERT_TRUE(d->sitzung);
        DekompressionRef erste = d->sitzung->sitzung;
        e = einspeisen(*d, {s.einheiten[3], s.einheiten[4], s.einheiten[5]}, 3);
        EXPECT_EQ(e.bilder, 3u);
        EXPECT_EQ(d->sitzung->sitzung, erste);
        // The description line comes once per stream.
        auto zeilen = protokoll_abholen();
        EXPECT_EQ(zeilen_mit(zeilen, std::string(DECODER_RAHMEN) + ": 320x240 " + (hevc ? "HEVC" : "H.264") +
                                         " 4:2:0 8 Bit, SDR/BT.709, Hardware ja, Ausgabe 420f (voller Wertebereich)"),
                  1u);
    }
}

TEST(VtDecoder, ParametersatzTabelle) {
    for (int kandidat : {4, 3}) {
        bool hevc = kandidat != 4;
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        Strom s = strom(kandidat, 320, 240, 3);
        Strom gross = strom(kandidat, 640, 480, 2);
        uint8_t pps_typ = hevc ? 34 : 8;

        // A changed SPS (another size) rebuilds the session.
        {
            auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
            EXPECT_EQ(einspeisen(*d, s.einheiten).bilder, 3u);
            DekompressionRef alt = d->sitzung->sitzung;
            std::vector<DecoderBild> bilder;
            EXPECT_FALSE(vt_sitzung(*d, gross.einheiten[0], 9, bilder));
            ASSERT_EQ(bilder.size(), 1u);
            EXPECT_EQ(bilder[0].puffer->breite(), 640u);
            EXPECT_NE(d->sitzung->sitzung, alt);
            EXPECT_EQ(alt->bild_decodieren(Bytes{0, 0, 0, 1, 0x65}, 0, nullptr), codec::SITZUNG_UNGUELTIG);
        }
        // A PPS that differs in one byte rebuilds it too.
        {
            auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
            EXPECT_EQ(einspeisen(*d, {s.einheiten[0]}).bilder, 1u);
            DekompressionRef alt = d->sitzung->sitzung;
            Bytes pps = d->pps_liste.front();
            pps.back() ^= 0x01;
            Bytes einheit = {0, 0, 0, 1};
            einheit.insert(einheit.end(), pps.begin(), pps.end());
            Bytes rest = ohne_typ(s.proben[0], hevc, pps_typ);
            einheit.insert(einheit.end(), rest.begin(), rest.end());
            std::vector<DecoderBild> bilder;
            vt_sitzung(*d, einheit, 1, bilder);
            EXPECT_EQ(d->pps_liste.front(), pps);
            EXPECT_EQ(alt->bild_decodieren(Bytes{0, 0, 0, 1, 0x65}, 0, nullptr), codec::SITZUNG_UNGUELTIG);
        }
        // A delimiter alone, or parameter sets alone: Ok, no picture, nothing changes.
        {
            auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
            einspeisen(*d, {s.einheiten[0]});
            DekompressionRef alt = d->sitzung->sitzung;
            Bytes trenner = hevc ? Bytes{0, 0, 0, 1, 0x46, 0x01, 0x50} : Bytes{0, 0, 0, 1, 0x09, 0xF0};
            std::vector<DecoderBild> bilder;
            EXPECT_FALSE(vt_sitzung(*d, trenner, 1, bilder));
            Bytes nur_saetze;
            for (size_t i = 0; i < s.proben[0].format->parametersatz_anzahl(); ++i) {
                nur_saetze.insert(nur_saetze.end(), {0, 0, 0, 1});
                const Bytes& satz = *s.proben[0].format->parametersatz(i);
                nur_saetze.insert(nur_saetze.end(), satz.begin(), satz.end());
            }
            EXPECT_FALSE(vt_sitzung(*d, nur_saetze, 2, bilder));
            EXPECT_TRUE(bilder.empty());
            EXPECT_EQ(d->sitzung->sitzung, alt);
        }
        // A P picture before the first key picture: Ok without a picture;
        // the key picture with its sets then makes the session.
        {
            auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
            std::vector<DecoderBild> bilder;
            EXPECT_FALSE(vt_sitzung(*d, s.einheiten[1], 0, bilder));
            EXPECT_TRUE(bilder.empty());
            EXPECT_FALSE(d->sitzung);
            EXPECT_FALSE(vt_sitzung(*d, s.einheiten[0], 1, bilder));
            EXPECT_EQ(bilder.size(), 1u);
            EXPECT_TRUE(d->sitzung);
        }
    }
    // HEVC without a VPS never gets a session.
    Strom s = strom(3, 320, 240, 3);
    auto d = vt_decoder_neu(0, 1);
    std::vector<Bytes> ohne_vps;
    for (const auto& p : s.proben) ohne_vps.push_back(ohne_typ(p, true, 32));
    auto e = einspeisen(*d, ohne_vps);
    EXPECT_EQ(e.bilder, 0u);
    EXPECT_EQ(e.fehler, 0);
    EXPECT_FALSE(d->sitzung);
    EXPECT_TRUE(d->vps_liste.empty());
    EXPECT_FALSE(d->sps_liste.empty());
}

Bytes wiederholt(const Bytes& nal, size_t mal) {
    Bytes aus;
    for (size_t i = 0; i < mal; ++i) {
        aus.insert(aus.end(), {0, 0, 1});
        aus.insert(aus.end(), nal.begin(), nal.end());
    }
    return aus;
}

// Counts that come from the stream: a unit with too many NAL units or a
// parameter set without a usable id is refused and changes nothing, and
// the pictures after it decode in the same session.
TEST(VtDecoder, ZaehlerAusDemStromSindBegrenzt) {
    for (int kandidat : {4, 3}) {
        const bool hevc = kandidat != 4;
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        Strom s = strom(kandidat, 320, 240, 5);
        auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
        ASSERT_EQ(einspeisen(*d, {s.einheiten[0]}).bilder, 1u);
        const DekompressionRef sitzung = d->sitzung->sitzung;
        const auto pps_vorher = d->pps_liste;
        const Bytes trenner = hevc ? Bytes{0x46, 0x01, 0x50} : Bytes{0x09, 0xF0};
        const Bytes winzige_pps = hevc ? Bytes{0x44, 0x01, 0xC0} : Bytes{0x68, 0xC0};
        // PPS ids end at 63 and 255; an SPS that ends before its id.
        const Bytes pps_ausser = hevc ? Bytes{0x44, 0x01, 0x02, 0x08} : Bytes{0x68, 0x00, 0x80, 0x80};
        const Bytes sps_kurz = hevc ? Bytes{0x42, 0x01, 0x01} : Bytes{0x67, 0x42, 0x00};
        struct Fall {
            const char* name;
            Bytes einheit;
            int32_t status;
        } faelle[] = {
            {"4097 Trenner", wiederholt(trenner, NAL_JE_EINHEIT + 1), EINHEIT_ZU_VIELE_NAL},
            {"70000 PPS", wiederholt(winzige_pps, 70000), EINHEIT_ZU_VIELE_NAL},
            {"PPS-Kennung zu gross", wiederholt(pps_ausser, 1), EINHEIT_SATZKENNUNG},
            {"SPS ohne Kennung", wiederholt(sps_kurz, 1), EINHEIT_SATZKENNUNG},
        };
        size_t naechste = 1;
        for (const Fall& f : faelle) {
            SCOPED_TRACE(f.name);
            std::vector<DecoderBild> bilder;
            auto fehler = vt_sitzung(*d, f.einheit, 100, bilder);
            ASSERT_TRUE(fehler);
            EXPECT_EQ(fehler->status, f.status);
            EXPECT_STREQ(fehler->stelle, vtstelle::EINHEIT);
            EXPECT_EQ(d->pps_liste, pps_vorher);
            ASSERT_TRUE(d->sitzung);
            EXPECT_EQ(d->sitzung->sitzung, sitzung);
            EXPECT_FALSE(vt_sitzung(*d, s.einheiten[naechste], naechste, bilder));
            EXPECT_EQ(bilder.size(), 1u);
            ++naechste;
        }
        EXPECT_EQ(vt_status_text({vtstelle::EINHEIT, EINHEIT_ZU_VIELE_NAL}),
                  "Zugriffseinheit: mehr als 4096 NAL-Einheiten");
        EXPECT_EQ(vt_status_text({vtstelle::EINHEIT, EINHEIT_SATZKENNUNG}),
                  "Zugriffseinheit: Parametersatz ohne gueltige Kennung");
    }
}

// Parameter sets are kept one per id: a repeated set is one set, a set
// with a new id joins in id order, a set with a known id replaces only
// that one.
TEST(VtDecoder, ParametersaetzeJeKennung) {
    for (int kandidat : {4, 3}) {
        const bool hevc = kandidat != 4;
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        Strom s = strom(kandidat, 320, 240, 1);
        auto d = vt_decoder_neu(hevc ? 0 : 1, 1);
        ASSERT_EQ(einspeisen(*d, {s.einheiten[0]}).bilder, 1u);
        ASSERT_EQ(d->pps_liste.size(), 1u);
        const Bytes echt = d->pps_liste.front();
        const Bytes kopf = hevc ? Bytes{0x44, 0x01} : Bytes{0x68};
        auto mit_kennung_3 = [&](uint8_t rest) {  // ue(3) = 00100, then a stop bit
            Bytes p = kopf;
            p.insert(p.end(), {0x24, rest});
            return p;
        };
        const Bytes drei = mit_kennung_3(0x80), drei_neu = mit_kennung_3(0x40);
        std::vector<DecoderBild> bilder;
        Bytes einheit = wiederholt(drei, 1);
        Bytes doppelt = wiederholt(echt, 2);
        einheit.insert(einheit.end(), doppelt.begin(), doppelt.end());
        EXPECT_FALSE(vt_sitzung(*d, einheit, 1, bilder));
        EXPECT_EQ(d->pps_liste, (std::vector<Bytes>{echt, drei}));
        EXPECT_FALSE(vt_sitzung(*d, wiederholt(drei_neu, 1), 2, bilder));
        EXPECT_EQ(d->pps_liste, (std::vector<Bytes>{echt, drei_neu}));
        EXPECT_EQ(d->sps_liste.size(), 1u);
        EXPECT_EQ(d->vps_liste.size(), hevc ? 1u : 0u);
    }
}

// A clock the test moves.
std::chrono::steady_clock::time_point g_uhr;
std::chrono::steady_clock::time_point testuhr() { return g_uhr; }

TEST(VtDecoder, FehlerWerdenGedrosseltUndDieErholungGemeldet) {
    protokoll_abholen();
    Strom s = strom(4, 320, 240, 1);
    auto d = vt_decoder_neu(1, 1);
    d->uhr = testuhr;
    g_uhr = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    // An SPS the description cannot be made from (it ends after its id):
    // every unit fails.
    Bytes kaputt = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0x80, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    for (int i = 0; i < 10; ++i) {
        std::vector<DecoderBild> bilder;
        auto f = vt_sitzung(*d, kaputt, uint64_t(i), bilder);
        ASSERT_TRUE(f);
        EXPECT_STREQ(f->stelle, vtstelle::FORMAT);
        EXPECT_EQ(d->zurueckgesetzt, 1);
        g_uhr += std::chrono::milliseconds(400);
    }
    g_uhr += std::chrono::seconds(2);
    std::vector<DecoderBild> bilder;
    vt_sitzung(*d, kaputt, 10, bilder);
    vt_sitzung(*d, kaputt, 11, bilder);
    vt_sitzung(*d, kaputt, 12, bilder);
    EXPECT_FALSE(vt_sitzung(*d, s.einheiten[0], 13, bilder));
    EXPECT_EQ(bilder.size(), 1u);
    auto zeilen = protokoll_abholen();
    const std::string kopf = std::string(DECODER_RAHMEN) + ": ";
    ASSERT_EQ(zeilen_mit(zeilen, "Decodierfehler"), 2u);
    EXPECT_EQ(zeilen_mit(zeilen, kopf + "Decodierfehler bei Bild 0: Formatbeschreibung aus den Parametersaetzen: OSStatus -12710"), 1u);
    EXPECT_EQ(zeilen_mit(zeilen, kopf + "Decodierfehler bei Bild 10: Formatbeschreibung aus den Parametersaetzen: OSStatus -12710 "
                                        "(seit der letzten Meldung 9 weitere)"),
              1u);
    EXPECT_EQ(zeilen_mit(zeilen, kopf + "Decodieren geht wieder (seit der letzten Meldung 2 weitere Fehler)"), 1u);
}

// What the session's callback reports besides pictures: a malfunction
// drops the session (rebuilt at the next key picture, which the picture
// path learns from the reset flag); dropped pictures are logged at most
// once in 5 s with the count held back.
TEST(VtDecoder, RueckrufFehlerUndVerworfeneBilder) {
    protokoll_abholen();
    Strom s = strom(4, 320, 240, 3, {0, 2});
    auto d = vt_decoder_neu(1, 1);
    d->uhr = testuhr;
    g_uhr = std::chrono::steady_clock::time_point(std::chrono::hours(2));
    // A callback event reported along with the next unit's picture.
    const auto melden = [&](uint32_t art, int32_t status) {
        std::lock_guard l(d->ausgabe->sperre);
        d->ausgabe->ereignisse.push_back(VtAusgabe{art, status, nullptr, 0});
    };
    ASSERT_EQ(einspeisen(*d, {s.einheiten[0]}).bilder, 1u);

    const struct {
        int32_t status;
        bool bleibt;
    } fehler[] = {{-12909, true}, {-12911, false}};  // bad data, malfunction
    for (const auto& f : fehler) {
        SCOPED_TRACE(f.status);
        d->zurueckgesetzt = 0;
        if (!d->sitzung) ASSERT_EQ(einspeisen(*d, {s.einheiten[0]}).bilder, 1u);
        melden(1, f.status);
        std::vector<DecoderBild> bilder;
        auto e = vt_sitzung(*d, s.einheiten[1], 1, bilder);
        ASSERT_TRUE(e);
        EXPECT_STREQ(e->stelle, vtstelle::RUECKRUF);
        EXPECT_EQ(e->status, f.status);
        EXPECT_EQ(bool(d->sitzung), f.bleibt);
        EXPECT_EQ(d->zurueckgesetzt, f.bleibt ? 0 : 1);
        g_uhr += std::chrono::seconds(6);
    }
    auto zeilen = protokoll_abholen();
    EXPECT_EQ(zeilen_mit(zeilen, "Decodierfehler bei Bild 1: Decodieren (Rueckruf): OSStatus -12911 "
                                 "(kVTVideoDecoderMalfunctionErr) - Sitzung verworfen, neu mit dem naechsten "
                                 "Schluesselbild"),
              1u)
        << testing::PrintToString(zeilen);
    EXPECT_EQ(zeilen_mit(zeilen, "(kVTVideoDecoderBadDataErr)"), 1u);
    EXPECT_EQ(zeilen_mit(zeilen, "(kVTVideoDecoderBadDataErr) - Sitzung verworfen"), 0u);
    // The next key picture builds a new session and decodes.
    EXPECT_EQ(einspeisen(*d, {s.einheiten[2]}, 3).bilder, 1u);
    EXPECT_TRUE(d->sitzung);
    protokoll_abholen();

    // Dropped pictures: three within 5 s give one line, the next after
    // 5 s carries the two held back.
    for (int i = 0; i < 4; ++i) {
        melden(2, 0);
        EXPECT_EQ(einspeisen(*d, {s.einheiten[2]}, uint64_t(10 + i)).fehler, 0);
        g_uhr += i == 2 ? std::chrono::seconds(5) : std::chrono::seconds(1);
    }
    zeilen = protokoll_abholen();
    const std::string kopf = std::string(DECODER_RAHMEN) + ": ";
    EXPECT_EQ(zeilen_mit(zeilen, "verworfen"), 2u) << testing::PrintToString(zeilen);
    EXPECT_EQ(zeilen_mit(zeilen, kopf + "Bild 10 verworfen (kVTDecodeInfo_FrameDropped)"), 1u);
    EXPECT_EQ(zeilen_mit(zeilen, kopf + "Bild 13 verworfen (kVTDecodeInfo_FrameDropped, seit der letzten Meldung 2 "
                                        "weitere)"),
              1u);
}

TEST(VtDecoder, BeschaedigteDatenSindEinFehlerUndDieSitzungBleibt) {
    // On a machine with several cores the pictures come in several slices,
    // which the decoder works on in several threads.
    Strom s = strom(4, 320, 240, 4);
    auto d = vt_decoder_neu(1, 1);
    EXPECT_EQ(einspeisen(*d, {s.einheiten[0]}).bilder, 1u);
    DekompressionRef sitzung = d->sitzung->sitzung;
    Bytes kaputt = s.einheiten[1];
    // Every byte of the last two thirds: a sparser pattern can end a slice
    // early as if it were whole, which this libavcodec conceals without a word
    // (seen with two slices on a 2-core machine).
    for (size_t i = kaputt.size() / 3; i < kaputt.size(); ++i) kaputt[i] ^= 0x5A;
    std::vector<DecoderBild> bilder;
    auto f = vt_sitzung(*d, kaputt, 1, bilder);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->status == codec::DECODER_FEHLERHAFTE_DATEN || f->status == codec::DECODER_REFERENZ_FEHLT)
        << vt_status_text(*f);
    EXPECT_TRUE(bilder.empty());
    EXPECT_TRUE(d->sitzung);
    EXPECT_EQ(d->sitzung->sitzung, sitzung);
    EXPECT_EQ(d->zurueckgesetzt, 0);
}

TEST(VtDecoder, Texte) {
    EXPECT_EQ(vt_status_text({"VTDecompressionSessionDecodeFrame", -12909}),
              "VTDecompressionSessionDecodeFrame: OSStatus -12909 (kVTVideoDecoderBadDataErr)");
    EXPECT_EQ(vt_status_text({"Decodieren (Rueckruf)", -50}), "Decodieren (Rueckruf): OSStatus -50");
    EXPECT_EQ(vt_status_text({"Formatbeschreibung aus den Parametersaetzen", FORMAT_BILD_ZU_GROSS}),
              "Formatbeschreibung aus den Parametersaetzen: Bild groesser als 8192x8192");
    EXPECT_EQ(formatkennung_text(875704422), "420f");
    EXPECT_EQ(formatkennung_text(1), "0x00000001");
    EXPECT_EQ(decoderfaehigkeit_text({0, 0, 1, 10, 4, 1}), std::string("HEVC 4:4:4 10 Bit ") + DECODER_RAHMEN);
    EXPECT_EQ(decoderfaehigkeit_text({3840, 2160, 2, 8, 0, 0}), "H.264 4:2:0 8 Bit Software bis 3840x2160");
    EXPECT_EQ(decoderfaehigkeit_text({0, 0, 9, 8, 7, 0}), "? 4:2:0 8 Bit Hardware");
}

TEST(VtDecoder, DecoderDieserMaschine) {
    protokoll_abholen();
    const auto& liste = hardware_decoder_pruefen();
    std::vector<DecoderFaehigkeit> erwartet = {{0, 0, 1, 10, 4, 1}, {0, 0, 1, 10, 4, 0}, {0, 0, 2, 8, 4, 0}};
    EXPECT_EQ(liste, erwartet);
    EXPECT_EQ(&hardware_decoder_pruefen(), &liste);
}

TEST(VtDecoder, DecoderBildHaeltSeineSperre) {
    PixelpufferRef p;
    ASSERT_EQ(pixelpuffer_anlegen(16, 16, FORMAT_420F, p), PufferStatus::Ok);
    {
        DecoderBild a(p, 1, FORMAT_420F, 0);
        EXPECT_EQ(p->gesperrt(), 1);
        DecoderBild b = a;
        EXPECT_EQ(p->gesperrt(), 2);
        DecoderBild c = std::move(a);
        EXPECT_EQ(p->gesperrt(), 2);
    }
    EXPECT_EQ(p->gesperrt(), 0);
}

}  // namespace
}  // namespace vx
