// The processor's fold and the word-by-word comparison of a folded picture
// with its source.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/kodierung/faltung.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/faltkarte.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {
namespace {

// Draws come from a generator seeded with saat, so the same size, format and seed give the same
// bytes in every run. The fill runs over the whole ebenengroesse of a plane, not over the visible
// row widths.
PixelpufferRef zufallsbild(uint32_t b, uint32_t h, uint32_t format, uint32_t saat) {
    PixelpufferRef p;
    EXPECT_EQ(pixelpuffer_anlegen(b, h, format, p), PufferStatus::Ok);
    std::mt19937 z(saat);
    for (size_t e = 0; e < p->ebenenzahl(); ++e)
        for (size_t i = 0; i < p->ebenengroesse(e); ++i) p->ebene(e)[i] = uint8_t(z());
    return p;
}

// Reads one 16-bit sample. The row start comes from zeilenbytes, since a row can be longer than
// its picture content. x counts words, not pixels: in the chroma plane a pixel has two, so column
// 3 lies in words 6 and 7. memcpy keeps the read free of alignment demands.
uint16_t wort(const Pixelpuffer& p, size_t e, size_t x, size_t y) {
    uint16_t w;
    std::memcpy(&w, p.ebene(e) + y * p.zeilenbytes(e) + 2 * x, 2);
    return w;
}

// A 4:4:4 source becomes a 4:2:0 picture of twice the width and height without losing a sample:
// luma words are repeated as 2x2 blocks, chroma words are taken over one to one.
TEST(Faltung, ProzessorFaltetUndVergleicht) {
    auto q = zufallsbild(1920, 1080, FORMAT_XF44, 1);
    PixelpufferRef z;
    ASSERT_EQ(pixelpuffer_anlegen(3840, 2160, FORMAT_XF20, z), PufferStatus::Ok);
    ASSERT_TRUE(falten_prozessor(*q, *z));
    // The first pixel, the last one and one inside. Pixel 1919,1079 lands in columns 3838 and 3839
    // of rows 2158 and 2159, the far corner of the target, so a fold that stops a row or column
    // early is noticed.
    for (auto [x, y] : {std::pair{0u, 0u}, {1919u, 1079u}, {777u, 333u}}) {
        const uint16_t v = wort(*q, 0, x, y);
        EXPECT_EQ(wort(*z, 0, 2 * x, 2 * y), v);
        EXPECT_EQ(wort(*z, 0, 2 * x + 1, 2 * y), v);
        EXPECT_EQ(wort(*z, 0, 2 * x, 2 * y + 1), v);
        EXPECT_EQ(wort(*z, 0, 2 * x + 1, 2 * y + 1), v);
        // At 3840x2160 a 4:2:0 picture has 1920x1080 chroma pairs, as many as the source, so row
        // and word index stay the same: column 777 is words 1554 and 1555 in both.
        EXPECT_EQ(wort(*z, 1, 2 * x, y), wort(*q, 1, 2 * x, y));
        EXPECT_EQ(wort(*z, 1, 2 * x + 1, y), wort(*q, 1, 2 * x + 1, y));
    }
    // Starts at 99 so that the 0 expected below must have been written by the comparison. The
    // return value only says whether the pictures could be compared; the differences are counted
    // in anders.
    size_t anders = 99;
    ASSERT_EQ(vx_falten_vergleichen(*q, *z, anders), 0);
    EXPECT_EQ(anders, 0u);
    // One luma word and one chroma word changed: two differences.
    z->ebene(0)[2 * 2160 * 0 + 7] ^= 1;
    // Row 5 is reached through the stride; byte 3 belongs to word 1 there. The luma change hits
    // word 3 of row 0. One flipped bit is enough for a word to count as different.
    z->ebene(1)[z->zeilenbytes(1) * 5 + 3] ^= 0x80;
    ASSERT_EQ(vx_falten_vergleichen(*q, *z, anders), 0);
    EXPECT_EQ(anders, 2u);
}

TEST(Faltung, UnpassendeBilder) {
    auto gut = zufallsbild(64, 32, FORMAT_XF44, 2);
    auto ungerade = zufallsbild(1921, 1080, FORMAT_XF44, 3);
    auto falsch = zufallsbild(64, 32, FORMAT_420F, 4);
    // An empty text means the source can be folded; otherwise the text is the reason.
    EXPECT_EQ(faltquelle_pruefen(*gut), "");
    EXPECT_EQ(faltquelle_pruefen(*ungerade), "Quelle 1921x1080 - nur gerade Groessen");
    EXPECT_EQ(faltquelle_pruefen(*falsch), "Quelle im Format 420f statt xf44");
    // klein has the size of the source, richtig twice that. The failing calls below therefore have
    // one thing wrong each: the target size with klein, the source format with falsch.
    PixelpufferRef klein, richtig;
    ASSERT_EQ(pixelpuffer_anlegen(64, 32, FORMAT_XF20, klein), PufferStatus::Ok);
    ASSERT_EQ(pixelpuffer_anlegen(128, 64, FORMAT_XF20, richtig), PufferStatus::Ok);
    size_t anders = 0;
    EXPECT_FALSE(falten_prozessor(*gut, *klein));
    EXPECT_EQ(vx_falten_vergleichen(*gut, *klein, anders), -1);
    EXPECT_EQ(vx_falten_vergleichen(*falsch, *richtig, anders), -1);
    EXPECT_TRUE(falten_prozessor(*gut, *richtig));
}

// The fold on the graphics card (Mesa's compute shader) gives the
// processor's result word for word, at odd strides and at 1920x1080; the
// time of each is printed.
TEST(Faltung, KarteGleichtDemProzessorWortFuerWort) {
    auto karte = Faltkarte::anlegen();
    ASSERT_TRUE(karte) << karte.fehler().text;
    std::printf("Faltung auf der Karte: %s\n", (*karte)->name().c_str());
    // 2x2 is the smallest even size. The seed b + h gives the sizes different contents.
    for (auto [b, h] : {std::pair{2u, 2u}, {66u, 38u}, {1920u, 1080u}}) {
        SCOPED_TRACE(std::to_string(b) + "x" + std::to_string(h));
        auto q = zufallsbild(b, h, FORMAT_XF44, b + h);
        PixelpufferRef gpu, cpu;
        ASSERT_EQ(pixelpuffer_anlegen(2 * b, 2 * h, FORMAT_XF20, gpu), PufferStatus::Ok);
        ASSERT_EQ(pixelpuffer_anlegen(2 * b, 2 * h, FORMAT_XF20, cpu), PufferStatus::Ok);
        using Uhr = std::chrono::steady_clock;
        double karte_ms = 0, prozessor_ms = 0;
        // The times are overwritten in each round, so the printed ones belong to the third;
        // one-time costs of the first round do not show.
        for (int runde = 0; runde < 3; ++runde) {
            auto t0 = Uhr::now();
            auto st = (*karte)->falten(*q, *gpu);
            ASSERT_TRUE(st) << st.fehler().text;
            auto t1 = Uhr::now();
            ASSERT_TRUE(falten_prozessor(*q, *cpu));
            auto t2 = Uhr::now();
            karte_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            prozessor_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
        }
        size_t anders = 99;
        ASSERT_EQ(vx_falten_vergleichen(*q, *gpu, anders), 0);
        EXPECT_EQ(anders, 0u);
        // Rows are compared one by one over their visible bytes, because the strides may differ
        // and padding has no defined content. A luma sample takes 2 bytes, a chroma pair 4: at a
        // target width of 3840 both planes compare 7680 bytes per row.
        for (size_t e = 0; e < 2; ++e)
            for (uint32_t y = 0; y < gpu->ebenenhoehe(e); ++y)
                ASSERT_EQ(std::memcmp(gpu->ebene(e) + y * gpu->zeilenbytes(e), cpu->ebene(e) + y * cpu->zeilenbytes(e),
                                      size_t(gpu->ebenenbreite(e)) * (e ? 4 : 2)),
                          0)
                    << "plane " << e << " row " << y;
        std::printf("Faltung %ux%u: Karte %.1f ms, Prozessor %.1f ms\n", b, h, karte_ms, prozessor_ms);
    }
    // Sources the fold refuses.
    auto ungerade = zufallsbild(66, 37, FORMAT_XF44, 5);
    // Exactly twice 66x37, so the odd height is what the fold refuses here, not the target size.
    PixelpufferRef ziel;
    ASSERT_EQ(pixelpuffer_anlegen(132, 74, FORMAT_XF20, ziel), PufferStatus::Ok);
    auto st = (*karte)->falten(*ungerade, *ziel);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.fehler().text, "Quelle 66x37 - nur gerade Groessen");
    auto falsch = zufallsbild(66, 38, FORMAT_420F, 6);
    EXPECT_FALSE((*karte)->falten(*falsch, *ziel));
}

