/*
 * Checks how a device name is made fit for use: one function repairs a name, another judges it
 * without repairing, and a third shortens text for display. The repaired form also feeds the
 * computer name, which is picked from four sources in order and stands in when no device name is
 * set. The set name is state shared by the whole process, so the test that sets it clears it again
 * at its end. Computer names are buffered by a clock value that the caller passes in, so no test
 * has to sleep.
 */
#include "src/kern/geraetename.h"

#include <gtest/gtest.h>

#include "plattform/rechnername.h"
#include "tests/kern/hilfe.h"

namespace vx {
namespace {

using Art = NamePruefung::Art;
const std::string A39(39, 'a');

// Repairing takes in any bytes and works in a fixed order: replace forbidden characters and broken
// UTF-8, trim, cut to 40 bytes, trim again. The limit counts bytes but does not split a character:
// 39 letters plus the two-byte é make 41 bytes, and cutting at 40 would leave half of it, so 39
// remain.
TEST(Geraetename, Saeubern) {
    // Some literals are split in two because a hex escape swallows every hex digit after it:
    // "\xae" directly followed by "cd" would be read as one escape.
    struct Fall {
        std::string ein, aus;
    } faelle[] = {
        {std::string(50, 'a'), std::string(40, 'a')},
        {A39 + "\xc3\xa9", A39},                        // the 40th byte is inside é
        {std::string(38, 'a') + "\xc3\xa9", std::string(38, 'a') + "\xc3\xa9"},
        {"ab\xe2\x80\xae" "cd", "ab?cd"},               // right-to-left override
        {"a\xe2\x80\x8e" "b\xe2\x81\xa6" "c", "a?b?c"},  // direction mark, isolate
        {"\x01\x02", "??"},
        {"\x7f\xc2\x85", "??"},                         // DEL and a C1 control
        {"  name \t", "name ?"},                      // the tab is replaced before trimming
        {"\xe3\x80\x80name\xc2\xa0", "name"},           // ideographic space, no-break space
        {A39 + " b", A39},                              // cut, then trimmed again
        {"kaputt\xff", "kaputt\xef\xbf\xbd"},
        {"", ""},
    };
    for (const auto& f : faelle) EXPECT_EQ(geraetename_saeubern(f.ein), f.aus) << f.ein;
}

// Judging trims first and keeps the rest as it is, so a lone tab between spaces counts as no name
// here, while repairing turns a trailing tab into "?". Blanks inside are not collapsed: 20 + 10 +
// 20 gives 50 bytes, too long. The name stays empty for every result other than Art::Name.
TEST(Geraetename, Pruefen) {
    struct Fall {
        std::string ein;
        Art art;
        std::string name;
    } faelle[] = {
        {"Wohnzimmer", Art::Name, "Wohnzimmer"},
        {"  Mein Ger\xc3\xa4t ", Art::Name, "Mein Ger\xc3\xa4t"},
        {std::string(40, 'x'), Art::Name, std::string(40, 'x')},
        {std::string(41, 'x'), Art::ZuLang, ""},
        {std::string(20, 'x') + std::string(10, ' ') + std::string(20, 'x'), Art::ZuLang, ""},
        {"", Art::Keiner, ""},
        {" \t ", Art::Keiner, ""},
        {"a\xe2\x80\xae" "b", Art::Ungueltig, ""},
        {"a\tb", Art::Ungueltig, ""},
        {"a\nb", Art::Ungueltig, ""},
        {std::string(50, 'x') + "\x01", Art::Ungueltig, ""},  // the forbidden character decides first
        {"\xff\xfe", Art::Ungueltig, ""},
    };
    for (const auto& f : faelle) {
        const auto p = geraetename_pruefen(f.ein);
        EXPECT_EQ(p.art, f.art) << f.ein;
        EXPECT_EQ(p.name, f.name) << f.ein;
    }
}

// The display limit counts characters, not bytes: 41 ä are 82 bytes and become 39 ä plus the
// ellipsis, 40 characters in all. Blanks left at the cut are dropped before the ellipsis, so 38 x
// and a gap give 38 x plus the ellipsis.
TEST(Geraetename, Anzeigetext) {
    const std::string ae = "\xc3\xa4", el = "\xe2\x80\xa6";
    std::string ae39, ae41;
    for (int i = 0; i < 39; ++i) ae39 += ae;
    ae41 = ae39 + ae + ae;
    struct Fall {
        std::string ein, aus;
    } faelle[] = {
        {"zwei\nZeilen", "zwei Zeilen"},
        {std::string(40, 'x'), std::string(40, 'x')},
        {std::string(41, 'x'), std::string(39, 'x') + el},
        {ae41, ae39 + el},
        {std::string(38, 'x') + "    yy", std::string(38, 'x') + el},
        {"  mitte  ", "mitte"},
        {"\x01steuer\x7f", "steuer"},
    };
    for (const auto& f : faelle) EXPECT_EQ(anzeigetext_saeubern(f.ein), f.aus) << f.ein;
}

TEST(Rechnername, QuellenInDerReihenfolge) {
    using O = std::optional<std::string>;
    struct Fall {
        Namensquellen q;
        std::string aus;
    } faelle[] = {
        {{"B\xc3\xbcro", "host", "C", "H"}, "B\xc3\xbcro"},
        {{"   ", "host", "C", "H"}, "host"},
        {{std::string(1024, 'x'), "host", O{}, O{}}, "host"},        // does not fit the name buffer
        {{std::string(1023, 'x'), "host", O{}, O{}}, std::string(40, 'x')},
        {{"kaputt\xff", "host", O{}, O{}}, "host"},
        {{O{}, " ", "C", "H"}, "C"},
        {{O{}, O{}, "", "H"}, "Computer"},                                // COMPUTERNAME counts even when blank
        {{O{}, O{}, O{}, "H"}, "H"},
        {{O{}, O{}, O{}, O{}}, "Computer"},
        {{"\x01\x02", "host", O{}, O{}}, "??"},
        {{O{}, "h\xff", O{}, O{}}, "h\xef\xbf\xbd"},
    };
    for (const auto& f : faelle) EXPECT_EQ(rechnername_waehlen(f.q), f.aus);
}

TEST(Rechnername, PufferGiltZehnSekunden) {
    Rechnernamenpuffer puffer;
    int abfragen = 0;
    // Each query returns a new number, so the name shows which query it came from.
    const auto quellen = [&] {
        ++abfragen;
        return Namensquellen{"name" + std::to_string(abfragen), {}, {}, {}};
    };
    // The start lies well above the clock's zero, so the step back by 30 seconds stays a positive
    // time.
    const auto t0 = Rechnernamenpuffer::Uhr::time_point(std::chrono::hours(100));
    using std::chrono::seconds;
    EXPECT_EQ(puffer.holen(t0, quellen), "name1");
    EXPECT_EQ(puffer.holen(t0 + seconds(9), quellen), "name1");
    EXPECT_EQ(puffer.holen(t0 - seconds(30), quellen), "name1");  // clock stepped back: still young
    EXPECT_EQ(puffer.holen(t0 + seconds(10), quellen), "name2");
    // At 11 seconds the entry from second 10 is one second old, so a third query can come only
    // from vergessen().
    puffer.vergessen();
    EXPECT_EQ(puffer.holen(t0 + seconds(11), quellen), "name3");
    EXPECT_EQ(abfragen, 3);
}

TEST(Geraetename, SetzenUndErmitteln) {
    geraetename_setzen("  Arbeitszimmer ");
    EXPECT_EQ(geraetename_lesen(), "Arbeitszimmer");
    EXPECT_EQ(geraetename_ermitteln(), "Arbeitszimmer");
    const std::string zu_lang(41, 'x');
    for (std::optional<std::string_view> leer : {std::optional<std::string_view>("   "),
                                                 std::optional<std::string_view>("a\xe2\x80\xae"),
                                                 std::optional<std::string_view>(zu_lang),
                                                 std::optional<std::string_view>()}) {
        // A valid name is set before each case, so that an empty result shows that the rejected
        // input cleared it and not that nothing was there.
        geraetename_setzen("vorher");
        geraetename_setzen(leer);
        EXPECT_EQ(geraetename_lesen(), std::nullopt);
        const std::string name = geraetename_ermitteln();
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name, rechnername_waehlen(namensquellen_lesen()));
    }
}

TEST(Rechnername, MaschinenInfo) {
    test::TempOrdner t;
    const auto datei = t.pfad() / "machine-info";
    struct Fall {
        std::optional<std::string> text;
        std::optional<std::string> name;
    } faelle[] = {
        {"PRETTY_HOSTNAME=\"Lennart's Laptop\"\n", "Lennart's Laptop"},
        {"# Kommentar\nCHASSIS=laptop\nPRETTY_HOSTNAME=Einfach\n", "Einfach"},
        {"PRETTY_HOSTNAME='a b'\r\n", "a b"},
        {"PRETTY_HOSTNAME=\"sagt \\\"hallo\\\"\"", "sagt \"hallo\""},
        {"CHASSIS=vm\n", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& f : faelle) {
        // The previous case's file has to go, or the last case, which stands for a missing file,
        // would read old text.
        std::filesystem::remove(datei);
        if (f.text) test::schreiben(datei, *f.text);
        EXPECT_EQ(plattform::schoener_rechnername(datei), f.name);
    }
    EXPECT_TRUE(plattform::hostname_lesen().has_value());
}

}  // namespace
}  // namespace vx
