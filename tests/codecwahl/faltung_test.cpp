// The processor's fold and the word-by-word comparison of a folded picture
// with its source.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "host/capture/faltung.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {
namespace {

PixelpufferRef zufallsbild(uint32_t b, uint32_t h, uint32_t format, uint32_t saat) {
    PixelpufferRef p;
    EXPECT_EQ(pixelpuffer_anlegen(b, h, format, p), PufferStatus::Ok);
    std::mt19937 z(saat);
    for (size_t e = 0; e < p->ebenenzahl(); ++e)
        for (size_t i = 0; i < p->ebenengroesse(e); ++i) p->ebene(e)[i] = uint8_t(z());
    return p;
}

uint16_t wort(const Pixelpuffer& p, size_t e, size_t x, size_t y) {
    uint16_t w;
    std::memcpy(&w, p.ebene(e) + y * p.zeilenbytes(e) + 2 * x, 2);
    return w;
}

TEST(Faltung, ProzessorFaltetUndVergleicht) {
    auto q = zufallsbild(1920, 1080, FORMAT_XF44, 1);
    PixelpufferRef z;
    ASSERT_EQ(pixelpuffer_anlegen(3840, 2160, FORMAT_XF20, z), PufferStatus::Ok);
    ASSERT_TRUE(falten_prozessor(*q, *z));
    for (auto [x, y] : {std::pair{0u, 0u}, {1919u, 1079u}, {777u, 333u}}) {
        const uint16_t v = wort(*q, 0, x, y);
        EXPECT_EQ(wort(*z, 0, 2 * x, 2 * y), v);
        EXPECT_EQ(wort(*z, 0, 2 * x + 1, 2 * y), v);
        EXPECT_EQ(wort(*z, 0, 2 * x, 2 * y + 1), v);
        EXPECT_EQ(wort(*z, 0, 2 * x + 1, 2 * y + 1), v);
        EXPECT_EQ(wort(*z, 1, 2 * x, y), wort(*q, 1, 2 * x, y));
        EXPECT_EQ(wort(*z, 1, 2 * x + 1, y), wort(*q, 1, 2 * x + 1, y));
    }
    size_t anders = 99;
    ASSERT_EQ(vx_falten_vergleichen(*q, *z, anders), 0);
    EXPECT_EQ(anders, 0u);
    // One luma word and one chroma word changed: two differences.
    z->ebene(0)[2 * 2160 * 0 + 7] ^= 1;
    z->ebene(1)[z->zeilenbytes(1) * 5 + 3] ^= 0x80;
    ASSERT_EQ(vx_falten_vergleichen(*q, *z, anders), 0);
    EXPECT_EQ(anders, 2u);
}

TEST(Faltung, UnpassendeBilder) {
    auto gut = zufallsbild(64, 32, FORMAT_XF44, 2);
    auto ungerade = zufallsbild(1921, 1080, FORMAT_XF44, 3);
    auto falsch = zufallsbild(64, 32, FORMAT_420F, 4);
    EXPECT_EQ(faltquelle_pruefen(*gut), "");
    EXPECT_EQ(faltquelle_pruefen(*ungerade), "Quelle 1921x1080 - nur gerade Groessen");
    EXPECT_EQ(faltquelle_pruefen(*falsch), "Quelle im Format 420f statt xf44");
    PixelpufferRef klein, richtig;
    ASSERT_EQ(pixelpuffer_anlegen(64, 32, FORMAT_XF20, klein), PufferStatus::Ok);
    ASSERT_EQ(pixelpuffer_anlegen(128, 64, FORMAT_XF20, richtig), PufferStatus::Ok);
    size_t anders = 0;
    EXPECT_FALSE(falten_prozessor(*gut, *klein));
    EXPECT_EQ(vx_falten_vergleichen(*gut, *klein, anders), -1);
    EXPECT_EQ(vx_falten_vergleichen(*falsch, *richtig, anders), -1);
    EXPECT_TRUE(falten_prozessor(*gut, *richtig));
}

}  // namespace
}  // namespace vx::host
