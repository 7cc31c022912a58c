// The page frame: which page is drawn, the time windows and fades, and the
// hints over the picture.
#include <gtest/gtest.h>

#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

TEST(Seitenrahmen, ErststartOhneStandFuehrtZurStartseite) {
    auto s = test::szene_bauen("start", sprache_englisch());
    s->app.seite = Seite::Erststart;
    const auto bild = test::szene_zeichnen(*s, 900, 700);
    EXPECT_EQ(s->app.seite, Seite::Start);
    EXPECT_FALSE(bild.aktionen.startseite);
    EXPECT_FALSE(bild.aktionen.erststart);
    EXPECT_FALSE(bild.aktionen.trennen);
    EXPECT_EQ(bild.aktionen.dialog.tag, PasswortAktion::Keine);
    EXPECT_TRUE(test::szene_zeichnen(*s, 900, 700).aktionen.startseite);
}

TEST(Seitenrahmen, HdrTafelBlendetEinUndAus) {
    const std::pair<int64_t, std::optional<uint32_t>> faelle[] = {
        {0, 0u}, {125, 128u}, {250, 255u}, {2199, 255u}, {2600, 128u}, {2999, 0u}, {3000, std::nullopt}};
    for (const auto& [t, deckkraft] : faelle) EXPECT_EQ(hdr_deckkraft(t), deckkraft) << t;
}

TEST(Seitenrahmen, Zeitfenster) {
    const Zeitpunkt t = Zeitpunkt{} + std::chrono::hours(3);
    using std::chrono::milliseconds;
    EXPECT_TRUE(innerhalb(t, t + milliseconds(2999), 2));
    EXPECT_FALSE(innerhalb(t, t + milliseconds(3000), 2));
    EXPECT_TRUE(innerhalb(t + milliseconds(50000), t, 0)) << "an instant in the future counts as fresh";
}

TEST(Seitenrahmen, Zieltext) {
    EXPECT_EQ(zieltext(sprache_englisch(), 12345678u, "x"), "ID 012 345 678");
    EXPECT_EQ(zieltext(sprache_englisch(), 1999999999u, "x"), "ID 999 999 999");
    EXPECT_EQ(zieltext(sprache_englisch(), std::nullopt, "host:9001"), "host:9001");
}

// Over the picture (the canvas already holds one), with the menu closed.
struct MitBild : ::testing::Test {
    void SetUp() override {
        s = test::szene_bauen("verbinden", sprache_englisch());
        s->app.bild_gezeigt = true;
    }
    std::unique_ptr<test::Szene> s;
};

TEST_F(MitBild, MausHinweisVerschwindetMitDemLoslassen) {
    s->app.maus_gefangen = true;
    s->app.maus_hinweis_seit = s->dienste.jetzt_ - std::chrono::milliseconds(2500);
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_TRUE(s->app.maus_hinweis_seit);
    s->app.maus_gefangen = false;
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_FALSE(s->app.maus_hinweis_seit);
    s->app.maus_gefangen = true;
    s->app.maus_hinweis_seit = s->dienste.jetzt_ - std::chrono::seconds(3);
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_FALSE(s->app.maus_hinweis_seit);
}

TEST_F(MitBild, EscBalkenWaechstMitDerZeit) {
    // At 1 s the bar is 150 pixels long: opaque-ish cyan up to W/2 - 150 + 149.
    s->app.esc_seit = s->dienste.jetzt_ - std::chrono::seconds(1);
    const auto b = test::szene_zeichnen(*s, 900, 700);
    const auto px = [&](int32_t x) { return b.pixel[size_t(700 - 72) * 900 + size_t(x)]; };
    EXPECT_EQ(px(300 + 149), px(300));
    EXPECT_NE(px(300 + 150), px(300));
    s->app.esc_seit = s->dienste.jetzt_ - std::chrono::milliseconds(399);
    const auto leer = test::szene_zeichnen(*s, 900, 700);
    EXPECT_TRUE(std::all_of(leer.pixel.begin(), leer.pixel.end(), [](uint32_t p) { return p == 0; }));
}

TEST_F(MitBild, HdrTafelWirdNachDreiSekundenGeloescht) {
    s->app.hdr_tafel_seit = s->dienste.jetzt_ - std::chrono::milliseconds(3000);
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_FALSE(s->app.hdr_tafel_seit);
}

TEST_F(MitBild, MeldungUndHinweiseUeberDemBild) {
    s->dienste.sitzung_.lagekennung = TextKennung::NoDisplayLocked;
    s->dienste.hinweise_ = {{"Sending files: 1.2 of 9.9 MB", 0xD7E3EC}};
    const auto b = test::szene_zeichnen(*s, 900, 700);
    const auto& g = b.pixel;
    // Message box from y 16, notice pill 26 high ending 22 above the bottom.
    EXPECT_NE(g[size_t(20) * 900 + 450], 0u);
    EXPECT_NE(g[size_t(700 - 48 + 2) * 900 + 450], 0u);
    EXPECT_EQ(g[size_t(700 - 10) * 900 + 450], 0u);
}

}  // namespace
}  // namespace vx
