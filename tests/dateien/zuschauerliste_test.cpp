// The viewer's send list on real folders: what cannot or must not go is
// skipped with its reason, names that the host would take for one go once,
// the entry limit stops the list, and a folder swapped while it is listed
// stays as an entry without contents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/dateien/sendeliste.h"
#include "tests/dateien/paar.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> relative_pfade(const Dateiliste& l) {
    std::vector<std::string> p;
    for (const auto& e : l.eintraege) p.push_back(e.pfad);
    return p;
}

bool uebersprungen(const Dateiliste& l, const std::string& zeile) {
    return std::find(l.uebersprungen.begin(), l.uebersprungen.end(), zeile) != l.uebersprungen.end();
}

TEST(Zuschauerliste, UebergehtMitGrund) {
    test::TempOrdner o;
    const fs::path ordner = o.pfad() / "o";
    fs::create_directories(ordner);
    for (const char* name : {"A.TXT", "a.txt", "a:b", "a_b"}) test::datei_schreiben(ordner / name, name);
    ASSERT_EQ(::mkfifo((ordner / "rohr").c_str(), 0600), 0);
    fs::create_symlink(ordner / "a_b", ordner / "link");
    fs::create_symlink(ordner / "a_b", o.pfad() / "oben-link");
    fs::path tief = ordner;
    std::string rel = "o";
    std::vector<std::string> tiefe_pfade;
    for (int stufe = 2; stufe <= 33; ++stufe) {
        tief /= "t";
        rel += "/t";
        if (stufe <= 32) tiefe_pfade.push_back(rel);
    }
    fs::create_directories(tief);

    Dateiliste l;
    dateiliste_aus_pfaden(l, {ordner.string(), (o.pfad() / "oben-link").string(), (o.pfad() / "..").string()});
    EXPECT_FALSE(l.fehler);
    std::vector<std::string> erwartet = {"o", "o/A.TXT", "o/a:b"};
    erwartet.insert(erwartet.end(), tiefe_pfade.begin(), tiefe_pfade.end());
    EXPECT_EQ(relative_pfade(l), erwartet);
    const std::string o_ = ordner.string();
    for (const std::string& zeile : {
             "Dateien: uebersprungen (doppelter Name, nur der erste geht hinaus): " + o_ + "/a.txt",
             "Dateien: uebersprungen (doppelter Name, nur der erste geht hinaus): " + o_ + "/a_b",
             "Dateien: uebersprungen (keine gewoehnliche Datei): " + o_ + "/rohr",
             "Dateien: uebersprungen (symbolische Verknuepfung): " + o_ + "/link",
             "Dateien: uebersprungen (symbolische Verknuepfung): " + (o.pfad() / "oben-link").string(),
             "Dateien: uebersprungen (kein Dateiname): " + (o.pfad() / "..").string(),
             "Dateien: uebersprungen (Pfad zu lang oder zu tief): " + tief.string(),
         })
        EXPECT_TRUE(uebersprungen(l, zeile)) << zeile << "\n" << ::testing::PrintToString(l.uebersprungen);
    EXPECT_EQ(l.uebersprungen.size(), 7u) << ::testing::PrintToString(l.uebersprungen);
}

// 10,000 entries go; the 10,001st breaks the limit, and that folder's
// contents are not listed.
TEST(Zuschauerliste, ZehntausendUndEinEintrag) {
    test::TempOrdner o;
    fs::create_directories(o.pfad() / "gross");
    for (int i = 0; i < 9999; ++i) test::datei_schreiben(o.pfad() / "gross" / ("d" + std::to_string(i)), "");
    fs::create_directories(o.pfad() / "zwei");
    test::datei_schreiben(o.pfad() / "zwei" / "innen.txt", "x");
    test::datei_schreiben(o.pfad() / "drei.txt", "x");

    Dateiliste l;
    dateiliste_aus_pfaden(l, {(o.pfad() / "gross").string()});
    EXPECT_FALSE(l.fehler);
    EXPECT_EQ(l.eintraege.size(), 10000u);

    Dateiliste m;
    dateiliste_aus_pfaden(m, {(o.pfad() / "gross").string(), (o.pfad() / "zwei").string(), (o.pfad() / "drei.txt").string()});
    ASSERT_TRUE(m.fehler);
    EXPECT_EQ(*m.fehler, "mehr als 10000 Eintraege");
    EXPECT_EQ(m.eintraege.size(), 10001u);
    EXPECT_EQ(m.eintraege.back().pfad, "zwei");
}

// A folder swapped for another between its status and its listing keeps
// its own entry; its contents are not taken from the newcomer.
TEST(Zuschauerliste, ErsetzterOrdnerBleibtLeer) {
    test::TempOrdner o;
    const fs::path ordner = o.pfad() / "o";
    fs::create_directories(ordner);
    test::datei_schreiben(ordner / "alt.txt", "alt");
    struct stat vorher {};
    ASSERT_EQ(::lstat(ordner.c_str(), &vorher), 0);
    fs::rename(ordner, o.pfad() / "weg");
    fs::create_directories(ordner);
    test::datei_schreiben(ordner / "neu.txt", "neu");

    Dateiliste l;
    dateiliste_bauen(l, ordner.string(), "o", 1, Pfadstatus(vorher), std::nullopt);
    EXPECT_EQ(relative_pfade(l), std::vector<std::string>{"o"});
    EXPECT_TRUE(uebersprungen(l, "Dateien: uebersprungen (Ordner wurde beim Auflisten ersetzt): " + ordner.string()))
        << ::testing::PrintToString(l.uebersprungen);
}

}  // namespace
}  // namespace vx
