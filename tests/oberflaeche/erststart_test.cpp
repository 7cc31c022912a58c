// The first-start wizard: its clicks on both pages, scrolling the terms,
// the heading rule and the terms version.
#include <gtest/gtest.h>

#include "src/kern/erststart.h"
#include "tests/werkzeug/szenen.h"

namespace vx {
namespace {

// Drives the first-start wizard through whole scenes: a test builds a scene, sets the pointer and
// click or changes the Erststartstand, draws a frame, and reads back the action or the state. The
// click has to be set before drawing, because the drawn frame is what yields the action; a frame
// without one counts as Keine. State such as the scroll offset and the wrapped lines lives on in
// the scene between frames, which the scrolling and language tests rely on. The heading rule and
// the terms version are called directly, without a scene.
ErststartAktion klicken(test::Szene& s, int32_t x, int32_t y, uint64_t b = 900, uint64_t h = 700) {
    s.app.oberflaeche.zeiger_x = x;
    s.app.oberflaeche.zeiger_y = y;
    s.app.oberflaeche.klick = 1;
    const auto bild = test::szene_zeichnen(s, b, h);
    EXPECT_EQ(s.app.seite, Seite::Erststart);
    return bild.aktionen.erststart.value_or(ErststartAktion::Keine);
}

TEST(Erststart, KlickTabelle) {
    // 900 x 700: content 760 wide from x 70; the intro takes one line, so
    // b = 157, the panel is 423 high and ends at e = 584.
    struct Fall {
        const char* szene;
        int32_t x, y;
        ErststartAktion aktion;
    } faelle[] = {
        {"erststart", 100, 584 + 60, ErststartAktion::Annehmen},
        {"erststart", 800, 584 + 60, ErststartAktion::Ablehnen},
        {"erststart", 780, 584 + 15, ErststartAktion::Sprachwechsel},
        {"erststart", 450, 300, ErststartAktion::Keine},
        // The question takes one line: b = 144 + 21.
        {"erststartwahl", 450, 165 + 4 + 6 + 20, ErststartAktion::NurClient},
        {"erststartwahl", 450, 165 + 4 + 112 + 20, ErststartAktion::VolleNutzung},
        {"erststartwahl", 450, 600, ErststartAktion::Keine},
    };
    for (const auto& f : faelle) {
        // A new scene for each case, so no click or state carries over from the one before.
        auto s = test::szene_bauen(f.szene, sprache_englisch());
        s->app.seite = Seite::Start;  // the wizard wins whatever the page says
        EXPECT_EQ(klicken(*s, f.x, f.y), f.aktion) << f.szene << " " << f.x << "," << f.y;
    }
}

TEST(Erststart, ZeilenUndBlaettern) {
    auto s = test::szene_bauen("erststart", sprache_englisch());
    test::szene_zeichnen(*s, 1000, 700);
    Erststartstand& st = *s->app.erststart_stand;
    EXPECT_EQ(st.sichtbar, 20u);
    // The content stays 760 wide although the window is now 1000, so the lines wrap at 760 - 54 =
    // 706.
    EXPECT_EQ(st.zeilen_breite, 760 - 54);
    // Must stop here on failure: the differences below need hidden lines, and the step of -3 needs
    // at least three.
    ASSERT_GT(st.gesamt, st.sichtbar) << "the terms are longer than the panel";
    // The offset stops where the last line reaches the panel's end: 50 lines with 20 visible would
    // allow 30, so 1000 gives 30, then -3 gives 27.
    bedingungen_blaettern(st, 1000);
    EXPECT_EQ(st.versatz, int64_t(st.gesamt - st.sichtbar));
    bedingungen_blaettern(st, -3);
    EXPECT_EQ(st.versatz, int64_t(st.gesamt - st.sichtbar) - 3);
    bedingungen_blaettern(st, -1000);
    EXPECT_EQ(st.versatz, 0);
    // A stale offset is clamped by the next frame.
    st.versatz = 100000;
    test::szene_zeichnen(*s, 1000, 700);
    EXPECT_EQ(st.versatz, int64_t(st.gesamt - st.sichtbar));
}

TEST(Erststart, SprachwechselBautZeilenNeu) {
    auto s = test::szene_bauen("erststart", sprache_englisch());
    test::szene_zeichnen(*s, 900, 700);
    const std::string erste_en = s->app.erststart_stand->zeilen->front().text;
    // The window size stays the same, so the language alone has to make the next frame rebuild the
    // lines.
    s->app.erststart_stand->deutsch = true;
    test::szene_zeichnen(*s, 900, 700);
    EXPECT_NE(s->app.erststart_stand->zeilen->front().text, erste_en);
    EXPECT_TRUE(s->app.erststart_stand->zeilen_deutsch);
    EXPECT_TRUE(s->app.erststart_stand->zeilen->front().ueberschrift);
}

TEST(Erststart, NiedrigesFensterZeigtVierZeilen) {
    auto s = test::szene_bauen("erststart", sprache_englisch());
    // With the margins of the 700 high window the panel would shrink from 423 to 43, room for
    // about two lines, so four is a floor.
    test::szene_zeichnen(*s, 900, 320);
    EXPECT_EQ(s->app.erststart_stand->sichtbar, 4u);
}

TEST(Erststart, Ueberschriften) {
    // A heading is one or two digits, a dot and a space; nothing needs to follow, so "9. " passes
    // while "1.Network" lacks the space.
    const std::pair<const char*, bool> faelle[] = {{"1. Network", true},   {"12. Changes", true}, {"123. x", false},
                                                   {"2024 was", false},    {"1.Network", false},  {"Text", false},
                                                   {"", false},            {"9. ", true}};
    for (const auto& [zeile, kopf] : faelle) EXPECT_EQ(ist_ueberschrift(zeile, false), kopf) << zeile;
    EXPECT_TRUE(ist_ueberschrift("Terms of use", true));
}

TEST(Erststart, Bedingungsfassung) {
    const std::string a = bedingungen_fassung_berechnen("Zeile\neins\n", "line\none\n");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A carriage return before a line feed does not count, so a text saved with Windows line
    // endings keeps its version.
    EXPECT_EQ(bedingungen_fassung_berechnen("Zeile\r\neins\r\n", "line\r\none\n"), a);
    EXPECT_NE(bedingungen_fassung_berechnen("Zeile\neins.\n", "line\none\n"), a);
    // Both calls hold the same bytes once the two texts are joined; only the separator between
    // them tells the results apart.
    EXPECT_NE(bedingungen_fassung_berechnen("Zeile\neins\nline\none\n", ""), a) << "the zero byte separates";
    // The German text goes in first; swapping the two would give another version.
    EXPECT_EQ(bedingungen_fassung(),
              bedingungen_fassung_berechnen(bedingungen_dokument(true), bedingungen_dokument(false)));
    EXPECT_NE(bedingungen_dokument(true), bedingungen_dokument(false));
    EXPECT_TRUE(bedingungen_dokument(true).starts_with("Nutzungsbedingungen"));
    EXPECT_TRUE(bedingungen_dokument(false).starts_with("Terms of use"));
}

}  // namespace
}  // namespace vx
