// Decoding straight into pool memory: the pictures hold sample for sample
// what libavcodec's own planar pictures hold, at sizes that are not whole
// blocks (cropped coded pictures); and a picture of another size than the
// session's pool never gets pool memory written beyond its room.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "codechilfe.h"
#include "host/capture/testbild.h"
#include "plattform/codecstatus.h"
#include "plattform/dekompression.h"
#include "src/anzeige/vt_decoder.h"
#include "src/konsole/decodertest.h"
#include "src/kern/protokoll.h"
#include "tests/werkzeug/dekoder.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

// The first sample of `b` that differs from libavcodec's own picture, by
// value (either plane layout), as plane and row; or none.
std::optional<std::string> unterschied(const Pixelpuffer& b, const AVFrame& ref) {
    if (int(b.breite()) != ref.width || int(b.hoehe()) != ref.height) return "Groesse";
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(ref.format));
    const int bits = formatangaben(b.format())->bytes_je_wert == 2 ? 10 : 8;
    if (!d || d->comp[0].depth != bits || d->nb_components != 3) return "Format " + std::to_string(ref.format);
    for (size_t k = 0; k < 3; ++k) {
        const uint32_t breite = k ? b.ebenenbreite(1) : b.breite(), hoehe = k ? b.ebenenhoehe(1) : b.hoehe();
        for (uint32_t y = 0; y < hoehe; ++y) {
            const uint8_t* z = ref.data[k] + ptrdiff_t(y) * ref.linesize[k];
            for (uint32_t x = 0; x < breite; ++x) {
                int erwartet = bits == 10 ? reinterpret_cast<const uint16_t*>(z)[x] : z[x];
                if (test::wert(b, k, x, y, bits) != erwartet)
                    return "Ebene " + std::to_string(k) + ", Zeile " + std::to_string(y);
            }
        }
    }
    return std::nullopt;
}

