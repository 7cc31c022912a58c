// The viewer's reception reports and the host's data-rate notice.
#include "src/verbindung/datenrate.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vx::test {
namespace {

constexpr uint64_t ZUSCHAUER_T0 = 50'000'000;  // viewer clock
constexpr uint64_t HOST_T0 = 10'000'000;  // host clock, bucket-aligned

Bildankunft bild(uint64_t ausgabe, uint64_t ankunft, uint64_t luecke = 16667) {
    Bildankunft b;
    b.ausgabe = ausgabe;
    b.ankunft_anfang = ankunft;
    b.ankunft_ende = ankunft + 1000;
    b.leser_luecke = luecke;
    return b;
}

// The sample counts only what came at the line's pace; a large picture
// that was all there at once (a shaper's burst) gives none, however short
// its reading took.
TEST(Datenratenmessung, Leitungsprobe) {
    struct Fall {
        uint64_t takt_bytes, takt_dauer;
        uint32_t erwartet;
    } faelle[] = {
        {4096, 1000, 32768}, {4095, 1000, 0}, {4096, 499, 0}, {0, 0, 0}, {~0ull, 500, 0xFFFFFFFF},
    };
    for (const auto& f : faelle) {
        Datenratenmessung m;
        Bildankunft b = bild(HOST_T0, ZUSCHAUER_T0);
        b.ankunft_ende = b.ankunft_anfang + 2400;  // 60 kB read in 2.4 ms: no figure of the line
        b.takt_bytes = f.takt_bytes;
        b.takt_dauer = f.takt_dauer;
        datenrate_messen(m, b);
        auto r = datenrate_abschliessen(m, ZUSCHAUER_T0 + 5000, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->leitung_kbit, f.erwartet) << f.takt_bytes << " in " << f.takt_dauer;
    }
}

TEST(Datenratenmessung, ZeitraeumeNachDerHostuhr) {
    Datenratenmessung m;
    m.letzter_bericht = ZUSCHAUER_T0 - 250000;
    EXPECT_FALSE(datenrate_messen(m, bild(HOST_T0 + 249999 - 16667, ZUSCHAUER_T0)));
    EXPECT_FALSE(datenrate_messen(m, bild(HOST_T0 + 249999, ZUSCHAUER_T0 + 16667)));
    // The first picture of the next period closes the previous one.
    auto r = datenrate_messen(m, bild(HOST_T0 + 250000, ZUSCHAUER_T0 + 16668));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bilder, 2);
    EXPECT_EQ(r->hostzeit_us, HOST_T0 + 249999);
    EXPECT_EQ(r->flags, 0);
    // A lull of 0.4 s closes the open one, flags unchanged.
    EXPECT_FALSE(datenrate_nachreichen(m, ZUSCHAUER_T0 + 16668 + 1000 + 399999, 1));
    r = datenrate_nachreichen(m, ZUSCHAUER_T0 + 16668 + 1000 + 400000, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bilder, 1);
    EXPECT_EQ(r->flags, 1);
    EXPECT_FALSE(datenrate_nachreichen(m, ZUSCHAUER_T0 + 10'000'000, 1));
}

TEST(Datenratenmessung, VerzoegerungUeberDemKleinsten) {
    Datenratenmessung m;
    // Fixed clock offset of 3 s; the second picture waits 20 ms longer.
    datenrate_messen(m, bild(HOST_T0, HOST_T0 + 3'000'000));
    datenrate_messen(m, bild(HOST_T0 + 16667, HOST_T0 + 3'000'000 + 16667 + 20000));
    auto r = datenrate_abschliessen(m, HOST_T0 + 3'100'000, 3 | 4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->verzoegerung_mittel_ms, 10);
    EXPECT_EQ(r->verzoegerung_max_ms, 20);
    EXPECT_EQ(r->abstand_max_ms, 0);
    EXPECT_EQ(r->flags, 3);  // only the receive loop's two bits
}

