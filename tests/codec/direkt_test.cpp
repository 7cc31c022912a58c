// Decoding straight into pool memory: the pictures are byte for byte what
// libavcodec's own planar pictures give when moved by the plain row
// kernels, at sizes that are not whole blocks (cropped coded pictures);
// and a picture of another size than the session's pool never gets pool
// memory written beyond its room.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codechilfe.h"
#include "host/capture/testbild.h"
#include "plattform/codecstatus.h"
#include "plattform/dekompression.h"
#include "plattform/ebenen.h"
#include "src/anzeige/vt_decoder.h"
#include "src/kern/protokoll.h"
#include "tests/werkzeug/dekoder.h"

namespace vx {
namespace {

// The reference: libavcodec's own buffers, one thread, and the plain row
// kernels into a buffer of the same format.
class Referenzdecoder {
public:
    explicit Referenzdecoder(bool hevc) : d_(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264) { EXPECT_TRUE(d_.offen()); }
    PixelpufferRef decodieren(const Bytes& annexb, uint32_t format) {
        if (!d_.dekodieren(annexb)) return nullptr;
        const AVFrame& bild = d_.bild();
        PixelpufferRef b;
        EXPECT_EQ(pixelpuffer_anlegen(uint32_t(bild.width), uint32_t(bild.height), format, b), PufferStatus::Ok);
        bool zehn = formatangaben(format)->bytes_je_wert == 2;
        for (uint32_t y = 0; y < b->hoehe(); ++y) {
            const uint8_t* q = bild.data[0] + ptrdiff_t(y) * bild.linesize[0];
            uint8_t* z = b->ebene(0) + y * b->zeilenbytes(0);
            if (zehn)
                ebenen::referenz::hochschieben10(reinterpret_cast<const uint16_t*>(q), reinterpret_cast<uint16_t*>(z),
                                                 b->breite());
            else
                std::memcpy(z, q, b->breite());
        }
        for (uint32_t y = 0; y < b->ebenenhoehe(1); ++y) {
            const uint8_t* u = bild.data[1] + ptrdiff_t(y) * bild.linesize[1];
            const uint8_t* v = bild.data[2] + ptrdiff_t(y) * bild.linesize[2];
            uint8_t* z = b->ebene(1) + y * b->zeilenbytes(1);
            if (zehn)
                ebenen::referenz::verschraenken10(reinterpret_cast<const uint16_t*>(u),
                                                  reinterpret_cast<const uint16_t*>(v), reinterpret_cast<uint16_t*>(z),
                                                  b->ebenenbreite(1));
            else
                ebenen::referenz::verschraenken8(u, v, z, b->ebenenbreite(1));
        }
        return b;
    }

private:
    test::Dekoder d_;
};

// The first differing plane and row, or none.
std::optional<std::string> unterschied(const Pixelpuffer& a, const Pixelpuffer& b) {
    if (a.format() != b.format() || a.breite() != b.breite() || a.hoehe() != b.hoehe()) return "Format oder Groesse";
    size_t bytes = formatangaben(a.format())->bytes_je_wert;
    for (size_t e = 0; e < 2; ++e) {
        size_t zeile = (e == 0 ? a.breite() : 2 * size_t(a.ebenenbreite(1))) * bytes;
        for (uint32_t y = 0; y < a.ebenenhoehe(e); ++y)
            if (std::memcmp(a.ebene(e) + y * a.zeilenbytes(e), b.ebene(e) + y * b.zeilenbytes(e), zeile) != 0)
                return "Ebene " + std::to_string(e) + ", Zeile " + std::to_string(y);
    }
    return std::nullopt;
}

TEST(DirektesDecodieren, GleichDemPlanarenWegMitDenEinfachenKernen) {
    struct Fall {
        int kandidat;
        uint32_t eingabe, ausgabe;
        uint32_t breite, hoehe;
        const char* profil = nullptr;  // none: the candidate's
    };
    // Sizes off the block grid, so the coded picture is cropped; 4:2:0
    // 10-bit moves two luma rows with each chroma row.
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
        Referenzdecoder referenz(f.kandidat != 4);
        // Pictures are kept, so that later ones decode while earlier ones
        // (and the decoder's references) are still out.
        std::vector<DecoderBild> bilder;
        for (size_t i = 0; i < proben.size(); ++i) {
            Bytes einheit = test::annexb(proben[i]);
            auto fehler = vt_sitzung(*decoder, einheit, i, bilder);
            ASSERT_FALSE(fehler) << vt_status_text(*fehler);
            ASSERT_EQ(bilder.size(), i + 1);
            EXPECT_EQ(bilder[i].format, f.ausgabe);
            PixelpufferRef erwartet = referenz.decodieren(einheit, f.ausgabe);
            ASSERT_TRUE(erwartet);
            auto u = unterschied(*bilder[i].puffer, *erwartet);
            EXPECT_FALSE(u) << "Bild " << i << ": " << *u;
        }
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
