// Fonts and the glyph cache: fallback order, missing glyphs, cache keys,
// copies, the bound, and fonts that are missing, empty or not fonts at all.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/oberflaeche/schriften.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

Oberflaeche& systemschriften() {
    static Oberflaeche o = schriften_laden();
    return o;
}

TEST(Schriften, MonospaceZuerstDannCjk) {
    const auto dateien = schrift::schriftdateien();
    ASSERT_EQ(dateien.size(), 3u) << "DejaVu Sans Mono and Noto Sans CJK are installed by the setup script";
    EXPECT_EQ(dateien[1].pfad, dateien[2].pfad) << "both CJK faces come from one collection";
    Oberflaeche& o = systemschriften();
    ASSERT_EQ(o.schriften.size(), 3u);
    EXPECT_EQ(o.schriften[0].familie(), "DejaVu Sans Mono");
    EXPECT_EQ(o.schriften[1].familie(), "Noto Sans CJK SC");
    EXPECT_EQ(o.schriften[2].familie(), "Noto Sans CJK JP");
    EXPECT_EQ(o.schrift_sprachen, (std::vector<std::string>{"", "zh", "ja"}));
    // Every script of the 29 languages has a glyph in one of them.
    for (char32_t z : std::u32string(U"AéşŁțĳÆøÅ€ЖщїΩλάЁ漢中语日本あカ。「」ー々")) {
        const auto s = schrift_fuer(o, z);
        ASSERT_TRUE(s.has_value());
        EXPECT_NE(o.schriften[*s].glyphenindex(z), 0u) << std::hex << uint32_t(z);
    }
}

// Han characters take the forms of the interface language: Chinese from the
// simplified-Chinese face, Japanese from the Japanese one; the cache keeps
// both apart.
TEST(Schriften, HanFormenDerSprache) {
    Oberflaeche o = schriften_laden();
    ASSERT_EQ(o.schriften.size(), 3u);
    // 直 and 骨 are drawn differently in China and Japan.
    for (char32_t z : {U'直', U'骨'}) {
        EXPECT_NE(o.schriften[1].glyphenindex(z), o.schriften[2].glyphenindex(z)) << std::hex << uint32_t(z);
    }
    EXPECT_EQ(schrift_fuer(o, U'直'), 1u);
    schriften_fuer_sprache(o, "ja");
    EXPECT_EQ(schrift_fuer(o, U'直'), 2u);
    EXPECT_EQ(schrift_fuer(o, U'A'), 0u);
    EXPECT_EQ(glyphe_holen(o, U'直', 14)->schrift, 2u);
    schriften_fuer_sprache(o, "zh");
    EXPECT_EQ(glyphe_holen(o, U'直', 14)->schrift, 1u);
    EXPECT_TRUE(o.glyphenspeicher.enthaelt(2, o.schriften[2].glyphenindex(U'直'), 14));
    for (const char* code : {"de", "", "jp"}) {
        schriften_fuer_sprache(o, code);
        EXPECT_EQ(schrift_fuer(o, U'直'), 1u) << code;
        EXPECT_EQ(schrift_fuer(o, U'Ж'), 0u) << code;
    }
    // No font for the language at all: the loaded order.
    const std::vector<schrift::Schriftdatei> alle = schrift::schriftdateien();
    Oberflaeche nur_dejavu = schriften_laden_aus(std::span(alle).first(1));
    schriften_fuer_sprache(nur_dejavu, "ja");
    EXPECT_EQ(schrift_fuer(nur_dejavu, U'A'), 0u);
    EXPECT_EQ(schrift_fuer(nur_dejavu, U'直'), 0u);
}

TEST(Schriften, RueckfallUndSchluessel) {
    Oberflaeche o = schriften_laden();
    ASSERT_EQ(o.schriften.size(), 3u);
    // A Chinese character: font 0 lacks it, font 1 has it, and the key says so.
    ASSERT_EQ(o.schriften[0].glyphenindex(U'漢'), 0u);
    const auto han = glyphe_holen(o, U'漢', 12);
    ASSERT_TRUE(han.has_value());
    EXPECT_EQ(han->schrift, 1u);
    EXPECT_TRUE(o.glyphenspeicher.enthaelt(1, o.schriften[1].glyphenindex(U'漢'), 12));
    EXPECT_GT(han->breite, 0u);

    // No font has U+10FFFD: font 0's missing glyph, with its advance.
    const auto fehlt = glyphe_holen(o, 0x10FFFD, 12);
    ASSERT_TRUE(fehlt.has_value());
    EXPECT_EQ(fehlt->schrift, 0u);
    EXPECT_TRUE(o.glyphenspeicher.enthaelt(0, 0, 12));
    EXPECT_GT(fehlt->vorschub, 0.0f);
    EXPECT_GT(fehlt->breite, 0u);  // the box is drawn

    // Sizes 12 and 13 are two entries; a second fetch rasterises nothing.
    const uint64_t vorher = o.glyphenspeicher.rasterungen();
    glyphe_holen(o, U'A', 12);
    glyphe_holen(o, U'A', 13);
    EXPECT_EQ(o.glyphenspeicher.rasterungen(), vorher + 2);
    glyphe_holen(o, U'A', 12);
    EXPECT_EQ(o.glyphenspeicher.rasterungen(), vorher + 2);
}