TEST(DirektesDecodieren, GleichDenEigenenBildernVonLibavcodec) {
    struct Fall {
        int kandidat;
        uint32_t eingabe, ausgabe;
        uint32_t breite, hoehe;
        const char* profil = nullptr;  // none: the candidate's
    };
    // Sizes off the block grid, so the coded picture is cropped; every
    // depth and subsampling the decoder lends pool memory for.
    const Fall faelle[] = {
        {4, FORMAT_420F, FORMAT_420F, 350, 198},
        {3, FORMAT_420F, FORMAT_420F, 350, 198},
        {1, FORMAT_XF44, FORMAT_444F, 348, 196},
        {0, FORMAT_XF44, FORMAT_XF44, 348, 196},
        {3, FORMAT_XF44, FORMAT_XF20, 350, 262, "kVTProfileLevel_HEVC_Main10_AutoLevel"},
        {4, FORMAT_420F, FORMAT_420F, 1920, 1080},
    };
    for (const Fall& f : faelle) {
        const host::CodecKandidat& k = host::codec_kandidat(f.kandidat);
        const char* profil = f.profil ? f.profil : k.profilname;
        SCOPED_TRACE(std::string(profil) + " " + std::to_string(f.breite) + "x" + std::to_string(f.hoehe));
        host::Testbild tb;
        tb.start(int32_t(f.breite), int32_t(f.hoehe), f.eingabe, false);
        std::vector<Kodierprobe> proben;
        KompressionRef s = test::profil_sitzung(k.codec, profil, f.breite, f.hoehe, 4'000, false, proben);
        ASSERT_TRUE(s);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(s->bild_codieren(tb.naechstes(), {i, 60}, {}, false, 0, nullptr), 0);
        ASSERT_EQ(proben.size(), 8u);

        auto decoder = vt_decoder_neu(f.kandidat == 4 ? 1 : 0, 1);
        // The reference: libavcodec's own buffers, one thread.
        test::Dekoder referenz(f.kandidat == 4 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        ASSERT_TRUE(referenz.offen());
        // Pictures are kept, so that later ones decode while earlier ones
        // (and the decoder's references) are still out.
        std::vector<DecoderBild> bilder;
        for (size_t i = 0; i < proben.size(); ++i) {
            Bytes einheit = test::annexb(proben[i]);
            auto fehler = vt_sitzung(*decoder, einheit, i, bilder);
            ASSERT_FALSE(fehler) << vt_status_text(*fehler);
            ASSERT_EQ(bilder.size(), i + 1);
            EXPECT_EQ(bilder[i].format, f.ausgabe);
            EXPECT_EQ(bilder[i].puffer->lage(), Ebenenlage::Getrennt);
            ASSERT_TRUE(referenz.dekodieren(einheit));
            auto u = unterschied(*bilder[i].puffer, referenz.bild());
            EXPECT_FALSE(u) << "Bild " << i << ": " << *u;
        }
        protokoll_abholen();
    }
}

// A stream whose parameter sets crop rows and columns off the top left:
// libavcodec moves the picture's origin inside the lent buffer, so the
// picture is copied into a fresh one, the same samples as libavcodec's.
TEST(DirektesDecodieren, VerschobenerUrsprungWirdKopiert) {
    struct Fall {
        bool hevc;
        const char* pix_fmt;
        uint32_t format;
        uint32_t links;  // libavcodec crops columns only in steps that keep its rows aligned
    };
    // libavcodec refuses a left crop of 4:4:4 10-bit pictures.
    const Fall faelle[] = {
        {false, "yuv420p", FORMAT_420V, 64},
        {true, "yuv444p", FORMAT_444V, 64},
        {true, "yuv420p10le", FORMAT_X420, 64},
        {true, "yuv444p10le", FORMAT_X444, 0},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.pix_fmt);
        test::TempOrdner t;
        const std::string datei = (t.pfad() / "ausschnitt").string();
        const std::string bsf =
            std::string(f.hevc ? "hevc" : "h264") + "_metadata=crop_left=" + std::to_string(f.links) + ":crop_top=8";
        auto r = test::kind_laufen(
            "/usr/bin/ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x80", "-frames:v", "3", "-pix_fmt", f.pix_fmt, "-c:v",
             f.hevc ? "libx265" : "libx264", "-tune", "zerolatency", "-bsf:v", bsf, "-f", f.hevc ? "hevc" : "h264", datei},
            {{"PATH", "/usr/bin:/bin"}});
        ASSERT_EQ(r.status, 0) << r.fehler;
        std::ifstream ein(datei, std::ios::binary);
        const Bytes strom((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());

        auto decoder = vt_decoder_neu(f.hevc ? 0 : 1, 1);
        test::Dekoder referenz(f.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        ASSERT_TRUE(referenz.offen());
        std::vector<DecoderBild> bilder;
        size_t verglichen = 0;
        for (auto [von, bis] : zugriffseinheiten_finden(strom, !f.hevc)) {
            const Bytes einheit(strom.begin() + long(von), strom.begin() + long(bis));
            auto fehler = vt_sitzung(*decoder, einheit, verglichen, bilder);
            ASSERT_FALSE(fehler) << vt_status_text(*fehler);
            if (!referenz.dekodieren(einheit)) continue;
            ASSERT_EQ(bilder.size(), verglichen + 1);
            const Pixelpuffer& b = *bilder.back().puffer;
            EXPECT_EQ(b.format(), f.format);
            EXPECT_EQ(b.breite(), 160u - f.links);
            EXPECT_EQ(b.hoehe(), 72u);
            auto u = unterschied(b, referenz.bild());
            EXPECT_FALSE(u) << "Bild " << verglichen << ": " << *u;
            ++verglichen;
        }
        EXPECT_EQ(verglichen, 3u);
        protokoll_abholen();
    }
}

// A sample whose own parameter sets describe another size than the
// session's: libavcodec follows them, the pool's room does not fit, and
// the picture is refused as damaged data instead of written past a buffer.
// A sample with its own parameter sets in front, length-prefixed.
Bytes mit_saetzen(const Kodierprobe& p) {
    Bytes probe;
    ByteSchreiber w(probe);
    for (size_t i = 0; i < p.format->parametersatz_anzahl(); ++i) {
        const Bytes& satz = *p.format->parametersatz(i);
        w.u32be(uint32_t(satz.size()));
        w.bytes(satz);
    }
    w.bytes(p.daten);
    return probe;
}

TEST(DirektesDecodieren, AndereGroesseImStromWirdAbgelehnt) {
    struct Fall {
        int kandidat;
        uint32_t breite, hoehe;
    };
    const Fall faelle[] = {
        {4, 640, 480}, {4, 160, 96}, {4, 1280, 64}, {3, 640, 480}, {3, 1280, 64}, {1, 640, 480},
    };
    constexpr uint32_t B = 320, H = 240;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string(host::codec_kandidat(f.kandidat).name) + " " + std::to_string(f.breite) + "x" +
                     std::to_string(f.hoehe));
        uint32_t eingabe = f.kandidat == 1 ? FORMAT_XF44 : FORMAT_420F;
        auto kodieren = [&](uint32_t b, uint32_t h) {
            host::Testbild tb;
            tb.start(int32_t(b), int32_t(h), eingabe, false);
            std::vector<Kodierprobe> proben;
            KompressionRef s = test::kandidat_sitzung(f.kandidat, b, h, 2'000, false, proben);
            EXPECT_TRUE(s);
            if (s) {
                EXPECT_EQ(s->bild_codieren(tb.naechstes(), {0, 60}, {}, false, 0, nullptr), 0);
            }
            return proben;
        };
        std::vector<Kodierprobe> klein = kodieren(B, H), fremd = kodieren(f.breite, f.hoehe);
        ASSERT_EQ(klein.size(), 1u);
        ASSERT_EQ(fremd.size(), 1u);

        std::vector<std::pair<int32_t, PixelpufferRef>> ausgaben;
        DekompressionRef d;
        ASSERT_EQ(Dekompressionssitzung::anlegen(
                      klein[0].format, Hardwarewunsch::Egal, 0,
                      [&](uint64_t, int32_t status, uint32_t, PixelpufferRef bild) { ausgaben.emplace_back(status, bild); },
                      d),
                  0);
        EXPECT_EQ(d->bild_decodieren(mit_saetzen(fremd[0]), 1, nullptr), 0);
        ASSERT_EQ(ausgaben.size(), 1u);
        EXPECT_EQ(ausgaben[0].first, codec::DECODER_FEHLERHAFTE_DATEN);
        EXPECT_FALSE(ausgaben[0].second);

        // The session's own stream still decodes afterwards.
        ausgaben.clear();
        EXPECT_EQ(d->bild_decodieren(mit_saetzen(klein[0]), 2, nullptr), 0);
        ASSERT_FALSE(ausgaben.empty());
        EXPECT_EQ(ausgaben.back().first, 0);
        ASSERT_TRUE(ausgaben.back().second);
        EXPECT_EQ(ausgaben.back().second->breite(), B);
        protokoll_abholen();
    }
}

}  // namespace
}  // namespace vx
