// The host list: one entry per device ID, the best sighting chosen, the
// display order and the mark of the current host.
#include <gtest/gtest.h>

#include "src/oberflaeche/hostliste.h"

namespace vx {
namespace {

// Feeds hand-made sightings and remembered hosts to hostliste_bauen and compares the entries that
// come out, then checks hostliste_markieren on rows written out directly, and the text form of
// device IDs. The sightings come from geraet with an address from v4 or v6, and their times count
// back from this fixed point, so no result depends on the real clock. Since the list comes back
// sorted, the tests can address entries by index.
const Zeitpunkt T0 = Zeitpunkt{} + std::chrono::hours(10);

Netzadresse v4(uint8_t d, uint16_t port = 9001) {
    Netzadresse a;
    a.ip = {192, 168, 1, d};
    a.port = port;
    return a;
}

Netzadresse v6(uint8_t d) {
    Netzadresse a;
    a.v6 = true;
    a.ip = {0xfe, 0x80};
    // Set after the assignment above, which replaces the whole address; v6(0xab) thus reads
    // [fe80::ab]:9001.
    a.ip[15] = d;
    a.port = 9001;
    return a;
}

GefundenesGeraet geraet(std::string name, Netzadresse a, std::optional<uint32_t> id, int sekunden_sichtbar = 10) {
    GefundenesGeraet g;
    g.name = std::move(name);
    g.adresse = a;
    g.geraete_id = id;
    // More seconds mean an earlier start: a device given 100 has been visible longer than one
    // given 10.
    g.seit = T0 - std::chrono::seconds(sekunden_sichtbar);
    return g;
}

TEST(Hostliste, EinEintragJeGeraeteId) {
    struct Fall {
        const char* was;
        std::vector<GefundenesGeraet> geraete;
        std::vector<HostEintrag> bekannte;
        std::string gewinner;
    } faelle[] = {
        {"remembered address wins", {geraet("a", v4(5), 7, 100), geraet("a", v4(9), 7, 10)},
         {{"192.168.1.9:9001", "a", {}, 7}}, "192.168.1.9:9001"},
        {"remembered address ignores ASCII case", {geraet("a", v6(5), 7, 100), geraet("a", v6(0xab), 7, 10)},
         {{"[FE80::AB]:9001", "a", {}, 7}}, "[fe80::ab]:9001"},
        {"visible longest wins", {geraet("a", v4(5), 7, 10), geraet("a", v4(9), 7, 100)}, {}, "192.168.1.9:9001"},
        {"smaller address wins", {geraet("a", v4(9), 7), geraet("a", v4(5), 7)}, {}, "192.168.1.5:9001"},
        {"IPv4 beats IPv6", {geraet("a", v6(1), 7), geraet("a", v4(200), 7)}, {}, "192.168.1.200:9001"},
        {"equal keys keep the first", {geraet("x", v4(5), 7), geraet("y", v4(5), 7)}, {}, "192.168.1.5:9001"},
    };
    for (const Fall& f : faelle) {
        const auto liste = hostliste_bauen(f.geraete, f.bekannte);
        // Stops the test on an empty list, since the next line reads the first entry.
        ASSERT_EQ(liste.size(), 1u) << f.was;
        EXPECT_EQ(liste[0].adresse, f.gewinner) << f.was;
    }
    const auto zwei = hostliste_bauen({geraet("gleich", v4(5), std::nullopt), geraet("gleich", v4(5), std::nullopt)}, {});
    EXPECT_EQ(zwei.size(), 2u) << "devices without an ID are never merged";
}

TEST(Hostliste, Reihenfolge) {
    // Zulu comes first because it is remembered, matched by ID 9 as the address "x" fits no
    // device. The rest go by name regardless of case, so alpha precedes Beta; for equal names the
    // entry without an ID leads, although its address is the larger one here.
    const auto liste = hostliste_bauen(
        {geraet("beta", v4(1), 3), geraet("Beta", v4(2), 2), geraet("alpha", v4(3), 1), geraet("Zulu", v4(4), 9),
         geraet("alpha", v4(5), std::nullopt), geraet("Éclair", v4(6), 4), geraet("émile", v4(7), 5)},
        {{"x", "Zulu", {}, 9}});
    std::vector<std::string> namen;
    for (const auto& e : liste) namen.push_back(e.name + (e.id ? "#" + std::to_string(*e.id) : ""));
    EXPECT_EQ(namen, (std::vector<std::string>{"Zulu#9", "alpha", "alpha#1", "Beta#2", "beta#3", "Éclair#4",
                                               "émile#5"}));
    EXPECT_EQ(liste[0].bekannt, 1);
}

TEST(Hostliste, NamenUndBekannt) {
    // A name that is empty or only white space, the wide space U+3000 included, is replaced by the
    // address.
    const auto liste = hostliste_bauen({geraet("  \u3000", v4(1), std::nullopt), geraet("", v4(2), 5),
                                        geraet("Büro", v4(3), std::nullopt)},
                                       {{" 192.168.1.3:9001", "", {}, 0}, {"192.168.1.1:9001", "", {}, 0}});
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[0].name, "192.168.1.1:9001");
    EXPECT_EQ(liste[0].bekannt, 1) << "without an ID the address counts";
    EXPECT_EQ(liste[1].name, "192.168.1.2:9001");
    EXPECT_EQ(liste[2].name, "Büro");
    EXPECT_EQ(liste[2].bekannt, 0) << "a remembered address with white space is not the same text";
}

TEST(Hostliste, Markieren) {
    std::vector<HostlistenEintrag> zeilen{{"a", "192.168.1.1:9001", 11, 0}, {"b", "192.168.1.2:9001", std::nullopt, 0},
                                          {"c", "192.168.1.3:7000", 33, 0}};
    const auto marken = [&](std::string_view ziel, bool hat_id, uint32_t id) {
        std::string m;
        for (const auto& [e, aktuell] : hostliste_markieren(zeilen, ziel, hat_id, id)) m += aktuell ? '1' : '0';
        return m;
    };
    // White space around the target is ignored and a missing port means 9001; the entry on port
    // 7000 therefore needs its port written out.
    EXPECT_EQ(marken(" 192.168.1.2 ", false, 0), "010");
    EXPECT_EQ(marken("192.168.1.3:7000", false, 0), "001");
    // The address fits the first entry, but its ID 11 differs from 33, so only the third is
    // marked.
    EXPECT_EQ(marken("192.168.1.1", true, 33), "001") << "by ID whenever the entry has one";
    // The second entry has no ID and matches by address, the third matches by ID, so two marks can
    // appear at once.
    EXPECT_EQ(marken("192.168.1.2", true, 33), "011");
    EXPECT_EQ(marken("", false, 0), "000");
}

TEST(Hostliste, GeraeteIdText) {
    EXPECT_EQ(geraete_id_text(5), "000 000 005");
    EXPECT_EQ(geraete_id_text(12345678), "012 345 678");
    // Only the last nine digits are kept, so the leading 4 drops out and the text cannot be turned
    // back into the ID.
    EXPECT_EQ(geraete_id_text(4294967295u), "294 967 295");
    EXPECT_EQ(geraete_id_text(7654321, "\u00A0"), "007\u00A0654\u00A0321");
}

}  // namespace
}  // namespace vx
