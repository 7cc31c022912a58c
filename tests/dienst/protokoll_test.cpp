/*
 * Checks the host log file, the throttle for repeated messages and the conversion of C strings to
 * UTF-8. The log tests each work in a temporary folder of their own and follow one order: set the
 * paths, open, write, then read the file back. The throttle tests pass the time in as plain
 * seconds, so ten-second windows are tested without waiting.
 */
#include "host/basis/protokoll.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace fs = std::filesystem;
using namespace vx::host;

namespace {

using vx::test::datei_lesen;

// Writes whole lines of 1024 bytes and so rounds up: 2049 bytes become three lines, 3072 bytes.
// The stream closes on return, so the file size can be checked at once.
void fuellen(const fs::path& p, size_t bytes) {
    std::ofstream f(p, std::ios::binary);
    std::string zeile(1023, 'a');
    zeile += '\n';
    for (size_t n = 0; n < bytes; n += zeile.size()) f << zeile;
}

}  // namespace

TEST(Hostprotokoll, DrehtBeiAchtMiBUndBehaeltAlteDatei) {
    vx::test::TempOrdner ordner;
    fs::path log = ordner.pfad() / "host-protokoll.txt";
    fs::path alt = ordner.pfad() / "host-protokoll.alt.txt";
    // Filled up to the limit itself: reaching it is enough for opening to move the file away.
    fuellen(log, Hostprotokoll::GRENZE);
    ASSERT_GE(fs::file_size(log), static_cast<uintmax_t>(Hostprotokoll::GRENZE));
    auto groesse_vorher = fs::file_size(log);

    Hostprotokoll p;
    p.pfade_setzen(log.string(), alt.string());
    p.oeffnen();
    p.schreiben("erste Zeile nach dem Drehen");
    p.schreiben("zweite");

    // The equal size shows that the old file was moved whole; the new one starts with a note
    // saying where it went.
    EXPECT_EQ(fs::file_size(alt), groesse_vorher);
    EXPECT_EQ(datei_lesen(log), "Protokoll war ueber 8192 KB - die Zeilen davor stehen in " + alt.string() +
                              "\nerste Zeile nach dem Drehen\nzweite\n");
}

TEST(Hostprotokoll, UnterDerGrenzeWirdAngehaengt) {
    vx::test::TempOrdner ordner;
    fs::path log = ordner.pfad() / "h.txt";
    // Two lines short of the limit, so opening must leave the file in place.
    fuellen(log, Hostprotokoll::GRENZE - 2048);
    Hostprotokoll p;
    p.pfade_setzen(log.string(), (ordner.pfad() / "h.alt.txt").string());
    p.oeffnen();
    p.schreiben("angehaengt");
    EXPECT_FALSE(fs::exists(ordner.pfad() / "h.alt.txt"));
    std::string inhalt = datei_lesen(log);
    // 11 is the ten letters of the word plus the line feed.
    EXPECT_EQ(inhalt.substr(inhalt.size() - 11), "angehaengt\n");
}

// When the old log cannot be moved aside it is emptied instead, so that it still does not grow
// past the limit, and the first line records the loss.
TEST(Hostprotokoll, GescheitertesUmbenennenLeertDieDateiUndSagtEs) {
    vx::test::TempOrdner ordner;
    fs::path log = ordner.pfad() / "h.txt";
    fs::path alt = ordner.pfad() / "h.alt";
    fs::create_directory(alt);
    std::ofstream(alt / "belegt") << "x";  // a non-empty folder cannot be replaced by rename
    fuellen(log, Hostprotokoll::GRENZE);
    Hostprotokoll p;
    p.pfade_setzen(log.string(), alt.string());
    p.oeffnen();
    p.schreiben("danach");
    std::string inhalt = datei_lesen(log);
    // The bracket holds the reason for the failure, whose wording is not fixed here; the checks
    // match the text on both sides of it.
    EXPECT_EQ(inhalt.rfind("Protokoll war ueber 8192 KB und liess sich nicht nach " + alt.string() + " umbenennen (", 0),
              0u)
        << inhalt;
    EXPECT_NE(inhalt.find(") - die Zeilen davor sind verworfen\ndanach\n"), std::string::npos);
    EXPECT_LT(inhalt.size(), 1024u);
}

TEST(Hostprotokoll, OhneOeffnenNurStandardausgabeUndPfadeNachDemOeffnenFest) {
    vx::test::TempOrdner ordner;
    fs::path log = ordner.pfad() / "h.txt";
    Hostprotokoll p;
    p.pfade_setzen(log.string(), log.string() + ".alt");
    // This line must not turn up in the file later either: lines written before opening are not
    // kept for it.
    p.schreiben("vor dem Oeffnen");
    EXPECT_FALSE(fs::exists(log));
    p.oeffnen();
    // Ignored, because opening fixed the paths; the next line still goes to the first file.
    p.pfade_setzen((ordner.pfad() / "anders.txt").string(), "x");
    p.schreiben("nach dem Oeffnen");
    EXPECT_EQ(datei_lesen(log), "nach dem Oeffnen\n");
    EXPECT_EQ(p.pfad(), log.string());
    EXPECT_FALSE(fs::exists(ordner.pfad() / "anders.txt"));
}

// Opening must fail on a link, or log lines would end up in whatever file it points to. Writing
// afterwards is allowed and leaves the target as it was.
TEST(Hostprotokoll, FolgtKeinemSymlink) {
    vx::test::TempOrdner ordner;
    fs::path ziel = ordner.pfad() / "ziel";
    std::ofstream(ziel) << "unberuehrt";
    fs::path log = ordner.pfad() / "h.txt";
    fs::create_symlink(ziel, log);
    Hostprotokoll p;
    p.pfade_setzen(log.string(), log.string() + ".alt");
    p.oeffnen();
    EXPECT_FALSE(p.offen());
    p.schreiben("nichts");
    EXPECT_EQ(datei_lesen(ziel), "unberuehrt");
}

