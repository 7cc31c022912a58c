/*
 * Tests the program log: the lines kept in memory for each channel, the file under the home
 * folder, and the hand-out of lines to forwarding targets. For a file scenario the parent starts
 * this same executable again with its own HOME, the child plays the scenario and reports by exit
 * status, and the parent then compares the file's contents. The other tests run in the test
 * process itself and share its memory, so they empty it before they count.
 */
#include "src/kern/protokoll.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tests/kern/hilfe.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using test::datei_lesen;

// The log file opens once per process, so every file scenario runs in a
// fresh image of this test program: a static initialiser runs the scenario
// named in VX_PROTOKOLL_FALL and ends the process before any test runs.
int fall_laufen(std::string_view fall) {
    if (fall == "600") {
        // 88 lines more than the memory holds: they are dropped there, yet the file must still get
        // all 600.
        for (int i = 0; i < 600; ++i) protokoll_schreiben(0, "z" + std::to_string(i));
        // Odd channels stay out of the file, even ones go in, so the parent expects "kanal zwei"
        // but not "kanal eins".
        protokoll_schreiben(1, "kanal eins");
        protokoll_schreiben(2, "kanal zwei");
        protokolldatei_schreiben("nur datei");
        // The file-only line is not in memory; channel 0 holds the first 512.
        return protokoll_abholen().size() == 512 ? 0 : 1;
    }
    if (fall == "zweiter") {
        protokoll_schreiben(0, "zweiter Lauf");
        return 0;
    }
    if (fall == "ohne_heim") {
        // Copied before the variable is removed, since the pointer from getenv need not stay valid
        // after that.
        const std::string heim = std::getenv("HOME");
        ::unsetenv("HOME");
        protokoll_schreiben(0, "ohne heim");
        if (protokoll_abholen() != std::vector<std::string>{"ohne heim"}) return 1;
        // Each line tries again; the first that can open the file empties it.
        ::setenv("HOME", heim.c_str(), 1);
        protokoll_schreiben(0, "mit heim");
        return 0;
    }
    if (fall == "faeden") {
        std::vector<std::thread> faeden;
        for (int f = 0; f < 8; ++f) {
            faeden.emplace_back([f] {
                // One letter per thread and a fixed length: a torn or mixed line shows as a wrong
                // size or a second letter.
                for (int i = 0; i < 200; ++i) protokoll_schreiben(0, std::string(300, char('a' + f)));
            });
        }
        for (auto& f : faeden) f.join();
        return 0;
    }
    // An unknown scenario name must not pass for the success status 0.
    return 99;
}

[[maybe_unused]] const int kind = [] {
    const char* fall = std::getenv("VX_PROTOKOLL_FALL");
    // _exit skips static destructors and exit handlers, which must not run while static
    // initialisation is still under way.
    if (fall) ::_exit(fall_laufen(fall));
    return 0;
}();

int im_kind(const test::TempOrdner& heim, const std::string& fall) {
    const auto programm = std::filesystem::read_symlink("/proc/self/exe").string();
    return test::kind_laufen(programm, {}, {{"HOME", heim.pfad().string()}, {"VX_PROTOKOLL_FALL", fall}}).status;
}

std::string datei_von(const test::TempOrdner& t) {
    return datei_lesen(t.pfad() / ".local/share/Vexandrial/protokoll.txt");
}

// A full memory refuses new lines instead of pushing out old ones; fetching empties it and makes
// room again.
TEST(Protokoll, SpeicherBehaeltDieErsten512ZeilenBisZumAbholen) {
    protokoll_abholen();
    for (int i = 0; i < 600; ++i) protokoll_schreiben(0, "zeile " + std::to_string(i));
    auto zeilen = protokoll_abholen();
    ASSERT_EQ(zeilen.size(), PROTOKOLL_ZEILEN_JE_KANAL);
    EXPECT_EQ(zeilen.front(), "zeile 0");
    EXPECT_EQ(zeilen.back(), "zeile 511");
    EXPECT_TRUE(protokoll_abholen().empty());
    protokoll_schreiben(0, "danach");
    EXPECT_EQ(protokoll_abholen(), std::vector<std::string>{"danach"});
}

TEST(Protokoll, GeradeKanaeleInDieDateiUndJederLaufBeginntLeer) {
    test::TempOrdner t;
    EXPECT_EQ(im_kind(t, "600"), 0);
    std::ostringstream erwartet;
    for (int i = 0; i < 600; ++i) erwartet << "z" << i << "\n";
    erwartet << "kanal zwei\nnur datei\n";
    EXPECT_EQ(datei_von(t), erwartet.str());

    // The next run empties the file with its first line.
    EXPECT_EQ(im_kind(t, "zweiter"), 0);
    EXPECT_EQ(datei_von(t), "zweiter Lauf\n");
}

TEST(Protokoll, OhneDatenordnerNurImSpeicherBisEinerDa) {
    test::TempOrdner t;
    EXPECT_EQ(im_kind(t, "ohne_heim"), 0);
    // The line written without a home is not added later; it was in memory only.
    EXPECT_EQ(datei_von(t), "mit heim\n");
}

TEST(Protokoll, ZeilenVerschiedenerFaedenBleibenGanz) {
    test::TempOrdner t;
    EXPECT_EQ(im_kind(t, "faeden"), 0);
    std::istringstream datei(datei_von(t));
    std::string zeile;
    int anzahl = 0;
    while (std::getline(datei, zeile)) {
        ++anzahl;
        ASSERT_EQ(zeile.size(), 300u);
        ASSERT_EQ(zeile.find_first_not_of(zeile[0]), std::string::npos);
    }
    EXPECT_EQ(anzahl, 1600);
}

// A line goes once to each current target's channel, and once to channel 0 if no target is
// current. Only channel 0 is counted: {false, 0}, {true, 1} gives 0 because the line went to
// channel 1.
TEST(Protokoll, VerteilenNachAktuellenWeiterleitungszielen) {
    protokoll_abholen();
    struct Fall {
        std::vector<std::pair<bool, uint32_t>> ziele;  // current?, channel
        size_t auf_kanal_null;
    } faelle[] = {
        {{}, 1},
        {{{false, 1}, {false, 0}}, 1},
        {{{true, 1}}, 0},
        {{{true, 0}, {true, 0}}, 2},
        {{{true, 1}, {true, 0}}, 1},
        {{{false, 0}, {true, 1}}, 0},
    };
    for (const auto& f : faelle) {
        std::vector<Weiterleitungsziel> ziele;
        // The flag is captured by value because the target outlives this loop step.
        for (auto [aktuell, kanal] : f.ziele) ziele.push_back({[wert = aktuell] { return wert; }, kanal});
        weiterleitungsziele_setzen(ziele);
        protokoll_verteilen("ablage");
        EXPECT_EQ(protokoll_abholen().size(), f.auf_kanal_null);
    }
    // At most two targets are kept.
    weiterleitungsziele_setzen({{[] { return true; }, 0}, {[] { return true; }, 0}, {[] { return true; }, 0}});
    EXPECT_EQ(protokollziele_lesen().size(), 2u);
    // The targets stay set between calls, so they are cleared for later tests.
    weiterleitungsziele_setzen({});
}

}  // namespace
}  // namespace vx
