// The codec layer's own promises: key pictures on request, live bit-rate
// changes, pools with their exhaustion status, the switch that takes the
// hardware role away, and size limits on what comes from a peer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

#include "codechilfe.h"
#include "plattform/codecstatus.h"
#include "plattform/dekompression.h"
#include "plattform/formatbeschreibung.h"
#include "plattform/pixeltransfer.h"

namespace vx {
namespace {

// Moving, detailed content, so that the rate controller has work to do.
std::vector<PixelpufferRef> bewegte_bilder(uint32_t b, uint32_t h, int anzahl) {
    std::vector<PixelpufferRef> bilder;
    uint32_t zufall = 12345;
    for (int i = 0; i < anzahl; ++i) {
        PixelpufferRef p;
        EXPECT_EQ(pixelpuffer_anlegen(b, h, FORMAT_420F, p), PufferStatus::Ok);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < b; ++x) {
                zufall = zufall * 1664525u + 1013904223u;
                p->ebene(0)[y * p->zeilenbytes(0) + x] =
                    uint8_t(((x * 3 + y * 2 + uint32_t(i) * 7) & 255) / 2 + ((x ^ y) & 31) + (zufall >> 28));
            }
        for (uint32_t y = 0; y < p->ebenenhoehe(1); ++y)
            for (uint32_t x = 0; x < p->ebenenbreite(1) * 2; ++x)
                p->ebene(1)[y * p->zeilenbytes(1) + x] = uint8_t(x * 5 + y * 3 + uint32_t(i));
        bilder.push_back(p);
    }
    return bilder;
}

bool ist_idr(bool hevc, const Kodierprobe& p) {
    for (ByteSpan n : test::probe_einheiten(p)) {
        if (hevc) {
            uint8_t t = (n[0] >> 1) & 0x3F;
            if (t == 19 || t == 20) return true;
        } else if ((n[0] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

TEST(Codecschicht, VerlangtesSchluesselbildIstDasNaechsteBild) {
    for (int kandidat : {4, 3, 0}) {
        SCOPED_TRACE(host::codec_kandidat(kandidat).name);
        bool hevc = kandidat != 4;
        std::vector<Kodierprobe> proben;
        auto s = test::kandidat_sitzung(kandidat, 640, 360, 4000, false, proben);
        ASSERT_TRUE(s);
        auto bilder = bewegte_bilder(640, 360, 4);
        for (int i = 0; i < 12; ++i) {
            PixelpufferRef b = bilder[size_t(i) % bilder.size()];
            if (kandidat == 0) {
                PixelpufferRef x;
                ASSERT_EQ(pixelpuffer_anlegen(640, 360, FORMAT_XF44, x), PufferStatus::Ok);
                Pixeltransfer t;
                ASSERT_EQ(t.uebertragen(*b, *x), 0);
                b = x;
            }
            ASSERT_EQ(s->bild_codieren(b, {i, 60}, {}, i == 7, uint64_t(i), nullptr), 0);
            // Zero delay: the picture's sample is out when the call returns.
            ASSERT_EQ(proben.size(), size_t(i) + 1);
            EXPECT_EQ(proben.back().pts.wert, i);
        }
        for (int i = 0; i < 12; ++i) {
            bool erwartet = i == 0 || i == 7;
            EXPECT_EQ(proben[size_t(i)].schluesselbild, erwartet) << "Bild " << i;
            // A closed GOP gives an IDR, not a CRA.
            if (erwartet) {
                EXPECT_TRUE(ist_idr(hevc, proben[size_t(i)])) << "Bild " << i;
            }
        }
    }
}

TEST(Codecschicht, BitrateWechseltOhneNeueSitzung) {
    auto bilder = bewegte_bilder(960, 540, 8);
    for (int kandidat : {4, 3}) {
        SCOPED_TRACE(host::codec_kandidat(kandidat).name);
        std::vector<Kodierprobe> proben;
        auto s = test::kandidat_sitzung(kandidat, 960, 540, 1000, false, proben, 30);
        ASSERT_TRUE(s);
        Kompressionssitzung* vorher = s.get();
        int i = 0;
        auto kodieren = [&](int anzahl) {
            for (int k = 0; k < anzahl; ++k, ++i)
                ASSERT_EQ(s->bild_codieren(bilder[size_t(i) % bilder.size()], {i, 30}, {}, false, uint64_t(i), nullptr), 0);
        };
        auto mittel = [&](size_t von, size_t bis) {
            size_t summe = 0;
            for (size_t k = von; k < bis; ++k) summe += proben[k].daten.size();
            return double(summe) / double(bis - von);
        };
        kodieren(90);
        ASSERT_EQ(s->setzen(KEigenschaft::AverageBitRate, int64_t(8'000'000)), 0);
        kodieren(90);
        ASSERT_EQ(proben.size(), 180u);
        EXPECT_EQ(s.get(), vorher);
        double a = mittel(45, 90), b = mittel(135, 180);
        std::printf("[ Zahlen ] %s: 1 Mbit/s %.0f Byte je Bild, 8 Mbit/s %.0f Byte je Bild (x%.1f), Ziel 4167 / 33333\n",
                    host::codec_kandidat(kandidat).name, a, b, b / a);
        EXPECT_GT(b / a, 3.0);
        EXPECT_LT(a, 4167 * 1.5);
        // Pictures after the change keep coming without a gap. x264 changes
        // its rate in place; x265 follows a new rate only in a fresh encoder
        // of the same session, whose first picture is a key picture.
        EXPECT_EQ(proben[90].pts.wert, 90);
        EXPECT_EQ(proben[90].schluesselbild, kandidat != 4);
        EXPECT_FALSE(proben[91].schluesselbild);
    }
}

// The rate controller shares the rate out over the pictures of a second:
// a session opened at 120 fps that runs at 30 fps after a change must
// spend a quarter of a second's bits on each picture, not a 120th. x264
// took the new frame rate without a word and kept dealing out 120ths.
TEST(Codecschicht, NeueBildrateTeiltDieRateNeuAuf) {
    auto bilder = bewegte_bilder(960, 540, 8);
    constexpr uint32_t KBIT = 1000;
    for (int kandidat : {4, 3}) {
        SCOPED_TRACE(host::codec_kandidat(kandidat).name);
        std::vector<Kodierprobe> proben;
        auto s = test::kandidat_sitzung(kandidat, 960, 540, KBIT, false, proben, 120);
        ASSERT_TRUE(s);
        int i = 0;
        auto kodieren = [&](int anzahl) {
            for (int k = 0; k < anzahl; ++k, ++i)
                ASSERT_EQ(s->bild_codieren(bilder[size_t(i) % bilder.size()], {i, 30}, {}, false, uint64_t(i), nullptr), 0);
        };
        kodieren(30);
        // The host's own path for a new frame rate in a running session.
        host::encoder_raten_setzen(*s, host::raten_packen(120, KBIT), host::raten_packen(30, KBIT), false);
        kodieren(90);
        ASSERT_EQ(proben.size(), 120u);
        size_t summe = 0;
        for (size_t k = 60; k < 120; ++k) summe += proben[k].daten.size();
        const double je_bild = double(summe) / 60.0, ziel = KBIT * 1000.0 / 8.0 / 30.0;
        std::printf("[ Zahlen ] %s: nach dem Wechsel auf 30 fps %.0f Byte je Bild, Ziel %.0f\n",
                    host::codec_kandidat(kandidat).name, je_bild, ziel);
        EXPECT_GT(je_bild, 0.7 * ziel);
        EXPECT_LT(je_bild, 1.5 * ziel);
        // The pictures keep coming in order across the change; x264 changes
        // in place, x265 in a fresh encoder whose first picture is a key
        // picture.
        EXPECT_EQ(proben[30].pts.wert, 30);
        EXPECT_EQ(proben[30].schluesselbild, kandidat != 4);
    }
}

// A loaded machine makes fewer pictures than the frame rate it declared:
// the pictures that come must still carry the rate, each with the share of
// the rate they really come at, bounded at eight times the declared share.
// Both encoders shared the rate over the declared 30 a second and sent a
// third of it at 10 pictures a second. x264 follows in place without a key
// picture; x265 only in a fresh encoder, so it waits for a key picture the
// caller asks for.
TEST(Codecschicht, WenigerBilderAlsAngesagtTragenDieRate) {
    auto bilder = bewegte_bilder(960, 540, 8);
    constexpr uint32_t KBIT = 1000;
    struct Fall {
        int bilder_je_s;
        double ziel_fps;  // the rate each picture's share is taken at
    };
    for (const Fall f : {Fall{10, 10.0}, Fall{2, 30.0 / 8}}) {
        for (int kandidat : {4, 3}) {
            SCOPED_TRACE(std::string(host::codec_kandidat(kandidat).name) + " bei " + std::to_string(f.bilder_je_s));
            std::vector<Kodierprobe> proben;
            auto s = test::kandidat_sitzung(kandidat, 960, 540, KBIT, false, proben, 30);
            ASSERT_TRUE(s);
            constexpr int ANZAHL = 60, SCHLUESSEL = 20;
            for (int i = 0; i < ANZAHL; ++i) {
                const bool verlangt = i == SCHLUESSEL;
                ASSERT_EQ(s->bild_codieren(bilder[size_t(i) % bilder.size()], {i, f.bilder_je_s}, {}, verlangt,
                                           uint64_t(i), nullptr),
                          0);
            }
            ASSERT_EQ(proben.size(), size_t(ANZAHL));
            size_t summe = 0;
            for (size_t k = 30; k < ANZAHL; ++k) summe += proben[k].daten.size();
            const double je_bild = double(summe) / (ANZAHL - 30), ziel = KBIT * 1000.0 / 8.0 / f.ziel_fps;
            std::printf("[ Zahlen ] %s, %d Bilder/s bei angesagten 30: %.0f Byte je Bild, Ziel %.0f\n",
                        host::codec_kandidat(kandidat).name, f.bilder_je_s, je_bild, ziel);
            EXPECT_GT(je_bild, 0.7 * ziel);
            EXPECT_LT(je_bild, 1.5 * ziel);
            // No key picture but the first and the one asked for.
            for (size_t k = 1; k < proben.size(); ++k) EXPECT_EQ(proben[k].schluesselbild, k == SCHLUESSEL) << k;
        }
    }
}

// The pictures come faster than the share in force assumed: the share must
// shrink at once, or each picture would carry more than its bits until the
// next key picture (eight times after a slow spell; half as much again
// behind a link that carries little more than the rate, enough to fill its
// queue). x265 opens a fresh encoder for it unasked, once.
TEST(Codecschicht, NachLangsamerStreckeEndetDerGrosseAnteilSofort) {
    auto bilder = bewegte_bilder(960, 540, 8);
    constexpr uint32_t KBIT = 1000;
    struct Fall {
        const char* name;
        int langsam_abstand, schnell_abstand;  // in 30ths of a second
        int langsam, schluessel;               // pictures of the slow spell; the one asked for
    } faelle[] = {
        {"2, then 30 a second", 15, 1, 10, 5},
        {"10, then 15 a second", 3, 2, 20, 15},
    };
    constexpr int ANZAHL = 70;
    for (const Fall& f : faelle) {
        for (int kandidat : {4, 3}) {
            SCOPED_TRACE(std::string(host::codec_kandidat(kandidat).name) + ", " + f.name);
            std::vector<Kodierprobe> proben;
            auto s = test::kandidat_sitzung(kandidat, 960, 540, KBIT, false, proben, 30);
            ASSERT_TRUE(s);
            for (int i = 0; i < ANZAHL; ++i) {
                const int64_t zeit = i < f.langsam ? f.langsam_abstand * i
                                                   : f.langsam_abstand * f.langsam + f.schnell_abstand * (i - f.langsam);
                ASSERT_EQ(s->bild_codieren(bilder[size_t(i) % bilder.size()], {zeit, 30}, {}, i == f.schluessel,
                                           uint64_t(i), nullptr),
                          0);
            }
            ASSERT_EQ(proben.size(), size_t(ANZAHL));
            size_t summe = 0;
            for (size_t k = ANZAHL - 30; k < ANZAHL; ++k) summe += proben[k].daten.size();
            const double je_bild = double(summe) / 30, ziel = KBIT * 1000.0 / 8.0 * f.schnell_abstand / 30;
            std::printf("[ Zahlen ] %s, %s: %.0f Byte je Bild, Ziel %.0f\n", host::codec_kandidat(kandidat).name,
                        f.name, je_bild, ziel);
            EXPECT_LT(je_bild, 1.5 * ziel);
            int unverlangt = 0;
            for (size_t k = size_t(f.langsam); k < proben.size(); ++k) unverlangt += proben[k].schluesselbild;
            EXPECT_EQ(unverlangt, kandidat == 4 ? 0 : 1);
        }
    }
}

TEST(Codecschicht, PuffervorratMeldetErschoepfung) {
    auto vorrat = Pixelpuffervorrat::anlegen(64, 32, FORMAT_420F, 2);
    ASSERT_TRUE(vorrat);
    PixelpufferRef a, b, c;
    EXPECT_EQ(vorrat->puffer_holen(a), PufferStatus::Ok);
    EXPECT_EQ(vorrat->puffer_holen(b), PufferStatus::Ok);
    EXPECT_EQ(vorrat->puffer_holen(c), PufferStatus::VorratErschoepft);
    EXPECT_FALSE(c);
    // Two buffers of a pool start at different places of a page.
    EXPECT_NE(reinterpret_cast<uintptr_t>(a->ebene(0)) % 4096, reinterpret_cast<uintptr_t>(b->ebene(0)) % 4096);
    uint8_t* alt = a->ebene(0);
    a->farbe().matrix = farbe::ITU_R_601_4;
    a.reset();
    EXPECT_EQ(vorrat->ausgegeben(), 1u);
    ASSERT_EQ(vorrat->puffer_holen(c), PufferStatus::Ok);
    // The same memory comes back, without the attachments of its last use.
    EXPECT_EQ(c->ebene(0), alt);
    EXPECT_FALSE(c->farbe().matrix);
    // A buffer outlives its pool.
    vorrat.reset();
    EXPECT_EQ(c->breite(), 64u);
}

TEST(Codecschicht, PufferGroessenUndEbenen) {
    struct {
        uint32_t b, h, format;
        PufferStatus status;
        size_t ebenen;
        uint32_t chroma_breite, chroma_zeilen;
        size_t chroma_zeilenbytes;
        Ebenenlage lage = Ebenenlage::Verschraenkt;
    } faelle[] = {
        {1921, 1081, FORMAT_420F, PufferStatus::Ok, 2, 961, 541, 1984},
        {7, 5, FORMAT_XF44, PufferStatus::Ok, 2, 7, 5, 64},
        {64, 64, FORMAT_BGRA, PufferStatus::Ok, 1, 0, 0, 0},
        {8192, 8192, FORMAT_420F, PufferStatus::Ok, 2, 4096, 4096, 8192},
        {8193, 16, FORMAT_420F, PufferStatus::UngueltigeGroesse, 0, 0, 0, 0},
        {0, 16, FORMAT_420F, PufferStatus::UngueltigeGroesse, 0, 0, 0, 0},
        {16, 16, vierzeichen("2vuy"), PufferStatus::UngueltigesFormat, 0, 0, 0, 0},
        // Separate chroma planes: widths count Cb (or Cr) samples.
        {1921, 1081, FORMAT_420F, PufferStatus::Ok, 3, 961, 541, 1024, Ebenenlage::Getrennt},
        {1921, 1081, FORMAT_X420, PufferStatus::Ok, 3, 961, 541, 1984, Ebenenlage::Getrennt},
        {7, 5, FORMAT_XF44, PufferStatus::Ok, 3, 7, 5, 64, Ebenenlage::Getrennt},
        {65, 3, FORMAT_444V, PufferStatus::Ok, 3, 65, 3, 128, Ebenenlage::Getrennt},
        {64, 64, FORMAT_BGRA, PufferStatus::UngueltigesFormat, 0, 0, 0, 0, Ebenenlage::Getrennt},
    };
    for (const auto& f : faelle) {
        PixelpufferRef p;
        ASSERT_EQ(pixelpuffer_anlegen(f.b, f.h, f.format, p, f.lage), f.status) << f.b << "x" << f.h;
        if (f.status != PufferStatus::Ok) continue;
        EXPECT_EQ(p->lage(), f.lage);
        EXPECT_EQ(p->ebenenzahl(), f.ebenen);
        for (size_t e = 1; e < f.ebenen; ++e) {
            EXPECT_EQ(p->ebenenbreite(e), f.chroma_breite) << f.b << "x" << f.h << " plane " << e;
            EXPECT_EQ(p->ebenenhoehe(e), f.chroma_zeilen);
            EXPECT_EQ(p->zeilenbytes(e), f.chroma_zeilenbytes);
        }
        EXPECT_EQ(p->ebene(f.ebenen), nullptr);
        EXPECT_EQ(p->zeilenbytes(0) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->ebene(0)) % 64, 0u);
    }
}

TEST(Codecschicht, GetrennteEbenenMitReserveUeberlappenNicht) {
    const Pufferreserve reserve{16, 4096};
    auto vorrat = Pixelpuffervorrat::anlegen(70, 35, FORMAT_X420, 1, reserve, Ebenenlage::Getrennt);
    ASSERT_TRUE(vorrat);
    EXPECT_EQ(vorrat->lage(), Ebenenlage::Getrennt);
    EXPECT_FALSE(Pixelpuffervorrat::anlegen(64, 64, FORMAT_BGRA, 1, {}, Ebenenlage::Getrennt));
    PixelpufferRef p;
    ASSERT_EQ(vorrat->puffer_holen(p), PufferStatus::Ok);
    ASSERT_EQ(p->lage(), Ebenenlage::Getrennt);
    ASSERT_EQ(p->ebenenzahl(), 3u);
    // Every plane carries the reserve rows, and the next plane (then the side
    // room, then the end of the block) starts only after them.
    const uint8_t* ende = p->ebene(0) + p->speichergroesse();
    for (size_t e = 0; e < 3; ++e) {
        EXPECT_EQ(p->ebenenplatz(e), p->zeilenbytes(e) * (p->ebenenhoehe(e) + reserve.zeilen)) << e;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->ebene(e)) % 64, 0u) << e;
        const uint8_t* naechste = e < 2 ? p->ebene(e + 1) : p->beiraum();
        EXPECT_GE(naechste, p->ebene(e) + p->ebenenplatz(e)) << e;
    }
    EXPECT_LE(p->beiraum() + p->beiraumgroesse(), ende);
    // The planes start at different places of a page.
    std::set<uintptr_t> stellen;
    for (size_t e = 0; e < 3; ++e) stellen.insert(reinterpret_cast<uintptr_t>(p->ebene(e)) % 4096);
    EXPECT_EQ(stellen.size(), 3u);
    // Writing every byte of every plane's room leaves the others intact.
    for (size_t e = 0; e < 3; ++e) std::memset(p->ebene(e), int(0x11 * (e + 1)), p->ebenenplatz(e));
    std::memset(p->beiraum(), 0x44, p->beiraumgroesse());
    for (size_t e = 0; e < 3; ++e)
        EXPECT_EQ(p->ebene(e)[p->ebenenplatz(e) - 1], uint8_t(0x11 * (e + 1))) << e;
}

TEST(Codecschicht, SchalterNimmtDieHardwareRolle) {
    codec::hardware_abschalten(true);
    KompressionRef k;
    auto leer = [](uint64_t, int32_t, uint32_t, const Kodierprobe*) {};
    EXPECT_EQ(Kompressionssitzung::anlegen(640, 360, CODEC_HVC1, true, leer, k), codec::ENCODER_NICHT_GEFUNDEN);
    ASSERT_EQ(Kompressionssitzung::anlegen(640, 360, CODEC_HVC1, false, leer, k), 0);
    KWert hw;
    ASSERT_EQ(k->lesen(KEigenschaft::UsingHardwareAcceleratedVideoEncoder, hw), 0);
    EXPECT_FALSE(std::get<bool>(hw));
    EXPECT_FALSE(hardware_decodierbar(CODEC_HVC1));

    // A decoder that requires hardware is missing; one with hardware off works.
    std::vector<Kodierprobe> proben;
    codec::hardware_abschalten(false);
    auto s = test::kandidat_sitzung(4, 320, 240, 2000, false, proben);
    ASSERT_TRUE(s);
    auto bilder = bewegte_bilder(320, 240, 1);
    ASSERT_EQ(s->bild_codieren(bilder[0], {0, 60}, {}, false, 0, nullptr), 0);
    codec::hardware_abschalten(true);
    DekompressionRef d;
    auto nichts = [](uint64_t, int32_t, uint32_t, PixelpufferRef) {};
    EXPECT_EQ(Dekompressionssitzung::anlegen(proben[0].format, Hardwarewunsch::Verlangt, 0, nichts, d),
              codec::DECODER_NICHT_GEFUNDEN);
    ASSERT_EQ(Dekompressionssitzung::anlegen(proben[0].format, Hardwarewunsch::Abgeschaltet, 0, nichts, d), 0);
    EXPECT_EQ(d->hardware_in_gebrauch(), false);
    codec::hardware_abschalten(false);
    EXPECT_TRUE(hardware_decodierbar(CODEC_AVC1));
}

// Writes bit fields for hand-made parameter sets.
struct BitSchreiber {
    Bytes b;
    int frei = 0;
    void bit(uint32_t v) {
        if (frei == 0) {
            b.push_back(0);
            frei = 8;
        }
        --frei;
        if (v) b.back() |= uint8_t(1 << frei);
    }
    void bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    void ue(uint32_t v) {
        uint64_t w = uint64_t(v) + 1;
        int n = 0;
        while ((w >> n) > 1) ++n;
        bits(0, n);
        bits(uint32_t(w), n + 1);
    }
    Bytes fertig() {
        bit(1);
        while (frei) bit(0);
        return b;
    }
};

// A Baseline SPS of the given size in macroblocks (no VUI).
Bytes h264_sps(uint32_t breite_mb, uint32_t hoehe_mb) {
    BitSchreiber w;
    w.bits(0x67, 8);
    w.bits(66, 8);
    w.bits(0, 8);
    w.bits(40, 8);
    w.ue(0);  // sps id
    w.ue(0);  // log2_max_frame_num - 4
    w.ue(2);  // poc type
    w.ue(1);  // max refs
    w.bit(0);
    w.ue(breite_mb - 1);
    w.ue(hoehe_mb - 1);
    w.bit(1);  // frames only
    w.bit(1);  // direct 8x8
    w.bit(0);  // no cropping
    w.bit(0);  // no VUI
    return w.fertig();
}

TEST(Codecschicht, FormatbeschreibungPrueftGroessenVorDemAnlegen) {
    Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    struct {
        uint32_t mb_b, mb_h;
        int32_t status;
        uint32_t b, h;
    } faelle[] = {
        {120, 68, 0, 1920, 1088},
        {512, 512, 0, 8192, 8192},
        {513, 512, FORMAT_BILD_ZU_GROSS, 0, 0},
        {4096, 4096, FORMAT_BILD_ZU_GROSS, 0, 0},
    };
    for (const auto& f : faelle) {
        Bytes sps = h264_sps(f.mb_b, f.mb_h);
        ByteSpan saetze[2] = {sps, pps};
        FormatRef format;
        ASSERT_EQ(formatbeschreibung_h264(saetze, 4, format), f.status) << f.mb_b << "x" << f.mb_h;
        if (f.status != 0) continue;
        EXPECT_EQ(format->breite, f.b);
        EXPECT_EQ(format->hoehe, f.h);
        EXPECT_FALSE(format->primaerfarben);
        EXPECT_FALSE(format->voller_bereich);
    }
    // A second SPS is checked as well: a PPS may name it, and the decoder
    // would size its pictures by it.
    {
        Bytes klein = h264_sps(120, 68), gross = h264_sps(1000, 1);
        ByteSpan saetze[3] = {klein, gross, pps};
        FormatRef format;
        EXPECT_EQ(formatbeschreibung_h264(saetze, 4, format), FORMAT_BILD_ZU_GROSS);
    }
    // Cut short, without PPS, or of another NAL type: no description.
    Bytes sps = h264_sps(120, 68);
    Bytes kurz(sps.begin(), sps.begin() + 6);
    FormatRef format;
    ByteSpan nur_kurz[2] = {kurz, pps};
    EXPECT_EQ(formatbeschreibung_h264(nur_kurz, 4, format), FORMAT_UNGUELTIGER_PARAMETER);
    ByteSpan ohne_pps[1] = {sps};
    EXPECT_EQ(formatbeschreibung_h264(ohne_pps, 4, format), FORMAT_UNGUELTIGER_PARAMETER);
    ByteSpan falsch[2] = {pps, pps};
    EXPECT_EQ(formatbeschreibung_h264(falsch, 4, format), FORMAT_UNGUELTIGER_PARAMETER);
}

// More parameter sets than the codec has ids, or than the decoder's
// configuration record counts, are refused; no count wraps or is cut.
TEST(Codecschicht, SatzzahlenWerdenNichtAbgeschnitten) {
    const Bytes sps = h264_sps(20, 15), pps = {0x68, 0xCE, 0x3C, 0x80};
    auto beschreibung = [&](size_t n_sps, size_t n_pps) {
        std::vector<ByteSpan> saetze(n_sps, ByteSpan(sps));
        saetze.insert(saetze.end(), n_pps, ByteSpan(pps));
        FormatRef f;
        const int32_t status = formatbeschreibung_h264(saetze, 4, f);
        return std::pair(status, f);
    };
    EXPECT_EQ(beschreibung(32, 256).first, 0);
    EXPECT_EQ(beschreibung(33, 1).first, FORMAT_ZU_VIELE_SAETZE);
    EXPECT_EQ(beschreibung(1, 257).first, FORMAT_ZU_VIELE_SAETZE);

    // The records themselves, from descriptions made by hand.
    const FormatRef eine = beschreibung(1, 1).second;
    ASSERT_TRUE(eine);
    struct Fall {
        Videocodec codec;
        size_t sps, pps;
        int32_t status;
    } faelle[] = {
        {Videocodec::H264, 31, 255, 0},
        {Videocodec::H264, 32, 1, FORMAT_ZU_VIELE_SAETZE},
        {Videocodec::H264, 1, 256, FORMAT_ZU_VIELE_SAETZE},
        {Videocodec::HEVC, 1, 65536, FORMAT_ZU_VIELE_SAETZE},
    };
    for (const Fall& f : faelle) {
        auto g = std::make_shared<Formatbeschreibung>(*eine);
        g->codec = f.codec;
        g->sps.assign(f.sps, eine->sps.front());
        g->pps.assign(f.pps, eine->pps.front());
        if (f.codec == Videocodec::HEVC) g->vps = {Bytes{0x40, 0x01, 0x0C}};
        DekompressionRef s;
        EXPECT_EQ(Dekompressionssitzung::anlegen(g, Hardwarewunsch::Abgeschaltet, 0, [](auto...) {}, s), f.status)
            << f.sps << " SPS, " << f.pps << " PPS";
    }
}

TEST(Codecschicht, FormatbeschreibungDerEingebautenParametersaetze) {
    // A format range extensions SPS: 4:4:4, 10 bit, 1920x1088 cropped by 8 lines.
    auto hex = [](const char* t) {
        Bytes b;
        for (size_t i = 0; t[i] && t[i + 1]; i += 2) b.push_back(uint8_t(std::stoi(std::string(t + i, 2), nullptr, 16)));
        return b;
    };
    Bytes vps = hex("40010c01ffff040800000300bc08000003000078170240");
    Bytes sps = hex("420101040800000300bc08000003000078900078100220f896c40bdc8b2297fe5cfe27f5370202020080");
    Bytes pps = hex("4401c072f05324");
    ByteSpan saetze[3] = {vps, sps, pps};
    FormatRef f;
    ASSERT_EQ(formatbeschreibung_hevc(saetze, 4, f), 0);
    EXPECT_EQ(f->breite, 1920u);
    EXPECT_EQ(f->hoehe, 1080u);
    EXPECT_EQ(f->kodierte_hoehe, 1088u);
    EXPECT_EQ(f->chroma_format_idc, 3u);
    EXPECT_EQ(f->bittiefe_luma, 10u);
    EXPECT_EQ(f->profil, 4u);
    ASSERT_EQ(f->parametersatz_anzahl(), 3u);
    EXPECT_EQ(*f->parametersatz(1), sps);
    // HEVC needs its VPS.
    ByteSpan ohne_vps[2] = {sps, pps};
    EXPECT_EQ(formatbeschreibung_hevc(ohne_vps, 4, f), FORMAT_UNGUELTIGER_PARAMETER);
}

TEST(Codecschicht, PixeltransferWandeltUndBehaeltDieFarbe) {
    PixelpufferRef q, z, zurueck;
    ASSERT_EQ(pixelpuffer_anlegen(64, 32, FORMAT_XF44, q), PufferStatus::Ok);
    for (uint32_t y = 0; y < 32; ++y) {
        auto* l = reinterpret_cast<uint16_t*>(q->ebene(0) + y * q->zeilenbytes(0));
        auto* c = reinterpret_cast<uint16_t*>(q->ebene(1) + y * q->zeilenbytes(1));
        for (uint32_t x = 0; x < 64; ++x) {
            l[x] = uint16_t((100 + x) << 8);
            c[2 * x] = 128 << 8;
            c[2 * x + 1] = 128 << 8;
        }
    }
    q->farbe() = {farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ, farbe::ITU_R_2020};
    ASSERT_EQ(pixelpuffer_anlegen(64, 32, FORMAT_420F, z), PufferStatus::Ok);
    Pixeltransfer t;
    ASSERT_EQ(t.uebertragen(*q, *z), 0);
    EXPECT_EQ(z->farbe(), q->farbe());
    for (uint32_t x : {0u, 31u, 63u}) EXPECT_NEAR(z->ebene(0)[5 * z->zeilenbytes(0) + x], 100 + x, 1);
    EXPECT_NEAR(z->ebene(1)[3], 128, 1);
    ASSERT_EQ(pixelpuffer_anlegen(64, 32, vierzeichen("BGRA"), zurueck), PufferStatus::Ok);
    EXPECT_EQ(t.uebertragen(*z, *zurueck), 0);
}

// The same samples in either plane layout convert to the same picture (the
// converter rounds its two 10-bit inputs apart by at most one step), from
// and into both layouts.
TEST(Codecschicht, PixeltransferLiestUndSchreibtBeideLagen) {
    auto bild = [](Ebenenlage lage) {
        PixelpufferRef p;
        EXPECT_EQ(pixelpuffer_anlegen(66, 34, FORMAT_XF44, p, lage), PufferStatus::Ok);
        const bool getrennt = lage == Ebenenlage::Getrennt;
        for (uint32_t y = 0; y < 34; ++y)
            for (uint32_t x = 0; x < 66; ++x) {
                const uint16_t w[3] = {uint16_t(64 + 11 * x + 3 * y), uint16_t(300 + 5 * x), uint16_t(700 - 9 * y)};
                auto zeile = [&](size_t e) { return reinterpret_cast<uint16_t*>(p->ebene(e) + y * p->zeilenbytes(e)); };
                zeile(0)[x] = getrennt ? w[0] : uint16_t(w[0] << 6);
                for (size_t k = 1; k <= 2; ++k) {
                    if (getrennt) zeile(k)[x] = w[k];
                    else zeile(1)[2 * x + k - 1] = uint16_t(w[k] << 6);
                }
            }
        p->farbe() = {farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2};
        return p;
    };
    const PixelpufferRef verschraenkt = bild(Ebenenlage::Verschraenkt), getrennt = bild(Ebenenlage::Getrennt);
    for (Ebenenlage ziellage : {Ebenenlage::Verschraenkt, Ebenenlage::Getrennt}) {
        PixelpufferRef a, b;
        ASSERT_EQ(pixelpuffer_anlegen(66, 34, FORMAT_420V, a, ziellage), PufferStatus::Ok);
        ASSERT_EQ(pixelpuffer_anlegen(66, 34, FORMAT_420V, b), PufferStatus::Ok);
        Pixeltransfer t;
        ASSERT_EQ(t.uebertragen(*getrennt, *a), 0);
        ASSERT_EQ(t.uebertragen(*verschraenkt, *b), 0);
        for (size_t k = 0; k < 3; ++k)
            for (uint32_t y = 0; y < (k ? 17u : 34u); ++y)
                for (uint32_t x = 0; x < (k ? 33u : 66u); ++x)
                    ASSERT_NEAR(test::wert(*a, k, x, y, 8), test::wert(*b, k, x, y, 8), 1) << k << " " << x << "," << y;
        // A value that only the low bits hold would read as black if the
        // separate source were taken for upper-bit words.
        EXPECT_GT(test::wert(*a, 0, 65, 33, 8), 100);
    }
}

}  // namespace
}  // namespace vx
