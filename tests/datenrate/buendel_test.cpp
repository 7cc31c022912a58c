// Coalescing of the viewer's settings: at most one application a second,
// and the key-frame wishes that repeating or lowering settings carry.
#include "host/kodierung/einstellungsbuendel.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

using namespace vx::host;

constexpr uint64_t BEGINN = 50'000'000;

Einstellungswunsch wunsch(uint32_t mbit, uint16_t fps) {
    Einstellungswunsch w;
    w.datenrate_mbit = mbit;
    w.bildrate = fps;
    w.ton = true;
    return w;
}

TEST(Einstellungsbuendel, Klemmen) {
    Einstellungswunsch w;
    w.datenrate_mbit = 0;
    w.bildrate = 1000;
    w.start_kbit = 900000;
    w.hoechst_kbit = 1;
    auto e = einstellungen_klemmen(w);
    EXPECT_EQ(e.datenrate_mbit, 2u);
    EXPECT_EQ(e.bildrate, 240);
    EXPECT_EQ(e.start_kbit, 500000u);
    EXPECT_EQ(e.hoechst_kbit, 2000u);
    w.datenrate_mbit = 0xFFFFFFFF;
    w.bildrate = 0;
    w.hoechst_kbit = 0;
    e = einstellungen_klemmen(w);
    EXPECT_EQ(e.datenrate_mbit, 500u);
    EXPECT_EQ(e.bildrate, 10);
    EXPECT_EQ(e.hoechst_kbit, 0u);  // no limit
    w.hoechst_kbit = 700000;
    EXPECT_EQ(einstellungen_klemmen(w).hoechst_kbit, 500000u);
}

TEST(Einstellungsbuendel, DreiWechselEineAnwendung) {
    Einstellungsbuendel b;
    Einstellungswerte in_kraft;
    ASSERT_TRUE(b.zusammenfassen(wunsch(20, 60), in_kraft, BEGINN));
    auto u = b.faellig(BEGINN);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->zusammengefasst, 1u);
    EXPECT_FALSE(u->schluesselbild_jetzt);
    in_kraft = u->werte;
    EXPECT_FALSE(b.zusammenfassen(wunsch(30, 60), in_kraft, BEGINN + 200000));
    EXPECT_FALSE(b.zusammenfassen(wunsch(40, 60), in_kraft, BEGINN + 400000));
    EXPECT_FALSE(b.zusammenfassen(wunsch(50, 60), in_kraft, BEGINN + 600000));
    EXPECT_EQ(b.wecken_um(), BEGINN + 1000000);
    EXPECT_FALSE(b.faellig(BEGINN + 999999));
    u = b.faellig(BEGINN + 1000000);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->zusammengefasst, 3u);
    EXPECT_EQ(u->werte.datenrate_mbit, 50u);  // the newest wins
    EXPECT_FALSE(u->schluesselbild_jetzt);
    EXPECT_EQ(b.wecken_um(), 0u);
}

// A controller rate change taken before any settings arrived still makes
// the first settings wait a second behind it.
TEST(Einstellungsbuendel, ErsteEinstellungenWartenHinterEinemRatenwechsel) {
    Einstellungsbuendel b;
    b.angewandt_um(BEGINN);
    EXPECT_FALSE(b.zusammenfassen(wunsch(20, 60), Einstellungswerte{}, BEGINN + 300000));
    EXPECT_EQ(b.wecken_um(), BEGINN + 1000000);
    EXPECT_FALSE(b.faellig(BEGINN + 999999));
    EXPECT_TRUE(b.faellig(BEGINN + 1000000));
}

TEST(Einstellungsbuendel, WiederholungBittetUmSchluesselbild) {
    Einstellungsbuendel b;
    Einstellungswerte in_kraft = einstellungen_klemmen(wunsch(20, 60));
    // The same settings again, a second after the last application: at once.
    ASSERT_TRUE(b.zusammenfassen(wunsch(20, 60), in_kraft, BEGINN));
    auto u = b.faellig(BEGINN);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->schluesselbild_jetzt);
    // A lowered frame rate merged with another change: the key frame is owed
    // and follows a second after the application.
    EXPECT_FALSE(b.zusammenfassen(wunsch(20, 30), in_kraft, BEGINN + 100000));
    EXPECT_FALSE(b.zusammenfassen(wunsch(25, 30), in_kraft, BEGINN + 200000));
    u = b.faellig(BEGINN + 1000000);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->schluesselbild_jetzt);
    EXPECT_EQ(b.wecken_um(), BEGINN + 2000000);
    EXPECT_FALSE(b.schluesselbild_faellig(BEGINN + 1999999));
    EXPECT_TRUE(b.schluesselbild_faellig(BEGINN + 2000000));
    EXPECT_FALSE(b.schluesselbild_faellig(BEGINN + 2000001));
    // A lowered frame rate alone asks at once.
    in_kraft = u->werte;
    EXPECT_TRUE(b.zusammenfassen(wunsch(25, 24), in_kraft, BEGINN + 2500000));  // a second has passed
    u = b.faellig(BEGINN + 2500000);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->schluesselbild_jetzt);
}

// A repeat asks for a key frame whatever start rate it carries: the start
// rate only seeds the automatic rate and is no setting of the stream.
TEST(Einstellungsbuendel, WiederholungMitAndererStartrate) {
    Einstellungswunsch w = wunsch(20, 60);
    w.datenrate_auto = true;
    w.start_kbit = 8'000;
    Einstellungsbuendel b;
    const Einstellungswerte in_kraft = einstellungen_klemmen(w);
    w.start_kbit = 12'500;
    ASSERT_TRUE(b.zusammenfassen(w, in_kraft, BEGINN));
    auto u = b.faellig(BEGINN);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->schluesselbild_jetzt);
    // Any field of the stream still makes it a change.
    Einstellungsbuendel c;
    w.hoechst_kbit = 30'000;
    ASSERT_TRUE(c.zusammenfassen(w, in_kraft, BEGINN));
    u = c.faellig(BEGINN);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->schluesselbild_jetzt);
}

TEST(Einstellungsbuendel, GeschuldetesWirdErzwungen) {
    Einstellungsbuendel b;
    Einstellungswerte in_kraft = einstellungen_klemmen(wunsch(20, 60));
    b.zusammenfassen(wunsch(20, 30), in_kraft, BEGINN);
    b.faellig(BEGINN);  // alone: asked at once
    b.zusammenfassen(wunsch(20, 20), in_kraft, BEGINN + 100000);
    b.zusammenfassen(wunsch(30, 20), in_kraft, BEGINN + 200000);
    auto u = b.faellig(BEGINN + 1000000);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->schluesselbild_jetzt);  // owed
    // New settings before it is due take the owed key frame along, forced.
    in_kraft = u->werte;
    b.zusammenfassen(wunsch(40, 20), in_kraft, BEGINN + 1500000);
    b.zusammenfassen(wunsch(50, 20), in_kraft, BEGINN + 1600000);
    EXPECT_FALSE(b.schluesselbild_faellig(BEGINN + 2000000));  // now part of the pending settings
    u = b.faellig(BEGINN + 2000000);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->schluesselbild_jetzt);
}

}  // namespace
}  // namespace vx::test
