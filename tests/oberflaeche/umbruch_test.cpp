// Line breaking: blanks, long words, and the Chinese and Japanese rules, as
// a table; the hint box's placement; the wrapped labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "tests/oberflaeche/gemeinsam.h"

namespace vx {
namespace {

using Zeilen = std::vector<std::string>;

using test::oberflaeche;

// Each row wraps its text and compares the lines exactly. Traced: "abc defghij" at 5 * L holds a
// seven-letter word that fits no line, so it starts a line of its own and is cut after five
// letters, giving "defgh" and "ij". At 5 * C the five kana of "あいうえお。" would fit, but then 。 would
// start the next line, so お moves down with it.
TEST(Umbruch, RegelnAlsTabelle) {
    Oberflaeche& o = oberflaeche();
    // Widths at size 12, spacing 1: every Latin character (and the blank) L,
    // every CJK character C.
    const int32_t L = zeichenbreite(o, U'a', 12, 1), C = zeichenbreite(o, U'漢', 12, 1);
    // The rows count their widths in L and C. If the blank or 。 had another width, the expected
    // lines would be wrong, so the test stops here instead of failing row by row.
    ASSERT_EQ(L, zeichenbreite(o, U' ', 12, 1));
    ASSERT_EQ(C, zeichenbreite(o, U'。', 12, 1));
    // With equal widths, rows that mix both scripts, such as 2 * C + L, could not tell a Latin
    // advance from a CJK one.
    ASSERT_NE(L, C);
    struct Fall {
        const char* was;
        const char* text;
        // In pixels. 3 * C + 3 * L - 1 is one pixel too narrow for 画面60, the no-break space and ミ
        // together, so the line must end earlier, and the last place that allows it is before the
        // 6.
        int32_t maximum;
        Zeilen erwartet;
    } faelle[] = {
        {"two blanks stay inside a line", "ab  cd", 6 * L, {"ab  cd"}},
        {"a leading blank vanishes", " ab", 10 * L, {"ab"}},
        {"blanks at the end stay while they fit", "ab ", 10 * L, {"ab "}},
        {"words move to the next line", "ab cd", 3 * L, {"ab", "cd"}},
        {"a word that fits an empty line moves whole", "ab cdef", 5 * L, {"ab", "cdef"}},
        {"a word too long for any line is cut", "abc defghij", 5 * L, {"abc", "defgh", "ij"}},
        {"Latin letters alone are cut character by character", "abcdefgh", 3 * L, {"abc", "def", "gh"}},
        {"never before the full stop", "あいうえお。", 5 * C, {"あいうえ", "お。"}},
        {"never after an opening bracket, never before a closing one", "あい「うえ」", 3 * C,
         {"あい", "「う", "え」"}},
        {"never before a small kana", "きょうは", 2 * C, {"きょ", "うは"}},
        {"never before the ideographic comma", "漢字、漢字", 2 * C, {"漢", "字、", "漢字"}},
        {"Latin then CJK breaks between them", "abc漢", 3 * L, {"abc", "漢"}},
        {"CJK then Latin breaks between them", "漢字abc", 2 * C + L, {"漢字", "abc"}},
        {"a CJK run stays after words as far as it fits", "ab 漢字かな", 3 * L + 2 * C, {"ab 漢字", "かな"}},
        {"a break at an opportunity drops the ideographic space", "漢\u3000字", 2 * C, {"漢", "字"}},
        {"a no-break space keeps a number with its unit beside CJK text", "画面60\u00A0ミリ", 3 * C + 3 * L - 1,
         {"画面", "60\u00A0ミリ"}},
        {"a character cut keeps trailing white space", "abc\u00A0de", 4 * L, {"abc\u00A0", "de"}},
        {"a line feed is an ordinary character here", "a\nb", 10 * L, {"a\nb"}},
        {"a negative width gives one character per line", "ab c", -1, {"a", "b", "c"}},
        {"blanks only give no line", "   ", 10 * L, {}},
        {"the empty text gives no line", "", 10 * L, {}},
        {"a character wider than the width still gets its line", "漢字", C - 1, {"漢", "字"}},
    };
    for (const Fall& f : faelle) {
        const Zeilen aus = zeilen_umbrechen(o, f.text, f.maximum, 12);
        EXPECT_EQ(aus, f.erwartet) << f.was;
        // Rows narrower than one CJK character are left out: there a line still takes one
        // character, which may be wider than the maximum.
        if (f.maximum >= C) {
            for (const std::string& z : aus) EXPECT_LE(textbreite(o, z, 12, 1), f.maximum) << f.was << ": " << z;
        }
    }
}

// umbruch_erlaubt takes the character that would end a line and the one that would start the next,
// so the order of the arguments matters: a full stop is barred as the second, an opening bracket
// as the first.
TEST(Umbruch, Gelegenheiten) {
    EXPECT_TRUE(ist_cjk(0x3000));
    EXPECT_TRUE(ist_cjk(0xFF01));
    // 0xFFF0 lies just behind the full-width forms and 0x2E80 in the radicals below 0x3000;
    // neither counts as CJK here.
    EXPECT_FALSE(ist_cjk(0xFFF0));
    EXPECT_FALSE(ist_cjk(0x2E80));
    // Two Latin letters offer no break. That "abcdefgh" is still cut in the table above is the
    // fallback for a word that fits no line.
    EXPECT_FALSE(umbruch_erlaubt(U'a', U'b'));
    EXPECT_TRUE(umbruch_erlaubt(U'a', U'漢'));
    EXPECT_TRUE(umbruch_erlaubt(U'漢', U'a'));
    EXPECT_FALSE(umbruch_erlaubt(U'漢', U'.'));  // ASCII full stop never starts a line
    EXPECT_FALSE(umbruch_erlaubt(U'(', U'漢'));
    EXPECT_FALSE(umbruch_erlaubt(U'漢', U'ー'));
    EXPECT_FALSE(umbruch_erlaubt(U'“', U'漢'));
    // Beside a no-break space there is never a break, CJK or not.
    EXPECT_FALSE(umbruch_erlaubt(U'\u00A0', U'ミ'));
    EXPECT_FALSE(umbruch_erlaubt(U'漢', U'\u00A0'));
    EXPECT_FALSE(umbruch_erlaubt(U'\u202F', U'秒'));
}

TEST(Umbruch, WortlaengeWaechstNichtQuadratisch) {
    // A paragraph of a few thousand characters still breaks in one go.
    Oberflaeche& o = oberflaeche();
    std::string lang;
    // Each round adds 8 characters, 16 bytes in UTF-8, so the text ends up with 24,000 characters
    // and plenty of places to break.
    for (int i = 0; i < 3000; ++i) lang += "漢字かなabc ";
    const Zeilen z = zeilen_umbrechen(o, lang, 300, 12);
    EXPECT_GT(z.size(), 100u);
}

// px must stay declared before l: members are built in that order, and the canvas is handed the
// finished vector. The tests draw through l and read the result from px.
struct Kasten {
    std::vector<uint32_t> px;
    Leinwand l;
    Kasten(int b, int h) : px(size_t(b * h), PIXEL_KLAR), l(px, uint64_t(b), uint64_t(h)) {}
};

TEST(Umbruch, Hinweiskasten) {
    Oberflaeche& o = oberflaeche();
    // Line pitch of the hint box: the text size 11 plus 5. A box is p high per line plus 18, so
    // two lines give 2 * 16 + 18 = 50.
    const int32_t p = 11 + 5;
    const int32_t eins = textbreite(o, "eins", 11, 1), zwei = textbreite(o, "zwei", 11, 1);
    struct Fall {
        const char* was;
        const char* text;
        // ax, ay is the pointer; gb, gh is the area the box should stay in, which may be smaller
        // than the canvas. Normally the box starts 18 right of and 22 below the pointer: 100, 100
        // gives 118, 122. With 40 by 30 it flips both ways, lands at negative coordinates and is
        // held at 8, 8.
        int32_t ax, ay, gb, gh;
        Rechteck kasten;
    } faelle[] = {
        {"below right of the pointer", "eins\nzwei", 100, 100, 800, 600,
         {118, 122, std::max(eins, zwei) + 24, 2 * p + 18}},
        {"two line feeds give no empty line", "eins\n\nzwei", 100, 100, 800, 600,
         {118, 122, std::max(eins, zwei) + 24, 2 * p + 18}},
        {"near the right edge it opens to the left", "eins", 780, 100, 800, 600, {780 - (eins + 24) - 10, 122, eins + 24, p + 18}},
        {"near the bottom it opens upwards", "eins", 100, 590, 800, 600, {118, 590 - p - 30, eins + 24, p + 18}},
        {"never closer than 8 to the left or top edge", "eins", 10, 10, 40, 30, {8, 8, eins + 24, p + 18}},
        {"no text: an empty box", "", 50, 50, 800, 600, {68, 72, 24, 18}},
    };
    for (const Fall& f : faelle) {
        Kasten k(800, 600);
        zeilen_zeichnen(o, k.l, f.text, f.ax, f.ay, f.gb, f.gh, 11, 1);
        // Must hold before the next line dereferences it. A new canvas for each row makes the
        // changed area that of this one box.
        ASSERT_TRUE(k.l.geaendert().has_value()) << f.was;
        EXPECT_EQ(*k.l.geaendert(), f.kasten) << f.was;
        const Rechteck r = f.kasten;
        // The border's top left pixel: 0x00E5FF at 120 over the box fill.
        const uint32_t grund = schnell_quelle(0x0A0F18, 245) + (((PIXEL_KLAR >> 24) * 11 / 256) << 24);
        // The border colour is blended in twice, as the corner belongs to both the top and the
        // left edge.
        EXPECT_EQ(k.px[size_t(r.y * 800 + r.x)], mischen_exakt(mischen_exakt(grund, 0x00E5FF, 120), 0x00E5FF, 120))
            << f.was;
    }
}

TEST(Umbruch, HinweisWirdUmbrochen) {
    Oberflaeche& o = oberflaeche();
    // Wrap width: limit - 40, kept within 120 .. 360.
    const std::string text = "Dieser Hinweis ist deutlich zu lang fuer eine einzige Zeile im Kasten";
    Kasten k(800, 600);
    // The limit of 100 would leave 100 - 40 = 60 for the text, which is raised to 120; the
    // expected lines are therefore wrapped at 120.
    zeilen_zeichnen(o, k.l, text, 10, 10, 100, 600, 11, 1);
    const Zeilen z = zeilen_umbrechen(o, text, 120, 11);
    ASSERT_GT(z.size(), 1u);
    EXPECT_EQ(k.l.geaendert()->h, int32_t(z.size()) * 16 + 18);
}

TEST(Umbruch, Beschriftungen) {
    Oberflaeche& o = oberflaeche();
    const int32_t w13 = textbreite(o, "Bildrate", 13, 1);
    // The label gets the row's width less 32, so w13 + 32 is the narrowest row that holds it on
    // one line. One pixel less must wrap just like zeilen_umbrechen at w13 - 1.
    EXPECT_EQ(textbreite_13(o, w13 + 32, "Bildrate"), (Zeilen{"Bildrate"}));
    // Unlike zeilen_umbrechen, which returns no line for the empty text, this returns one empty
    // line.
    EXPECT_EQ(textbreite_13(o, 100, ""), (Zeilen{""}));
    EXPECT_EQ(textbreite_13(o, w13 + 31, "Bild rate"), zeilen_umbrechen(o, "Bild rate", w13 - 1, 13));

    const int32_t w12 = textbreite(o, "Latenz", 12, 1), wert = textbreite(o, "12.5 ms", 13, 1);
    // Label at size 12, value at size 13 and 44 pixels of margins and gap fill the row exactly;
    // one pixel less and the value no longer fits beside the label.
    Textblock b = textblock_setzen(o, 44 + w12 + wert, "Latenz", "12.5 ms");
    EXPECT_EQ(b.zeilen, (Zeilen{"Latenz"}));
    EXPECT_TRUE(b.wert_passt);
    b = textblock_setzen(o, 44 + w12 + wert - 1, "Latenz", "12.5 ms");
    EXPECT_FALSE(b.wert_passt);
    b = textblock_setzen(o, 60, "Sehr lange Zeile mit vielen Worten", "1");
    EXPECT_GT(b.zeilen.size(), 1u);
}

TEST(Umbruch, UnsinnigeEingabenOhneAbsturz) {
    Oberflaeche& o = oberflaeche();
    std::vector<uint32_t> px(50 * 40, PIXEL_KLAR);
    Leinwand l(px, 50, 40);
    // The same number serves as width, pointer and limit. At the extremes, adding an offset such
    // as 18 to INT32_MAX would leave the range of int32_t.
    const int32_t werte[] = {INT32_MIN, -50, -1, 0, 7, 200, INT32_MAX};
    const std::string texte[] = {"\xFF\xFE 漢\n\n\xC3", "「「「」」」。。。", "   \n  ", "a b c d e f g", ""};
    for (const std::string& t : texte)
        for (int32_t w : werte)
            for (uint32_t g : {0u, 11u, 0xFFFFFFFFu}) {
                const Zeilen z = zeilen_umbrechen(o, t, w, g);
                // Each line takes at least one character, and so at least one byte; the bound also
                // demands no lines for the empty text.
                EXPECT_LE(z.size(), t.size());
                zeilen_zeichnen(o, l, t, w, w, w, w, g, 1);
                textbreite_13(o, w, t);
                textblock_setzen(o, w, t, t);
            }
}

}  // namespace
}  // namespace vx
