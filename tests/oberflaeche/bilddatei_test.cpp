// Canvas image files: byte-exact small files, readable by ImageMagick, and
// no confirmation for a file that was not written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/oberflaeche/bilddatei.h"
#include "tests/oberflaeche/gemeinsam.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

// Builds the 54 header bytes by hand, independently of the code under test. The six 32-bit fields
// are file size, reserved, offset of the pixels (54), size of the info header (40), width and
// height, each with its low byte first: 62 becomes 3E 00 00 00.
std::vector<uint8_t> kopf(uint32_t groesse, uint32_t breite, uint32_t hoehe) {
    std::vector<uint8_t> k = {'B', 'M'};
    for (uint32_t w : {groesse, 0u, 54u, 40u, breite, hoehe})
        for (int i = 0; i < 4; ++i) k.push_back(uint8_t(w >> (8 * i)));
    // One colour plane and 24 bits per pixel, both 16-bit fields; the remaining header fields stay
    // zero.
    k.insert(k.end(), {1, 0, 24, 0});
    k.resize(54, 0);
    return k;
}

std::vector<uint8_t> mit(std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

// Returns what the command prints, or "" if it cannot be started. The exit status is not looked
// at, so callers add 2>&1: an error message then lands in the result and shows up in the failed
// comparison.
std::string ausfuehren(const std::string& befehl) {
    std::string aus;
    FILE* p = popen(befehl.c_str(), "r");
    if (!p) return aus;
    char puffer[256];
    while (fgets(puffer, sizeof puffer, p)) aus += puffer;
    pclose(p);
    return aus;
}

// A pixel holds red, green and blue from bit 16 downwards, while the file stores blue first:
// 0x00112233 becomes 33 22 11.
struct Golden {
    const char* was;
    uint64_t breite, hoehe;
    std::vector<uint32_t> pixel;  // top row first
    std::vector<uint8_t> datei;
};

// A row takes three bytes per pixel, rounded up to a multiple of 4. The file sizes follow from
// that: 54 + 2 * 4 = 62 for breite1 and 54 + 12 = 66 for breite4.
std::vector<Golden> goldene() {
    return {
        // Width 1: stride 4; the bottom row comes first; clear is 0, 0, 0.
        {"breite1", 1, 2, {0x00112233, 0xFF000000}, mit(kopf(62, 1, 2), {0, 0, 0, 0, 0x33, 0x22, 0x11, 0})},
        // Width 4: stride 12, no padding; T dropped, nothing un-premultiplied.
        {"breite4", 4, 1, {0x7F808080, 0x00FF0000, 0x0000FF00, 0x000000FF},
         mit(kopf(66, 4, 1), {0x80, 0x80, 0x80, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0})},
        // Height 0: the 54 header bytes alone.
        {"hoehe0", 3, 0, {}, kopf(54, 3, 0)},
    };
}

TEST(Bilddatei, GoldeneDateienByteGenau) {
    test::TempOrdner ordner;
    for (const Golden& g : goldene()) {
        auto gebaut = bmp_bauen(g.breite, g.hoehe, g.pixel);
        ASSERT_TRUE(gebaut.ok()) << g.was;
        EXPECT_EQ(*gebaut, g.datei) << g.was;
        const auto pfad = ordner.pfad() / (std::string(g.was) + ".bmp");
        testing::internal::CaptureStdout();
        // The language affects only the confirmation line; the file must hold the same bytes that
        // bmp_bauen returned.
        const Status s = bmp_schreiben(pfad, g.breite, g.hoehe, g.pixel, sprache_waehlen("de"));
        const std::string ausgabe = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(s.ok()) << s.fehler().text;
        EXPECT_EQ(ausgabe, "geschrieben: " + pfad.string() + " (" + std::to_string(g.breite) + "x" +
                               std::to_string(g.hoehe) + ", Sprache Deutsch)\n");
        EXPECT_EQ(test::datei_bytes(pfad), g.datei) << g.was;
    }
}

TEST(Bilddatei, ImageMagickLiestSie) {
    test::TempOrdner ordner;
    for (const Golden& g : goldene()) {
        if (g.hoehe == 0) continue;  // a picture without rows is not an image to ImageMagick
        const auto pfad = ordner.pfad() / (std::string(g.was) + ".bmp");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(bmp_schreiben(pfad, g.breite, g.hoehe, g.pixel, sprache_englisch()).ok());
        testing::internal::GetCapturedStdout();
        const std::string aus = ausfuehren("identify -format '%m %w %h' '" + pfad.string() + "' 2>&1");
        EXPECT_EQ(aus, "BMP3 " + std::to_string(g.breite) + " " + std::to_string(g.hoehe)) << g.was;
    }
    // The colours come back as stored: the top left pixel of breite4.
    const auto pfad = ordner.pfad() / "breite4.bmp";
    // Reads the second and fourth pixels of the file left by the loop above, 0x00FF0000 and
    // 0x000000FF. With red and blue swapped, the two answers would trade places.
    EXPECT_EQ(ausfuehren("identify -format '%[pixel:p{1,0}] %[pixel:p{3,0}]' '" + pfad.string() + "' 2>&1"),
              "srgb(255,0,0) srgb(0,0,255)");
}

TEST(Bilddatei, FehlschlagOhneBestaetigung) {
    test::TempOrdner ordner;
    // Four pixels are exactly enough for 2 x 2, so the first two cases can fail only because of
    // their path. The 3 x 2 case needs six. A row of 2^31 pixels would take 6442450944 bytes, more
    // than a 32-bit size field can hold.
    const std::vector<uint32_t> px(4, 0x00FFFFFF);
    struct Fall {
        const char* was;
        std::filesystem::path pfad;
        uint64_t breite, hoehe;
    } faelle[] = {
        {"folder missing", ordner.pfad() / "fehlt" / "bild.bmp", 2, 2},
        {"path is a folder", ordner.pfad(), 2, 2},
        {"pixels do not cover the picture", ordner.pfad() / "klein.bmp", 3, 2},
        {"beyond the 32-bit size fields", ordner.pfad() / "riesig.bmp", uint64_t{1} << 31, 1},
    };
    for (const Fall& f : faelle) {
        testing::internal::CaptureStdout();
        const Status s = bmp_schreiben(f.pfad, f.breite, f.hoehe, px, sprache_englisch());
        // The confirmation may appear only after a successful write, so a failure has to leave
        // standard output empty.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << f.was;
        EXPECT_FALSE(s.ok()) << f.was;
    }
    EXPECT_FALSE(std::filesystem::exists(ordner.pfad() / "klein.bmp"));
    // A failed replacement leaves no temporary file behind.
    EXPECT_TRUE(std::filesystem::is_empty(ordner.pfad()));
}

TEST(Bilddatei, ErsetztVorhandeneDatei) {
    test::TempOrdner ordner;
    const auto pfad = ordner.pfad() / "bild.bmp";
    // The old content is longer than the 58 bytes of the new file. Were it overwritten in place
    // without being cut, its tail would remain and the byte comparison below would fail.
    std::ofstream(pfad) << "alter Inhalt, viel laenger als die neue Datei .........................";
    const std::vector<uint32_t> px = {0x000000FF};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(bmp_schreiben(pfad, 1, 1, px, sprache_waehlen("ja")).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "geschrieben: " + pfad.string() + " (1x1, Sprache 日本語)\n");
    // 54 header bytes plus one row of 4: the blue pixel as FF 00 00 and one byte of padding.
    EXPECT_EQ(test::datei_bytes(pfad), mit(kopf(58, 1, 1), {0xFF, 0, 0, 0}));
}

}  // namespace
}  // namespace vx
