// The hand-back of processor picture memory: bounded, keeps only memory,
// and a decoded picture handed in releases its buffer.
#include <gtest/gtest.h>

#include <set>

#include "plattform/pixelpuffer.h"
#include "src/anzeige/bildrueckgabe.h"
#include "src/anzeige/sps.h"

namespace vx {
namespace {

RgbBild volles_bild(uint32_t w, uint32_t h) { return RgbBild{std::vector<uint32_t>(size_t(w) * h, 7), w, h}; }

TEST(Bildrueckgabe, HaeltHoechstensIhreGrenze) {
    Bildrueckgabe r;
    EXPECT_TRUE(r.nehmen().pixel.empty());
    r.zurueckgeben(RgbBild{});  // nothing to keep
    EXPECT_EQ(r.anzahl(), 0u);
    std::set<const uint32_t*> gegeben;
    for (int i = 0; i < 7; ++i) {
        RgbBild b = volles_bild(16 + i, 8);
        if (i < int(Bildrueckgabe::HOECHSTENS)) gegeben.insert(b.pixel.data());
        r.zurueckgeben(std::move(b));
        EXPECT_LE(r.anzahl(), Bildrueckgabe::HOECHSTENS);
    }
    EXPECT_EQ(r.anzahl(), Bildrueckgabe::HOECHSTENS);
    // The kept ones are the first that came, with their memory.
    std::set<const uint32_t*> genommen;
    for (size_t i = 0; i < Bildrueckgabe::HOECHSTENS; ++i) {
        RgbBild b = r.nehmen();
        EXPECT_FALSE(b.pixel.empty());
        genommen.insert(b.pixel.data());
    }
    EXPECT_EQ(genommen, gegeben);
    EXPECT_EQ(r.anzahl(), 0u);
}

TEST(Bildrueckgabe, AbgebenLeertJedesBild) {
    Bildrueckgabe r;
    PixelpufferRef p;
    ASSERT_EQ(pixelpuffer_anlegen(16, 16, FORMAT_420F, p), PufferStatus::Ok);
    AnzeigeBild decodiert;
    decodiert.bild = DecoderBild(p, 0, FORMAT_420F, 0);
    r.abgeben(decodiert);
    EXPECT_TRUE(decodiert.leer());
    EXPECT_EQ(p.use_count(), 1) << "the decoded buffer is released";
    EXPECT_EQ(r.anzahl(), 0u);

    AnzeigeBild rgb;
    rgb.bild = volles_bild(4, 4);
    const uint32_t* daten = std::get<RgbBild>(rgb.bild).pixel.data();
    r.abgeben(rgb);
    EXPECT_TRUE(rgb.leer());
    EXPECT_EQ(r.nehmen().pixel.data(), daten);
}

}  // namespace
}  // namespace vx
