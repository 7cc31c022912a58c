// The codec layer end to end: the test picture through x264/x265 and back
// through libavcodec, per format the candidates use.
#include <gtest/gtest.h>

#include <cmath>

#include "host/capture/testbild.h"
#include "plattform/codecstatus.h"
#include "plattform/dekompression.h"
#include "plattform/kompression.h"

namespace vx {
namespace {

struct Fall {
    const char* name;
    uint32_t codec;
    const char* profil;
    uint32_t eingabe;
    bool hdr;
    uint32_t ausgabe;  // the format the decoder gives back
    double psnr_min;
};

// PSNR over all samples of both planes, in the 8-bit or 10-bit scale.
double psnr(const Pixelpuffer& a, const Pixelpuffer& b) {
    const Formatangaben* f = formatangaben(a.format());
    double summe = 0, zahl = 0, spitze = f->bytes_je_wert == 2 ? 1023.0 : 255.0;
    for (size_t e = 0; e < 2; ++e) {
        size_t werte = size_t(a.ebenenbreite(e)) * (e == 1 ? 2 : 1);
        for (uint32_t y = 0; y < a.ebenenhoehe(e); ++y) {
            const uint8_t* pa = a.ebene(e) + y * a.zeilenbytes(e);
            const uint8_t* pb = b.ebene(e) + y * b.zeilenbytes(e);
            for (size_t x = 0; x < werte; ++x) {
                double va, vb;
                if (f->bytes_je_wert == 2) {
                    va = reinterpret_cast<const uint16_t*>(pa)[x] >> 6;
                    vb = reinterpret_cast<const uint16_t*>(pb)[x] >> 6;
                } else {
                    va = pa[x];
                    vb = pb[x];
                }
                summe += (va - vb) * (va - vb);
                zahl += 1;
            }
        }
    }
    double mse = summe / zahl;
    return mse == 0 ? 99.0 : 10 * std::log10(spitze * spitze / mse);
}

TEST(Codecschicht, RundreiseJeFormat) {
    const Fall faelle[] = {
        {"H.264 High 4:2:0", CODEC_AVC1, "H264_High_AutoLevel", FORMAT_420F, false, FORMAT_420F, 30},
        {"HEVC Main 4:2:0", CODEC_HVC1, "HEVC_Main_AutoLevel", FORMAT_420F, false, FORMAT_420F, 30},
        {"HEVC Main444 8", CODEC_HVC1, "HEVC_Main444_AutoLevel", FORMAT_XF44, false, FORMAT_444F, 30},
        {"HEVC Main444 10", CODEC_HVC1, "HEVC_Main44410_AutoLevel", FORMAT_XF44, false, FORMAT_XF44, 30},
        {"HEVC Main444 10 HDR", CODEC_HVC1, "HEVC_Main44410_AutoLevel", FORMAT_XF44, true, FORMAT_XF44, 30},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        host::Testbild tb;
        tb.start(640, 360, fall.eingabe, fall.hdr);
        ASSERT_EQ(tb.anzahl(), 12u);
        std::vector<Kodierprobe> proben;
        KompressionRef k;
        ASSERT_EQ(Kompressionssitzung::anlegen(640, 360, fall.codec, true,
                                               [&](uint64_t, int32_t status, uint32_t, const Kodierprobe* p) {
                                                   ASSERT_EQ(status, 0);
                                                   ASSERT_NE(p, nullptr);
                                                   proben.push_back(*p);
                                               },
                                               k),
                  0);
        ASSERT_EQ(k->setzen(KEigenschaft::ProfileLevel, std::string(fall.profil)), 0);
        ASSERT_EQ(k->setzen(KEigenschaft::AverageBitRate, int64_t(8'000'000)), 0);
        ASSERT_EQ(k->vorbereiten(), 0);
        std::vector<PixelpufferRef> quellen;
        for (int i = 0; i < 4; ++i) {
            PixelpufferRef b = tb.naechstes();
            quellen.push_back(b);
            ASSERT_EQ(k->bild_codieren(b, {i, 60}, {}, false, uint64_t(i), nullptr), 0);
        }
        ASSERT_EQ(proben.size(), 4u);
        EXPECT_TRUE(proben[0].schluesselbild);
        EXPECT_FALSE(proben[1].schluesselbild);
        std::vector<PixelpufferRef> raus;
        DekompressionRef d;
        ASSERT_EQ(Dekompressionssitzung::anlegen(proben[0].format, Hardwarewunsch::Verlangt, 0,
                                                 [&](uint64_t, int32_t status, uint32_t, PixelpufferRef b) {
                                                     ASSERT_EQ(status, 0);
                                                     raus.push_back(b);
                                                 },
                                                 d),
                  0);
        for (size_t i = 0; i < proben.size(); ++i) ASSERT_EQ(d->bild_decodieren(proben[i].daten, i, nullptr), 0);
        ASSERT_EQ(raus.size(), 4u);
        for (size_t i = 0; i < raus.size(); ++i) {
            ASSERT_TRUE(raus[i]);
            EXPECT_EQ(raus[i]->format(), fall.ausgabe);
            EXPECT_EQ(raus[i]->breite(), 640u);
            EXPECT_EQ(raus[i]->hoehe(), 360u);
            if (raus[i]->format() == quellen[i]->format()) {
                double p = psnr(*quellen[i], *raus[i]);
                std::printf("%s Bild %zu PSNR %.2f dB, %zu Byte\n", fall.name, i, p, proben[i].daten.size());
                EXPECT_GT(p, fall.psnr_min);
            }
        }
    }
}

}  // namespace
}  // namespace vx