// The folded size check: the doubled size against the largest folded size,
// 35,651,584 samples and the blocked sizes; once folding failed for the run
// nothing passes and the line says why.
TEST(Faltung, GroessenpruefungDerGefaltetenBilder) {
    // The limit is shared by the whole process; this first check needs it still unset.
    std::string zusatz;
    EXPECT_FALSE(faltgroesse_pruefen(1920, 1080, zusatz)) << "largest folded size unknown";
    faltgrenze().breite.store(8192);
    faltgrenze().hoehe.store(8192);
    const struct {
        uint32_t b, h;
        bool geht;
    } faelle[] = {
        {1920, 1080, true},  {1921, 1080, false}, {1920, 1081, false}, {0, 0, false},
        {4096, 2176, true},   // 8192 x 4352: exactly 35,651,584 samples
        {4096, 2304, false},  // 8192 x 4608: more
        {4098, 16, false},    // 8196 wide: over the largest folded width
        {16, 4098, false},    // 8196 high
    };
    // The two narrow cases stay far below the sample cap (8196 x 32 is 262,272), so only the side
    // limit can refuse them.
    for (const auto& f : faelle) EXPECT_EQ(faltgroesse_pruefen(f.b, f.h, zusatz), f.geht) << f.b << "x" << f.h;

    testing::internal::CaptureStdout();
    // Blocking takes the doubled size. The second call with the same size must add no further line
    // to the log.
    faltgroesse_sperren(3840, 2160, "die Sitzung oeffnet nicht");
    faltgroesse_sperren(3840, 2160, "die Sitzung oeffnet nicht");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "4:4:4 ueber die Grafikkarte: der Encoder geht in 3840x2160 nicht auf (die Sitzung oeffnet nicht) - in "
              "dieser Groesse fuer diesen Lauf nicht vorhanden\n");
    // 1920x1080 doubles to the blocked 3840x2160, while 1280x720 doubles to 2560x1440 and still
    // passes.
    EXPECT_FALSE(faltgroesse_pruefen(1920, 1080, zusatz));
    EXPECT_EQ(zusatz, "");
    EXPECT_TRUE(faltgroesse_pruefen(1280, 720, zusatz));

    // This flag outranks the size: 1280x720 passed just before and is now refused, this time with
    // a reason in zusatz.
    faltung_gescheitert().store(1);
    EXPECT_FALSE(faltgroesse_pruefen(1280, 720, zusatz));
    EXPECT_EQ(zusatz, " - die Faltung auf der Karte geht in diesem Lauf nicht");
}