TEST(Datenratenmessung, StockungZaehltBeimAbklingen) {
    Datenratenmessung m;
    datenrate_messen(m, bild(HOST_T0, ZUSCHAUER_T0));
    // The reader waited 250 ms longer than the host's spacing: a stall
    // starts at the end of this picture's arrival.
    const uint64_t v2 = ZUSCHAUER_T0 + 16667 + 250000;
    datenrate_messen(m, bild(HOST_T0 + 16667, v2, 16667 + 250000));
    ASSERT_TRUE(m.stockung);
    auto r = datenrate_abschliessen(m, v2 + 5000, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flags & 4, 4);  // still running: marked
    EXPECT_EQ(r->abstand_max_ms, 250);
    // Still 250 ms behind: the stall goes on.
    datenrate_messen(m, bild(HOST_T0 + 33334, v2 + 16667));
    ASSERT_TRUE(m.stockung);
    // Back within 15 ms of the smallest delay: its length counts once.
    const uint64_t v4 = ZUSCHAUER_T0 + 500000 + 5000;
    // It closes the period of the picture before, whose report carries it.
    r = datenrate_messen(m, bild(HOST_T0 + 500000, v4));
    EXPECT_FALSE(m.stockung);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flags & 4, 0);
    EXPECT_EQ(r->stockung_ms, (v4 - (v2 + 1000)) / 1000);
    r = datenrate_messen(m, bild(HOST_T0 + 750000, v4 + 250000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stockung_ms, 0);  // counted once
}

TEST(Datenratenmessung, BerichtBytes) {
    DatenrateBericht b;
    b.flags = 5;
    b.bilder = 0x0102;
    b.verzoegerung_mittel_ms = 3;
    b.verzoegerung_max_ms = 4;
    b.abstand_max_ms = 5;
    b.stockung_ms = 6;
    b.warten_promille = 1000;
    b.bytes = 0x0A0B0C0D;
    b.dauer_us = 250000;
    b.hostzeit_us = 0x1122334455667788ull;
    b.leitung_kbit = 32768;
    const auto roh = datenrate_bericht_kodieren(b);
    const uint8_t erwartet[34] = {1,    5,    2,    1,    3,    0,    4,    0,    5,    0,    6,    0,
                                  0xE8, 3,    0x0D, 0x0C, 0x0B, 0x0A, 0x90, 0xD0, 3,    0,    0x88, 0x77,
                                  0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0,    0x80, 0,    0};
    EXPECT_EQ(0, std::memcmp(roh.data(), erwartet, 34));
}

TEST(Datenratenmessung, HostmeldungUndText) {
    std::optional<DatenrateHost> stand;
    uint8_t roh[16] = {1, 1, 2, 0, 0x20, 0x4E, 0, 0, 0x19, 0xAA, 0, 0, 0x10, 0x27, 0, 0};
    auto text = datenrate_uebernehmen(stand, roh, 1, 2.25);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[2.2 s] Datenrate automatisch: 20.0 Mbit/s (Lage steigt, Obergrenze 44 Mbit/s, Leitung 10.0 Mbit/s)");
    roh[2] = 3;  // only the situation changed: kept, not logged
    EXPECT_FALSE(datenrate_uebernehmen(stand, roh, 2, 3.0));
    EXPECT_EQ(stand->lage, 3);
    EXPECT_FALSE(datenrate_uebernehmen(stand, ByteSpan(roh, 15), 3, 3.0));  // too short
    roh[0] = 2;
    EXPECT_FALSE(datenrate_uebernehmen(stand, roh, 3, 3.0));  // another version
    EXPECT_EQ(stand->ankunft_us, 2u);

    DatenrateHost d;
    d.modus = 2;
    d.rate = 8000;
    EXPECT_EQ(datenrate_text(d), "Datenrate: automatisch verlangt, beim Host nicht moeglich - fest 8.0 Mbit/s");
    d.modus = 0;
    EXPECT_EQ(datenrate_text(d), "Datenrate: fest 8.0 Mbit/s");
    d.modus = 1;
    d.lage = 9;
    d.obergrenze = 20000;
    EXPECT_EQ(datenrate_text(d), "Datenrate automatisch: 8.0 Mbit/s (Lage ?, Obergrenze 20 Mbit/s)");
}

}  // namespace
}  // namespace vx::test
