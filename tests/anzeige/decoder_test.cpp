// The real encoder and decoder: the test picture encoded as the host does,
// decoded into each of the eight output formats, converted within the
// codec's loss of the source's own conversion; and one golden picture per
// format family, written with the canvas' BMP writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/capture/testbild.h"
#include "src/anzeige/falten.h"
#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/sps.h"
#include "src/oberflaeche/bilddatei.h"
#include "tests/anzeige/ebenen.h"
#include "tests/codec/codechilfe.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

double rgb_psnr(const RgbBild& a, const RgbBild& b) {
    double summe = 0;
    for (size_t i = 0; i < a.pixel.size(); ++i)
        for (int k = 0; k < 24; k += 8) {
            double d = double(a.pixel[i] >> k & 0xFF) - double(b.pixel[i] >> k & 0xFF);
            summe += d * d;
        }
    double mse = summe / (3.0 * double(a.pixel.size()));
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The host's candidates: each stream decoded into the format the decoder
// chooses itself. The host's encoder writes full-range streams, so the
// four video-range formats are covered by the planes tests, not here.
struct Fall {
    int kandidat;
    uint32_t quelle;  // the buffer handed to the encoder
    bool hdr;
    uint32_t ausgabe;  // what the decoder makes of the stream
    double mindestens;  // PSNR in dB
};

TEST(Decoderformate, JedesFormatNahAnDerQuelle) {
    const Fall faelle[] = {
        {4, FORMAT_420F, false, FORMAT_420F, 38}, {1, FORMAT_XF44, false, FORMAT_444F, 38},
        {2, FORMAT_XF44, false, FORMAT_XF20, 24}, {0, FORMAT_XF44, false, FORMAT_XF44, 38},
        {0, FORMAT_XF44, true, FORMAT_XF44, 35},  {2, FORMAT_XF44, true, FORMAT_XF20, 24},
    };
    constexpr uint32_t B = 640, H = 360;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(formatkennung_text(f.quelle) + (f.hdr ? " HDR" : "") + " -> " + formatkennung_text(f.ausgabe));
        host::Testbild tb;
        tb.start(B, H, f.quelle, f.hdr);
        PixelpufferRef bild = tb.naechstes();
        ASSERT_TRUE(bild);
        std::vector<Kodierprobe> proben;
        KompressionRef s = test::kandidat_sitzung(f.kandidat, B, H, 40'000, f.hdr, proben);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->bild_codieren(bild, {0, 60}, {1, 60}, false, 0, nullptr), 0);
        ASSERT_EQ(proben.size(), 1u);
        const Farbwort farbe = farbwort_aus_format(*proben[0].format);
        auto referenz = to_rgb(DecoderBild(bild, 0, bild->format(), farbe));
        ASSERT_TRUE(referenz) << referenz.fehler().text;

        auto decoder = vt_decoder_neu(f.kandidat == 4 ? 1 : 0, 1);
        std::vector<DecoderBild> bilder;
        auto fehler = vt_sitzung(*decoder, test::annexb(proben[0]), 0, bilder);
        ASSERT_FALSE(fehler) << vt_status_text(*fehler);
        ASSERT_EQ(bilder.size(), 1u);
        ASSERT_EQ(formatkennung_text(bilder[0].format), formatkennung_text(f.ausgabe));
        auto rgb = to_rgb(bilder[0]);
        ASSERT_TRUE(rgb) << rgb.fehler().text;
        ASSERT_EQ(rgb->breite, B);
        double psnr = rgb_psnr(*referenz, *rgb);
        EXPECT_GE(psnr, f.mindestens);
        std::printf("%s%s -> %s: %.1f dB\n", formatkennung_text(f.quelle).c_str(), f.hdr ? " HDR" : "",
                    formatkennung_text(f.ausgabe).c_str(), psnr);
    }
}

// A deterministic picture per family: ramps in luma, both chroma axes
// across, so every channel and the clamps are exercised.
test::Ebenen muster(uint32_t format, uint32_t w, uint32_t h) {
    test::Ebenen e = test::ebenen_anlegen(format, w, h);
    for (uint32_t y = 0; y < e.h0; ++y)
        for (uint32_t x = 0; x < w; ++x) e.setzen(e.e0, y * e.z0, x, int(x * 255 / (w - 1)), uint8_t(y * 4));
    for (uint32_t y = 0; y < e.h1; ++y)
        for (uint32_t k = 0; k < e.chroma_breite(); ++k) {
            e.setzen(e.e1, y * e.z1, 2 * k, int(16 + k * 224 / e.chroma_breite()), 0x40);
            e.setzen(e.e1, y * e.z1, 2 * k + 1, int(16 + y * 224 / e.h1), 0x40);
        }
    return e;
}

TEST(Decoderformate, GoldeneBilder) {
    struct Familie {
        const char* name;
        uint32_t format;
        Farbwort farbe;
        bool gefaltet;
    };
    const Familie familien[] = {
        {"420_8bit", FORMAT_420V, farbwort(0, 1, 1, 1), false},
        {"444_8bit", FORMAT_444F, farbwort(1, 1, 1, 6), false},
        {"420_10bit", FORMAT_X420, farbwort(0, 1, 1, 1), false},
        {"444_10bit", FORMAT_XF44, farbwort(1, 1, 1, 1), false},
        {"gefaltet", FORMAT_XF20, farbwort(1, 1, 1, 1), true},
        {"pq", FORMAT_X444, farbwort(0, 16, 9, 9), false},
    };
    const bool neu = std::getenv("VX_GOLDEN_NEU") != nullptr;
    for (const Familie& f : familien) {
        SCOPED_TRACE(f.name);
        test::Ebenen e = muster(f.format, 64, 48);
        auto rgb = f.gefaltet ? gefaltet_to_rgb(e.ansicht(), f.farbe) : to_rgb(e.ansicht(), f.farbe);
        ASSERT_TRUE(rgb);
        auto bmp = bmp_bauen(rgb->breite, rgb->hoehe, rgb->pixel);
        ASSERT_TRUE(bmp);
        auto pfad = test::testdatei(std::string("anzeige/") + f.name + ".bmp");
        if (neu) {
            std::ofstream(pfad, std::ios::binary).write(reinterpret_cast<const char*>(bmp->data()),
                                                        std::streamsize(bmp->size()));
            continue;
        }
        std::ifstream ein(pfad, std::ios::binary);
        ASSERT_TRUE(ein) << pfad;
        std::vector<uint8_t> gold((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(gold == *bmp) << "weicht ab von " << pfad;
    }
}

}  // namespace
}  // namespace vx
