// The test picture through every format the codec candidates use, encoded
// with the host's session properties and decoded back by the viewer's
// decoder: same size, the format the stream carries, the same colour
// description, and a PSNR against the source.
#include <gtest/gtest.h>

#include <cstdio>

#include "codechilfe.h"
#include "host/capture/testbild.h"
#include "src/kern/protokoll.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {
namespace {

// Each table row sends three test pictures through a host encoder session and then through the
// viewer's decoder, and compares what comes out with what went in. Encoding finishes for all three
// before decoding begins, and the sources are kept until then for the PSNR. Input and output
// formats are listed apart because the stream decides the output: candidate 1 is fed xf44 and
// comes back as 444f. A folded row carries a 4:4:4 picture inside a 4:2:0 one of twice the width
// and height.
struct Fall {
    int kandidat;
    uint32_t eingabe;   // what the host hands the encoder
    bool hdr;
    bool gefaltet;
    uint32_t ausgabe;   // what the decoder gives back
    Farbwort farbe;
};

// Standard colour codes: 1 is BT.709, 16 the PQ transfer and 9 BT.2020.
constexpr Farbwort SDR_709 = farbwort(1, 1, 1, 1);
constexpr Farbwort PQ_2020 = farbwort(1, 16, 9, 9);

TEST(Rundreise, TestbildInJedemFormatDerKandidaten) {
    const Fall faelle[] = {
        {4, FORMAT_420F, false, false, FORMAT_420F, SDR_709},
        {3, FORMAT_420F, false, false, FORMAT_420F, SDR_709},
        {0, FORMAT_XF44, false, false, FORMAT_XF44, SDR_709},
        {0, FORMAT_XF44, true, false, FORMAT_XF44, PQ_2020},
        {1, FORMAT_XF44, false, false, FORMAT_444F, SDR_709},
        {2, FORMAT_XF44, false, false, FORMAT_XF20, SDR_709},
        {2, FORMAT_XF44, true, false, FORMAT_XF20, PQ_2020},
        {6, FORMAT_XF44, false, true, FORMAT_XF20, SDR_709},
        {7, FORMAT_XF44, false, true, FORMAT_420F, SDR_709},
    };
    constexpr uint32_t B = 1280, H = 720;
    for (const Fall& f : faelle) {
        const char* name = host::codec_kandidat(f.kandidat).name;
        SCOPED_TRACE(std::string(name) + (f.hdr ? " HDR" : ""));
        host::Testbild tb;
        tb.start(B, H, f.eingabe, f.hdr);
        ASSERT_EQ(tb.anzahl(), 12u);
        // Folded, 1280x720 is encoded as 2560x1440, and the decoder must return that larger size.
        uint32_t sb = f.gefaltet ? 2 * B : B, sh = f.gefaltet ? 2 * H : H;
        // The session fills this list while encoding, so it is declared first and outlives the
        // session.
        std::vector<Kodierprobe> proben;
        KompressionRef s = test::kandidat_sitzung(f.kandidat, sb, sh, 20'000, f.hdr, proben);
        ASSERT_TRUE(s);
        std::vector<PixelpufferRef> quellen;
        for (int i = 0; i < 3; ++i) {
            PixelpufferRef bild = tb.naechstes();
            if (f.gefaltet) bild = test::falten(*bild);
            // The folded picture replaces the source, so the PSNR compares pictures of equal size
            // and layout.
            quellen.push_back(bild);
            ASSERT_EQ(s->bild_codieren(bild, {i, 60}, {1, 60}, false, uint64_t(i), nullptr), 0);
        }
        // Nothing is flushed before this count: the session must have delivered all three by the
        // time the last call returns. No key frame was requested either, so the first one comes
        // from the session's start.
        ASSERT_EQ(proben.size(), 3u);
        ASSERT_TRUE(proben[0].schluesselbild);

        // Candidate 4 is the H.264 one and needs codec 1; the other rows are HEVC.
        auto decoder = vt_decoder_neu(f.kandidat == 4 ? 1 : 0, 1);
        std::vector<DecoderBild> bilder;
        size_t bytes = 0;
        for (size_t i = 0; i < proben.size(); ++i) {
            Bytes einheit = test::annexb(proben[i]);
            bytes += einheit.size();
            auto fehler = vt_sitzung(*decoder, einheit, i, bilder);
            ASSERT_FALSE(fehler) << vt_status_text(*fehler);
        }
        ASSERT_EQ(bilder.size(), 3u);
        // Keeps the worst picture, so one bad picture fails the row even if the others are good.
        double kleinste = 99;
        for (size_t i = 0; i < bilder.size(); ++i) {
            const DecoderBild& b = bilder[i];
            EXPECT_EQ(b.bildnummer, i);
            EXPECT_EQ(b.puffer->breite(), sb);
            EXPECT_EQ(b.puffer->hoehe(), sh);
            EXPECT_EQ(formatkennung_text(b.format), formatkennung_text(f.ausgabe));
            EXPECT_EQ(farbbeschreibung_text(b.farbe), farbbeschreibung_text(f.farbe));
            EXPECT_TRUE(pixelformat_erlaubt(b.format));
            EXPECT_EQ(b.puffer->gesperrt(), 1);
            kleinste = std::min(kleinste, test::psnr(*quellen[i], *b.puffer));
        }
        // For a peak of 255, 35 dB is an RMS error of about 4.5 codes.
        EXPECT_GT(kleinste, 35.0);
        std::printf("[ Zahlen ] %-24s %s %ux%u -> %s %s: PSNR %.2f dB (kleinster von 3), %.0f kB je Bild\n", name,
                    f.hdr ? "HDR" : "SDR", sb, sh, formatkennung_text(f.ausgabe).c_str(),
                    farbbeschreibung_text(f.farbe).c_str(), kleinste, bytes / 3.0 / 1024.0);
        protokoll_abholen();
    }
}

}  // namespace
}  // namespace vx
