// A rendered line in every script the languages need, kept as a golden
// picture. With VX_AUGENPROBE=<folder> the pictures are also written there
// for a look by eye; VX_AUGENPROBE_GOLDEN=1 renews the golden file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/oberflaeche/bilddatei.h"
#include "src/oberflaeche/platzhalter.h"
#include "src/oberflaeche/texte.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

// Shared by the glyph test and the golden picture, so any change to this text also needs a renewed
// golden file.
constexpr const char* MISCHZEILE =
    "Grüße Ærø Łódź Şişli Čeština · Привет, мир · Γειά σου κόσμε · 你好，世界 · こんにちは、カタカナ";

// Pixels lie row by row without padding, so pixel (x, y) is px[y * b + x] and px holds b * h
// entries.
struct Bild {
    uint64_t b, h;
    std::vector<uint32_t> px;
};

// The picture is as wide as the measured text plus 10 px on either side. A change in the fonts or
// in text measuring therefore alters the size of the picture, not just its pixels, and the golden
// comparison fails on the header too.
Bild mischzeile_zeichnen(Oberflaeche& o) {
    const int32_t breite = textbreite(o, MISCHZEILE, 16, 1) + 20;
    Bild bild{uint64_t(breite), 34, {}};
    bild.px.assign(bild.b * bild.h, PIXEL_KLAR);
    Leinwand l(bild.px, bild.b, bild.h);
    rechteck_fuellen(l, 0, 0, breite, 34, 0x05070D, 255);
    text_zeichnen(o, l, 10, 23, MISCHZEILE, 16, 0xD7E3EC, 1);
    return bild;
}

// A small page: panel, check boxes, a shortened label, the hint box with
// Japanese text, and a message in German.
Bild seite_zeichnen(Oberflaeche& o) {
    Bild bild{420, 240, {}};
    bild.px.assign(bild.b * bild.h, PIXEL_KLAR);
    Leinwand l(bild.px, bild.b, bild.h);
    rechteck_fuellen(l, 0, 0, 420, 240, 0x05070D, 255);
    tafel_zeichnen(l, 10, 10, 400, 220, 0x00E5FF);
    const Sprache& de = sprache_waehlen("de");
    text_zeichnen(o, l, 24, 36, std::string(text_nachschlagen(de, TextKennung::ErrorHandshake)), 13, 0xFFB300, 1);
    kontrollkaestchen(l, 24, 50, true, 0x00E5FF);
    text_zeichnen(o, l, 46, 62, text_kuerzen(o, "Ein sehr langer Gerätename aus dem Netz", 170, 12, 1), 12, 0xD7E3EC, 1);
    kaestchen_gemischt(l, 24, 72, 0x00E5FF);
    text_zentriert_zeichnen(o, l, 210, 100, "Ελληνικά · Русский · 简体中文");
    zeilen_zeichnen(o, l, "日本語のテキストは「かぎかっこ」や句読点、小さい仮名っを正しく折り返します。\nLatin und 中文 gemischt.",
                    30, 100, 420, 240, 11, 1);
    return bild;
}

// A page of one language's texts: its name, then labels, a status line, a
// message with its placeholders filled, quoted and shortened texts, and a
// long hint wrapped as the hint box does. Returns the page and, per sample
// text, the rows it took.
struct Zeilenband {
    // Rows from y0 up to but not including y1.
    int32_t y0, y1;
};
Bild sprachseite_zeichnen(Oberflaeche& o, const Sprache& s, std::vector<Zeilenband>& baender) {
    constexpr int32_t BREITE = 640;
    Bild bild{BREITE, 560, {}};
    bild.px.assign(bild.b * bild.h, PIXEL_KLAR);
    Leinwand l(bild.px, bild.b, bild.h);
    rechteck_fuellen(l, 0, 0, BREITE, 560, 0x05070D, 255);
    // The caller passes the same Oberflaeche for one language after another, so this has to run
    // before any text of the page is shortened, wrapped or drawn.
    schriften_fuer_sprache(o, s.code);
    // One table serves all the sample texts; each text uses the placeholders it contains.
    const Platzhalterpaar werte[] = {{"{n}", "Büro-PC"}, {"{m}", "DELL U2723QE"}, {"{i}", "123 456 789"},
                                      {"{p}", "9001"},    {"{d}", "14.12.2026"},   {"{s}", "30"},
                                      {"{a}", "2560×1440"}, {"{b}", "1920×1080"}, {"{hz}", "60"}, {"{c}", "4711"}};
    const auto text = [&](TextKennung k) { return platzhalter_ersetzen(text_nachschlagen(s, k), werte); };
    int32_t y = 30;
    // Draws one row, notes its band and moves y down. At y = 30 and size 20 the band is 10 to 36
    // and the next row is drawn at y = 60; at size 13 that row's band starts at 47. The bands stay
    // apart, so ink from one row cannot count for its neighbour.
    const auto zeile = [&](const std::string& t, uint32_t groesse, uint32_t farbe) {
        text_zeichnen(o, l, 16, y, t, groesse, farbe, 1);
        baender.push_back({y - int32_t(groesse), y + int32_t(groesse) / 3});
        y += int32_t(groesse) + 10;
    };
    zeile(std::string(s.name) + " (" + std::string(s.code) + ")", 20, 0x00E5FF);
    // Each of these takes exactly one row: a text wider than 608 px (640 less 16 on each side) is
    // shortened.
    for (TextKennung k : {TextKennung::Connect, TextKennung::HostReady, TextKennung::HostChangePassword,
                          TextKennung::ThisComputer, TextKennung::AccessTitle, TextKennung::HostDeviceLine,
                          TextKennung::MsgHostProofBad, TextKennung::ScreenFallback, TextKennung::AccessAsked,
                          TextKennung::PacingEven, TextKennung::HostResAdapted, TextKennung::DroppedHz}) {
        zeile(text_kuerzen(o, text(k), BREITE - 32, 13, 1), 13, 0xD7E3EC);
    }
    // Wrapped texts take a different number of rows from language to language, so the height used
    // is known only after drawing. The caller compares the last band with the page height.
    for (TextKennung k : {TextKennung::TipBenchHint, TextKennung::KeyFileDamaged}) {
        for (const std::string& z : zeilen_umbrechen(o, text(k), BREITE - 32, 12)) zeile(z, 12, 0xFFB300);
    }
    return bild;
}

