// Option readers of the console test session, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/konsole/konsole_optionen.h"

namespace vx {
namespace {

using Args = std::vector<std::string>;

// Takes the fields in the order in which the items stand in the comma list, so a row's text and
// its expected value read alike.
Einstellungswunsch wunsch(uint32_t mbit, uint16_t fps, bool gaming, bool fest, bool ton, bool auto_rate) {
    return Einstellungswunsch{mbit, fps, gaming, fest, ton, auto_rate};
}

// At least three items are needed, otherwise there is no result. An unreadable bit rate becomes 50
// and an unreadable picture rate 60. Left-out items mean fest off, ton on and auto_rate off.
TEST(Kommaliste, Tabelle) {
    struct Fall {
        const char* text;
        std::optional<Einstellungswunsch> erwartet;
    };
    // In items three to five only the exact text "0" means off, so "false", "00" and an empty item
    // mean on. The sixth works the other way round: "1" and "auto" switch it on, while "AUTO",
    // "false" and an empty item do not. Numbers count up to the limit of their type: 65535 is
    // kept, 65536 falls back to 60.
    const Fall faelle[] = {
        {"30,60", std::nullopt},
        {"", std::nullopt},
        {"30", std::nullopt},
        {",", std::nullopt},
        {"30,60,0", wunsch(30, 60, false, false, true, false)},
        {"80,144,1", wunsch(80, 144, true, false, true, false)},
        {"x,y,1,1,0,auto", wunsch(50, 60, true, true, false, true)},
        {"30, 60,0", wunsch(30, 60, false, false, true, false)},   // " 60" invalid, 60 is the default
        {"30, 90,0", wunsch(30, 60, false, false, true, false)},
        {" 80,144,1", wunsch(50, 144, true, false, true, false)},  // items are not trimmed
        {"+80,+144,1", wunsch(80, 144, true, false, true, false)},
        {"++80,144,1", wunsch(50, 144, true, false, true, false)},
        {"+,144,1", wunsch(50, 144, true, false, true, false)},
        {"-80,144,1", wunsch(50, 144, true, false, true, false)},
        {"4294967295,65535,1", wunsch(4294967295u, 65535, true, false, true, false)},
        {"4294967296,65536,1", wunsch(50, 60, true, false, true, false)},
        {"5000000,60,1", wunsch(5000000, 60, true, false, true, false)},
        {"8 0,60,1", wunsch(50, 60, true, false, true, false)},
        {"1e3,60,1", wunsch(50, 60, true, false, true, false)},
        {",,", wunsch(50, 60, true, false, true, false)},        // empty items: defaults, gaming "" is not "0"
        {"1,2,0,0,0,0", wunsch(1, 2, false, false, false, false)},
        {"1,2,false,false,false,false", wunsch(1, 2, true, true, true, false)},
        {"1,2,00,1,1,1", wunsch(1, 2, true, true, true, true)},
        {"1,2,0,,,", wunsch(1, 2, false, true, true, false)},
        {"1,2,0,0,1,AUTO", wunsch(1, 2, false, false, true, false)},
        {"1,2,0,0,1,auto,x,y", wunsch(1, 2, false, false, true, true)},  // items after the sixth ignored
    };
    for (const auto& f : faelle) {
        // The input is printed in quotes so that blanks at its ends show in a failure.
        EXPECT_EQ(kommaliste_lesen(f.text), f.erwartet) << "\"" << f.text << "\"";
    }
}

// The text before the first comma is the delay, and the rest follows the comma list rules,
// including its minimum of three items. An unreadable delay drops the whole entry instead of
// getting a default.
TEST(SetDanach, Tabelle) {
    struct Fall {
        const char* wert;
        std::optional<VerzoegerterWunsch> erwartet;
    };
    // The delay may have one plus sign, an exponent or no leading digit, so "1e1" is 10 and ".5"
    // is 0.5. Blanks, a second sign and hexadecimal are refused.
    const Fall faelle[] = {
        {"2.5,20,30,0", VerzoegerterWunsch{2.5f, wunsch(20, 30, false, false, true, false)}},
        {"+3,20,30,1", VerzoegerterWunsch{3.0f, wunsch(20, 30, true, false, true, false)}},
        {"-1,20,30,1", VerzoegerterWunsch{-1.0f, wunsch(20, 30, true, false, true, false)}},  // no range check
        {"1e1,20,30,1", VerzoegerterWunsch{10.0f, wunsch(20, 30, true, false, true, false)}},
        {".5,20,30,1", VerzoegerterWunsch{0.5f, wunsch(20, 30, true, false, true, false)}},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"x,20,30,0", std::nullopt},
        {",20,30,0", std::nullopt},
        {" 2,20,30,0", std::nullopt},
        {"2 ,20,30,0", std::nullopt},
        {"++2,20,30,0", std::nullopt},
        {"+-2,20,30,0", std::nullopt},
        {"2,20,30", std::nullopt},  // rest has only two items
        {"2,", std::nullopt},
        {"0x10,20,30,0", std::nullopt},
    };
    for (const auto& f : faelle) {
        // The option stands behind another switch, so the reader has to find it by name and not by
        // position.
        const Args args{"--headless", "--set-danach", f.wert};
        const auto liste = zahl_option_lesen(args);
        if (f.erwartet) {
            // ASSERT, not EXPECT: with an empty list the access to element 0 below would be
            // undefined.
            ASSERT_EQ(liste.size(), 1u) << f.wert;
            EXPECT_EQ(liste[0], *f.erwartet) << f.wert;
        } else {
            EXPECT_TRUE(liste.empty()) << f.wert;
        }
    }
}

// Stricter than the comma list, with no defaults: one bad item drops the whole entry. The delay
// runs from 0 to 120 and the key code from 0 to 127, limits included. The third item may be
// missing, "alt" or "keine".
TEST(TasteDanach, Tabelle) {
    struct Fall {
        const char* wert;
        std::optional<Tastenprobe> erwartet;
    };
    // The nan row matters because NaN compares false with both limits: a check that asks only for
    // "below 0 or above 120" would let it through.
    const Fall faelle[] = {
        {"2,36,alt", Tastenprobe{2.0f, 36, true}},
        {"2,36", Tastenprobe{2.0f, 36, false}},
        {"2,36,keine", Tastenprobe{2.0f, 36, false}},
        {"2.5,53,alt", Tastenprobe{2.5f, 53, true}},
        {"0,0", Tastenprobe{0.0f, 0, false}},
        {"120,127", Tastenprobe{120.0f, 127, false}},
        {"+1,+12", Tastenprobe{1.0f, 12, false}},
        {"2,200,alt", std::nullopt},     // key code too large
        {"2,128", std::nullopt},
        {"200,36,alt", std::nullopt},    // delay above 120
        {"120.001,36", std::nullopt},
        {"-1,36", std::nullopt},         // negative delay
        {"2,36,ja", std::nullopt},
        {"2,36,alt,x", std::nullopt},    // fourth item
        {"2,36,", std::nullopt},         // empty third item
        {"2,36,ALT", std::nullopt},
        {"2", std::nullopt},
        {"", std::nullopt},
        {"nan,36", std::nullopt},
        {"inf,36", std::nullopt},
        {"x,36", std::nullopt},
        {"2,x", std::nullopt},
        {"2,-1", std::nullopt},
        {"2,", std::nullopt},
        {"2, 36", std::nullopt},
        {"2,65536", std::nullopt},
    };
    for (const auto& f : faelle) {
        const Args args{"--taste-danach", f.wert};
        const auto liste = zahl_option_lesen_zwei(args);
        if (f.erwartet) {
            ASSERT_EQ(liste.size(), 1u) << f.wert;
            EXPECT_EQ(liste[0], *f.erwartet) << f.wert;
        } else {
            EXPECT_TRUE(liste.empty()) << f.wert;
        }
    }
}

TEST(VerzoegerteListen, JedesVorkommenSortiertUndStabil) {
    // The bit rates 1, 2, 3 and the key codes 1, 2, 3 number the valid entries in command-line
    // order, so the sorted lists show where each one went. "kaputt" and the final switch without a
    // value add nothing and do not disturb the others.
    const Args args{"--set-danach", "5,1,10,0", "--taste-danach", "3,1", "--set-danach", "kaputt",
                    "--set-danach", "2,2,10,0", "--taste-danach", "3,2,alt", "--set-danach", "5,3,10,0",
                    "--taste-danach", "1,3", "--set-danach"};  // the last has no value
    auto o = konsole_optionen_lesen(args);
    ASSERT_EQ(o.wuensche_danach.size(), 3u);
    EXPECT_EQ(o.wuensche_danach[0].wunsch.mbit, 2u);
    EXPECT_EQ(o.wuensche_danach[1].wunsch.mbit, 1u);  // equal delays keep command-line order
    EXPECT_EQ(o.wuensche_danach[2].wunsch.mbit, 3u);
    // Delays 3, 3 and 1 belong to keys 1, 2 and 3, so key 3 comes first and keys 1 and 2 keep
    // their order.
    ASSERT_EQ(o.tastenproben.size(), 3u);
    EXPECT_EQ(o.tastenproben[0].taste, 3);
    EXPECT_EQ(o.tastenproben[1].taste, 1);
    EXPECT_EQ(o.tastenproben[2].taste, 2);
}

// Sorting needs a total order here. With a plain < a NaN would count as equivalent to every
// number, which breaks the strict weak ordering that the standard sort functions require.
TEST(VerzoegerteListen, GesamtordnungDerGleitzahlen) {
    std::vector<VerzoegerterWunsch> liste;
    for (float s : {std::numeric_limits<float>::quiet_NaN(), 1.0f, -0.0f, 0.0f,
                    -std::numeric_limits<float>::infinity(), -2.0f}) {
        // The request stays empty because only the delay decides the order.
        liste.push_back({s, {}});
    }
    nach_verzoegerung_sortieren(liste);
    EXPECT_EQ(liste[0].sekunden, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(liste[1].sekunden, -2.0f);
    // -0.0f == 0.0f holds, so EXPECT_EQ could not tell the two apart; the sign bit can.
    EXPECT_TRUE(std::signbit(liste[2].sekunden));   // -0 before +0
    EXPECT_FALSE(std::signbit(liste[3].sekunden));
    EXPECT_EQ(liste[4].sekunden, 1.0f);
    // A NaN is unequal even to itself, so it needs isnan rather than a comparison.
    EXPECT_TRUE(std::isnan(liste[5].sekunden));
}

// The value must fit into one byte: 255 is taken, while 256 gives no codec rather than a wrapped
// or clamped one.
TEST(Codec, Tabelle) {
    struct Fall {
        Args args;
        std::optional<uint8_t> erwartet;
    };
    // The argument behind --codec is read as its value even if it looks like a switch, so "--set"
    // fails as a number.
    const Fall faelle[] = {
        {{"--codec", "7"}, 7},
        {{"--codec", "+7"}, 7},
        {{"--codec", "0"}, 0},
        {{"--codec", "255"}, 255},
        {{"--codec", "256"}, std::nullopt},
        {{"--codec", "-1"}, std::nullopt},
        {{"--codec", ""}, std::nullopt},
        {{"--codec", "+"}, std::nullopt},
        {{"--codec", " 7"}, std::nullopt},
        {{"--codec", "--set"}, std::nullopt},
        {{"--codec"}, std::nullopt},
        {{"--codec", "3", "--codec", "4"}, 3},  // the first occurrence counts
        {{}, std::nullopt},
    };
    for (const auto& f : faelle) EXPECT_EQ(konsole_optionen_lesen(f.args).codec, f.erwartet);
}

TEST(Schalter, Tabelle) {
    const Args keine{"--headless"};
    const auto leer = konsole_optionen_lesen(keine);
    // With none of the options given, the optional fields must be empty and the switches off, so
    // that a caller can tell "not given" from a chosen value.
    EXPECT_FALSE(leer.wunsch || leer.codec || leer.benchmark_auswahl || leer.hdr_schirm);
    EXPECT_EQ(leer.bildschirm.art, Bildschirmwunsch::Art::Keiner);
    EXPECT_FALSE(leer.ohne_maus || leer.eingabeprobe || leer.testbild || leer.benchmark || leer.ohne_testbild);

    // Plain switches and options with values are mixed, to show that reading one does not swallow
    // another.
    const Args alle{"--ohne-maus", "--eingabeprobe", "--testbild", "--benchmark", "--ohne-testbild",
                    "--set", "30,60,0", "--bildschirm", "DP-1", "--hdr-schirm", "sdr"};
    const auto o = konsole_optionen_lesen(alle);
    EXPECT_TRUE(o.ohne_maus && o.eingabeprobe && o.testbild && o.benchmark && o.ohne_testbild);
    EXPECT_EQ(o.wunsch, wunsch(30, 60, false, false, true, false));
    EXPECT_EQ(o.bildschirm.kennung, "DP-1");
    ASSERT_TRUE(o.hdr_schirm);
    // art 0 is what "sdr" yields; in the 12 bytes tested further down it appears as kind code 2.
    EXPECT_EQ(o.hdr_schirm->art, 0);
}

// Only the exact lower-case "auto" selects automatically. Any other value becomes the identifier
// unchanged, even an empty one, and only a missing value leaves Keiner.
TEST(Bildschirm, Tabelle) {
    using Art = Bildschirmwunsch::Art;
    struct Fall {
        Args args;
        Art art;
        std::string kennung;
    };
    const Fall faelle[] = {
        {{"--bildschirm", "auto"}, Art::Automatisch, ""},
        {{"--bildschirm", "Auto"}, Art::Kennung, "Auto"},
        {{"--bildschirm", "HDMI-1"}, Art::Kennung, "HDMI-1"},
        {{"--bildschirm", "--testbild"}, Art::Kennung, "--testbild"},  // taken whatever it is
        {{"--bildschirm", ""}, Art::Kennung, ""},
        {{"--bildschirm"}, Art::Keiner, ""},
        {{}, Art::Keiner, ""},
    };
    for (const auto& f : faelle) {
        const auto w = konsole_optionen_lesen(f.args).bildschirm;
        // The arguments are printed in full, because several rows differ only in them.
        EXPECT_EQ(w.art, f.art) << ::testing::PrintToString(f.args);
        EXPECT_EQ(w.kennung, f.kennung);
    }
}

// The names are matched exactly, with no trimming and no change of case. The 12 bytes hold five
// 16-bit numbers, low byte first, then the kind code and a zero byte.
TEST(HdrSchirm, Tabelle) {
    struct Fall {
        const char* wert;
        std::optional<std::array<uint8_t, 12>> bytes;
    };
    // 203, 1000, 600, 493, 493 little-endian, kind code 3.
    const std::array<uint8_t, 12> hdr{203, 0, 0xE8, 0x03, 0x58, 0x02, 0xED, 0x01, 0xED, 0x01, 3, 0};
    // Three zeros, then 100 twice, then kind code 2.
    const std::array<uint8_t, 12> sdr{0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 2, 0};
    const Fall faelle[] = {
        {"hdr", hdr}, {"sdr", sdr}, {"HDR", std::nullopt}, {"Sdr", std::nullopt},
        {"", std::nullopt}, {" hdr", std::nullopt}, {"hdr10", std::nullopt},
    };
    for (const auto& f : faelle) {
        const auto b = hdr_schirm_lesen(f.wert);
        // Comparing has_value first means that f.bytes is filled whenever b is, so both can be
        // dereferenced below.
        ASSERT_EQ(b.has_value(), f.bytes.has_value()) << f.wert;
        if (b) {
            EXPECT_EQ(schirmbeschreibung_bytes(*b), *f.bytes) << f.wert;
        }
    }
}

TEST(HdrSchirm, WerteWerdenGesaettigtUndGerundet) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The values run in the order of the byte pairs, with the kind last: 1 gives code 3 in byte
    // 10.
    const auto b = schirmbeschreibung_bytes({2.5f, -3.0f, 70000.0f, nan, inf, 1});
    // The shift binds tighter than the or, so this joins the low byte with the high byte moved up
    // by 8. 2.5 becomes 3.
    EXPECT_EQ(b[0] | b[1] << 8, 3);       // half away from zero
    EXPECT_EQ(b[2] | b[3] << 8, 0);
    EXPECT_EQ(b[4] | b[5] << 8, 65535);
    EXPECT_EQ(b[6] | b[7] << 8, 0);       // not finite
    // Infinity becomes 0 and is not clamped to 65535 as the finite 70000 is.
    EXPECT_EQ(b[8] | b[9] << 8, 0);
    EXPECT_EQ(b[10], 3);
}

// Reads the part at the given index as a list of numbers; an index past the end gives an empty
// list. Unlike the comma list it trims its items, and it drops unreadable ones instead of putting
// a default in their place.
TEST(ListeTeilen, Tabelle) {
    struct Fall {
        std::vector<std::string> teile;
        size_t index;
        std::vector<uint32_t> erwartet;
    };
    // In the third row only 1, 4294967295 and 5 survive: the rest are empty, not a number,
    // negative, one above the 32-bit limit or badly signed. A blank inside an item spoils it, so
    // "1 2,3" leaves just 3.
    const Fall faelle[] = {
        {{"1,2,3"}, 0, {1, 2, 3}},
        {{" 1 , +2 ,\t3\u00a0"}, 0, {1, 2, 3}},  // items trimmed of Unicode white space
        {{"1,,x,-4,4294967296,4294967295,++5,+,5"}, 0, {1, 4294967295u, 5}},
        {{"", "50"}, 1, {50}},
        {{"1"}, 1, {}},
        {{}, 0, {}},
        {{"1 2,3"}, 0, {3}},
    };
    for (const auto& f : faelle) EXPECT_EQ(liste_teilen(f.teile, f.index), f.erwartet);
}

// The number behind --benchmark is kept between 3 and 15, and without a readable one it is 5. The
// selection has three lists separated by colons: candidates, bit rates and picture rates.
TEST(Benchmarkplan, Tabelle) {
    // The candidates the host offers. The plan's first field names those to leave out, so
    // selecting "2" gives 0, 1, 3 and 5.
    const std::vector<uint8_t> host{0, 1, 2, 3, 5};
    struct Fall {
        Args args;
        KonsolenBenchmarkplan erwartet;
    };
    // These defaults apply when a list is missing, empty or without a readable number; one
    // readable item is enough to replace them.
    const std::vector<uint32_t> standard_raten{10, 25, 50, 100, 150};
    const std::vector<uint16_t> standard_bildraten{60, 120};
    // For "1,5:20,40:1,60" the candidates 1 and 5 stay, so 0, 2 and 3 are left out; the bit rates
    // are 20 and 40, and picture rate 1 is raised to 10. Values out of range are moved to the
    // limit, not dropped: bit rates 1 and 600 become 2 and 500, picture rate 500 becomes 240. A
    // duration too large for 32 bits counts as unreadable and gives 5, whereas 99 gives 15.
    const Fall faelle[] = {
        {{"--benchmark"}, {{}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "1"}, {{}, standard_raten, standard_bildraten, 3, true}},
        {{"--benchmark", "99"}, {{}, standard_raten, standard_bildraten, 15, true}},
        {{"--benchmark", "8"}, {{}, standard_raten, standard_bildraten, 8, true}},
        {{"--benchmark", "+8"}, {{}, standard_raten, standard_bildraten, 8, true}},
        {{"--benchmark", "text"}, {{}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "-8"}, {{}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "4294967296"}, {{}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "--ohne-testbild"}, {{}, standard_raten, standard_bildraten, 5, false}},
        {{"--benchmark", "--benchmark-auswahl", "2"}, {{0, 1, 3, 5}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "--benchmark-auswahl", ":50:"}, {{}, {50}, standard_bildraten, 5, true}},
        {{"--benchmark", "--benchmark-auswahl", "::500"}, {{}, standard_raten, {240}, 5, true}},
        {{"--benchmark", "--benchmark-auswahl", ":1,x,600"}, {{}, {2, 500}, standard_bildraten, 5, true}},
        {{"--benchmark", "--benchmark-auswahl", "1,5:20,40:1,60"}, {{0, 2, 3}, {20, 40}, {10, 60}, 5, true}},
        {{"--benchmark", "--benchmark-auswahl", "x:y:z"}, {{}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "--benchmark-auswahl", ""}, {{}, standard_raten, standard_bildraten, 5, true}},
        // A list naming none of the host's candidates leaves every one out.
        {{"--benchmark", "--benchmark-auswahl", "9,300"}, {{0, 1, 2, 3, 5}, standard_raten, standard_bildraten, 5, true}},
        {{"--benchmark", "--benchmark-auswahl"}, {{}, standard_raten, standard_bildraten, 5, true}},
    };
    for (const auto& f : faelle) {
        // Goes through the full option reader, so the table covers both the parsing and the plan
        // built from it.
        const auto o = konsole_optionen_lesen(f.args);
        EXPECT_EQ(konsolen_benchmarkplan(o, host), f.erwartet) << ::testing::PrintToString(f.args);
    }
}

}  // namespace
}  // namespace vx
