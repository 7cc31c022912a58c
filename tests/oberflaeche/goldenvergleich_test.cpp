// The golden check against golden files made here from a drawn page: a
// changed picture fails and names the rectangle it changed in, also when the
// texts changed too; changed texts alone, with the same picture, pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/werkzeug/golden.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

struct Fall {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> geaendert;  // pixels changed in the golden's picture
    bool texte_anders;
    const char* erwartet;  // in the one failure, or nullptr for none
};

TEST(Goldenvergleich, NenntWoDasBildAndersIst) {
    constexpr uint64_t B = 900, H = 700;
    auto szene = test::szene_bauen("start", sprache_englisch());
    const auto bild = test::szene_zeichnen(*szene, B, H);
    const std::vector<Fall> faelle = {
        {"ein Pixel", {{300, 200}}, false, " in x 288..319, y 192..223 of 900 x 700 ("},
        {"zwei Ecken", {{0, 0}, {899, 699}}, false, " in x 0..899, y 0..699 of 900 x 700 ("},
        {"Rand", {{899, 350}}, false, " in x 896..899, y 320..351 of"},
        {"Texte und Bild", {{10, 690}}, true, "in x 0..31, y 672..699 of 900 x 700; the texts changed"},
        {"nur Texte", {}, true, nullptr},
        {"gleich", {}, false, nullptr},
    };
    test::TempOrdner ordner;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        auto pixel = bild.pixel;
        for (const auto& [x, y] : f.geaendert) pixel[y * B + x] ^= 0x00010101;
        const std::string texte = f.texte_anders ? "0000000000000000" : test::texte_summe(sprache_englisch());
        const auto datei = ordner.pfad() / "seiten.golden";
        std::ofstream(datei) << test::goldenzeile("start-en", texte, test::bildabdruck(pixel, B, H));

        testing::TestPartResultArray ergebnisse;
        {
            testing::ScopedFakeTestPartResultReporter abfang(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ergebnisse);
            test::goldens_pruefen(datei.string(), {"start"}, {"en"}, {{B, H}});
        }
        if (!f.erwartet) {
            EXPECT_EQ(ergebnisse.size(), 0);
            continue;
        }
        ASSERT_EQ(ergebnisse.size(), 1);
        EXPECT_TRUE(ergebnisse.GetTestPartResult(0).nonfatally_failed());
        EXPECT_NE(std::string(ergebnisse.GetTestPartResult(0).message()).find(f.erwartet), std::string::npos)
            << ergebnisse.GetTestPartResult(0).message();
    }
}

}  // namespace
}  // namespace vx