// Does nothing unless VX_AUGENPROBE is set. A picture that cannot be written is reported without
// ending the test, so the golden comparison or the remaining languages still run.
void ablegen(const char* name, const Bild& bild) {
    const char* ordner = std::getenv("VX_AUGENPROBE");
    if (!ordner) return;
    // bmp_schreiben prints a confirmation line on success; capturing it keeps it out of the test's
    // output.
    testing::internal::CaptureStdout();
    const Status s = bmp_schreiben(std::filesystem::path(ordner) / name, bild.b, bild.h, bild.px, sprache_englisch());
    testing::internal::GetCapturedStdout();
    if (!s) ADD_FAILURE() << name << ": " << s.fehler().text;
}

TEST(Augenprobe, JedesZeichenHatEineGlyphe) {
    Oberflaeche o = schriften_laden();
    for (char32_t z : zeichen_lesen(MISCHZEILE)) {
        if (z == U' ') continue;
        const auto s = schrift_fuer(o, z);
        // Must be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(s.has_value());
        // Glyph index 0 is the font's "missing glyph" entry, so any other index means that the
        // chosen font really has the character.
        EXPECT_NE(o.schriften[*s].glyphenindex(z), 0u) << "missing glyph for U+" << std::hex << uint32_t(z);
    }
}

TEST(Augenprobe, MischzeileWieGolden) {
    Oberflaeche o = schriften_laden();
    const Bild bild = mischzeile_zeichnen(o);
    ablegen("mischzeile.bmp", bild);
    // The page is drawn even without VX_AUGENPROBE, as the argument is evaluated before ablegen
    // returns early. It is not compared with anything.
    ablegen("seite.bmp", seite_zeichnen(o));
    auto datei = bmp_bauen(bild.b, bild.h, bild.px);
    ASSERT_TRUE(datei.ok());
    const auto golden = test::testdatei("oberflaeche/mischzeile.bmp");
    // Any value of the variable counts, even "0". The temporary stream is closed at the end of the
    // statement, so the comparison below already reads the new file and matches it.
    if (std::getenv("VX_AUGENPROBE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(datei->data()),
                                                      std::streamsize(datei->size()));
    }
    EXPECT_EQ(*datei, test::datei_bytes(golden)) << "the rendering differs from " << golden
                                     << " (renew it with VX_AUGENPROBE_GOLDEN=1 after a look by eye)";
}

// Every language's sample page: every line carries ink, and with
// VX_AUGENPROBE set the pages are written for a look by eye.
TEST(Augenprobe, SeiteJederSprache) {
    Oberflaeche o = schriften_laden();
    for (const Sprache& s : sprachen()) {
        std::vector<Zeilenband> baender;
        const Bild bild = sprachseite_zeichnen(o, s, baender);
        ablegen(("sprache_" + std::string(s.code) + ".bmp").c_str(), bild);
        // Rows only ever move down and the title always adds one, so the last band is the lowest.
        // The check must be fatal: a band below the page would make the loop underneath read past
        // the end of px.
        ASSERT_LT(baender.back().y1, int32_t(bild.h)) << s.code << ": the page is too short";
        for (const Zeilenband& b : baender) {
            bool tinte = false;
            for (int32_t y = std::max(b.y0, 0); y < b.y1 && !tinte; ++y) {
                // The page is filled with one colour first and the texts start 16 px from the
                // left, so the top left pixel serves as the background. Any pixel that differs
                // from it is ink, and both loops stop at the first one.
                for (uint64_t x = 0; x < bild.b && !tinte; ++x) tinte = bild.px[uint64_t(y) * bild.b + x] != bild.px[0];
            }
            EXPECT_TRUE(tinte) << s.code << ": no ink in the row at " << b.y0;
        }
    }
}

}  // namespace
}  // namespace vx