// Eight folded pictures still inside the encoder: the next fold finds the
// pool exhausted, skips the picture quietly and is not a failure.
TEST(Faltung, ErschoepfterVorratUeberspringtOhneZeile) {
    auto q = zufallsbild(64, 32, FORMAT_XF44, 7);
    std::vector<PixelpufferRef> im_encoder;
    std::string grund;
    testing::internal::CaptureStdout();
    ASSERT_EQ(vx_falten_bereit(&grund), 1) << grund;
    const std::string bereit = testing::internal::GetCapturedStdout();
    // Holding the references plays the encoder's part: a buffer cannot go back to the pool while
    // im_encoder keeps it.
    for (int i = 0; i < 8; ++i) {
        PixelpufferRef z;
        ASSERT_EQ(vx_falten_hoch(*q, z, grund), 0) << grund;
        ASSERT_TRUE(z);
        EXPECT_EQ(z->breite(), 128u);
        im_encoder.push_back(std::move(z));
    }
    PixelpufferRef neunter;
    testing::internal::CaptureStdout();
    // 1 means skipped, as opposed to 0 for a folded picture; the reason goes to grund only, and
    // the target stays empty.
    EXPECT_EQ(vx_falten_hoch(*q, neunter, grund), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(grund, "Puffervorrat erschoepft");
    EXPECT_FALSE(neunter);
    // One comes back from the encoder: the next fold has a buffer again.
    im_encoder.pop_back();
    EXPECT_EQ(vx_falten_hoch(*q, neunter, grund), 0) << grund;
    // An exhausted pool must leave this flag alone, since setting it would refuse folding at every
    // size for the rest of the run.
    EXPECT_EQ(faltung_gescheitert().load(), 0);
}

}  // namespace
}  // namespace vx::host