TEST(Schriften, MetrikenEinesMonospaceZeichens) {
    Oberflaeche& o = systemschriften();
    const auto a = glyphe_holen(o, U'H', 20);
    ASSERT_TRUE(a.has_value());
    // DejaVu Sans Mono: 1233/2048 em advance, H sits on the baseline.
    EXPECT_NEAR(a->vorschub, 20.0f * 1233 / 2048, 0.01f);
    EXPECT_EQ(a->unten, 0);
    EXPECT_GE(a->hoehe, 14u);
    EXPECT_EQ(a->bitmap.size(), a->breite * a->hoehe);
    const auto leer = glyphe_holen(o, U' ', 20);
    ASSERT_TRUE(leer.has_value());
    EXPECT_EQ(leer->breite * leer->hoehe, 0u);
    EXPECT_FLOAT_EQ(leer->vorschub, a->vorschub);
}

TEST(Schriften, KopieAendertDenSpeicherNicht) {
    Oberflaeche& o = systemschriften();
    auto erste = glyphe_holen(o, U'W', 14);
    ASSERT_TRUE(erste.has_value());
    const std::vector<uint8_t> original = erste->bitmap;
    for (uint8_t& b : erste->bitmap) b = 0x5A;
    EXPECT_EQ(glyphe_holen(o, U'W', 14)->bitmap, original);
}

TEST(Schriften, KeineBrauchbareSchrift) {
    test::TempOrdner ordner;
    const std::string leer = (ordner.pfad() / "leer.ttf").string();
    const std::string unsinn = (ordner.pfad() / "unsinn.ttf").string();
    std::ofstream(leer).close();
    std::ofstream(unsinn) << std::string(4096, 'x');
    const std::vector<std::string> pfade = {leer, unsinn, (ordner.pfad() / "fehlt.ttf").string(),
                                            ordner.pfad().string()};
    Oberflaeche o = schriften_laden_aus(pfade);
    EXPECT_TRUE(o.schriften.empty());
    EXPECT_FALSE(glyphe_holen(o, U'A', 12).has_value());
    EXPECT_FALSE(schrift_fuer(o, U'A').has_value());
    EXPECT_EQ(o.zeiger_x, -1);
    EXPECT_EQ(o.listen_zeilenhoehe, 34);
    EXPECT_EQ(o.klick, 0);
}

TEST(Schriften, UnbrauchbareDateienWerdenUebersprungen) {
    test::TempOrdner ordner;
    const std::string leer = (ordner.pfad() / "leer.ttc").string();
    std::ofstream(leer).close();
    const auto system = schrift::schriftdateien();
    ASSERT_FALSE(system.empty());
    const std::vector<schrift::Schriftdatei> dateien = {{leer, 0, {}}, system.back(), {system.back().pfad, 999, "xx"}};
    Oberflaeche o = schriften_laden_aus(dateien);
    ASSERT_EQ(o.schriften.size(), 1u);
    EXPECT_EQ(o.schriften[0].familie(), "Noto Sans CJK JP");
}

TEST(Schriften, UnsinnigeGroessen) {
    Oberflaeche& o = systemschriften();
    for (uint32_t groesse : {0u, GROESSTE_SCHRIFTGROESSE + 1, 0xFFFFFFFFu}) {
        const auto g = glyphe_holen(o, U'A', groesse);
        ASSERT_TRUE(g.has_value()) << groesse;
        EXPECT_TRUE(g->bitmap.empty());
        EXPECT_EQ(g->vorschub, 0.0f);
    }
    EXPECT_FALSE(glyphe_holen(o, U'A', GROESSTE_SCHRIFTGROESSE)->bitmap.empty());
}

TEST(Schriften, SpeicherBleibtBegrenzt) {
    Oberflaeche o = schriften_laden();
    // Names from the network cycling through every CJK ideograph.
    for (char32_t z = 0x4E00; z < 0x4E00 + 3 * Glyphenspeicher::MAX_EINTRAEGE; ++z) {
        ASSERT_TRUE(glyphe_finden(o, z, 13));
        ASSERT_LE(o.glyphenspeicher.eintraege(), Glyphenspeicher::MAX_EINTRAEGE);
    }
    EXPECT_LE(o.glyphenspeicher.bytes(), Glyphenspeicher::MAX_BYTES);
    // Big glyphs hit the byte limit before the count.
    for (char32_t z = 0x6000; z < 0x6000 + 600; ++z) glyphe_finden(o, z, 300);
    EXPECT_LE(o.glyphenspeicher.bytes(), Glyphenspeicher::MAX_BYTES);
    EXPECT_LT(o.glyphenspeicher.eintraege(), 600u);
    // Characters no font has share one entry per size.
    Oberflaeche p = schriften_laden();
    for (char32_t z = 0x10FF00; z < 0x10FFFE; ++z) glyphe_finden(p, z, 12);
    EXPECT_EQ(p.glyphenspeicher.eintraege(), 1u);
    // The glyph just fetched survives any eviction and is still current.
    const GlyphenEintrag* e = glyphe_finden(o, U'中', 13);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->glyphe.schrift, 1u);
}

}  // namespace
}  // namespace vx