// One throttle record, driven with explicit times.
struct Schritt {
    const char* adresse;
    // Seconds; only the distance between steps matters.
    int64_t t;
    long erwartet;  // -1 held back, else the count the line mentions
};

// The line at 100 opens a window for its address. Those at 101, 103, 105 and 109 are held back, so
// the one at 110 passes and reports 4. The one held at 111 is reported at 120, and by 131 nothing
// is left to report. The second address has its own window and passes at 111.
TEST(Drossel, EineZeileProAdresseUndZehnSekunden) {
    const std::vector<Schritt> schritte = {
        {"10.0.0.1", 100, 0}, {"10.0.0.1", 101, -1}, {"10.0.0.1", 103, -1}, {"10.0.0.1", 105, -1},
        {"10.0.0.1", 109, -1}, {"10.0.0.1", 110, 4},  {"10.0.0.1", 111, -1}, {"10.0.0.2", 111, 0},
        {"10.0.0.1", 120, 1},  {"10.0.0.1", 131, 0},
    };
    Drossel d("Art");
    for (size_t i = 0; i < schritte.size(); ++i)
        EXPECT_EQ(d.zulassen(schritte[i].adresse, schritte[i].t), schritte[i].erwartet) << "Schritt " << i;
}

TEST(Drossel, ZusammenfassungMeldetZurueckgehalteneUndSetztZurueck) {
    Drossel d("Bildkanal: Handschlag gescheitert");
    std::vector<std::string> zeilen;
    auto sammeln = [&](const std::string& z) { zeilen.push_back(z); };
    d.zulassen("10.0.0.1", 0);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(d.zulassen("10.0.0.1", i), -1);
    d.zusammenfassen(5, sammeln);  // not yet 10 s since the last line
    EXPECT_TRUE(zeilen.empty());
    d.zusammenfassen(10, sammeln);
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_EQ(zeilen[0], "Bildkanal: Handschlag gescheitert: 4 weitere von 10.0.0.1 seit der letzten Meldung");
    // The summary restarted the window: the next line is held back, later
    // it comes without a count.
    EXPECT_EQ(d.zulassen("10.0.0.1", 12), -1);
    // Ten seconds after the summary the line passes and reports 1, the one held back at 12.
    EXPECT_EQ(d.zulassen("10.0.0.1", 20), 1);
}

// Four addresses fill the slots. Further ones are held back from their first message on and
// counted together, with only the latest address kept for the summary.
TEST(Drossel, FuenfteAdresseLaeuftUeberUndWirdSpaeterGemeldet) {
    Drossel d("Zugang noetig");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(d.zulassen("10.0.0." + std::to_string(i), 0), 0);
    EXPECT_EQ(d.zulassen("10.0.0.5", 1), -1);
    EXPECT_EQ(d.zulassen("10.0.0.6", 2), -1);
    std::vector<std::string> zeilen;
    // The first overflow summary comes at once, at 3; the next is then due no earlier than 13.
    d.zusammenfassen(3, [&](const std::string& z) { zeilen.push_back(z); });
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_EQ(zeilen[0], "Zugang noetig: 2 weitere von anderen Adressen seit der letzten Meldung, zuletzt von 10.0.0.6");
    zeilen.clear();
    EXPECT_EQ(d.zulassen("10.0.0.7", 4), -1);
    d.zusammenfassen(8, [&](const std::string& z) { zeilen.push_back(z); });  // overflow summary at most every 10 s
    EXPECT_TRUE(zeilen.empty());
    // After 10 s a quiet slot is free again for a new address.
    EXPECT_EQ(d.zulassen("10.0.0.8", 10), 0);
}

// Messages without an address share one slot, and their summary names no sender. The line at 0
// passes, those at 3 and 9 are held back, and the summary at 10 reports 2.
TEST(Drossel, OhneAdresseEinPlatz) {
    Drossel d("Ton verworfen: Leitung langsamer als der Ton");
    EXPECT_EQ(d.zulassen("", 0), 0);
    EXPECT_EQ(d.zulassen("", 3), -1);
    EXPECT_EQ(d.zulassen("", 9), -1);
    std::vector<std::string> zeilen;
    d.zusammenfassen(10, [&](const std::string& z) { zeilen.push_back(z); });
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_EQ(zeilen[0], "Ton verworfen: Leitung langsamer als der Ton: 2 weitere seit der letzten Meldung");
}

// Null gives an empty text, valid UTF-8 passes unchanged, and anything else is read byte by byte
// as Mac Roman.
TEST(Protokolltext, Utf8BleibtSonstMacRoman) {
    EXPECT_EQ(c_text_lesen(nullptr), "");
    // The literal is split before the "e" because that is a hexadecimal digit too and would be
    // taken into the escape.
    EXPECT_EQ(c_text_lesen("Gr\xc3\xbc\xc3\x9f" "e"), "Gr\xc3\xbc\xc3\x9f" "e");
    // 0x8A is a-umlaut, 0xA7 sharp s, 0xDB the euro sign in Mac Roman.
    EXPECT_EQ(c_text_lesen("\x8a\xa7\xdb"), "\xc3\xa4\xc3\x9f\xe2\x82\xac");
    // An overlong form is not UTF-8.
    EXPECT_EQ(c_text_lesen("\xc0\x80"), "\xc2\xbf\xc3\x84");
}
