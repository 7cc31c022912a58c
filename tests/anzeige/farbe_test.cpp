// The processor conversion: the value tables, the range and matrix rules,
// the checks before any row is read, and the vector rows against the plain
// ones on random planes.
#include <gtest/gtest.h>

#include <random>

#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/sps.h"
#include "tests/anzeige/ebenen.h"

namespace vx {
namespace {

using test::einfarbig;

using test::VOLL_709;
// Drives to_rgb with small synthetic pictures and compares whole pixels or exact error texts. The
// helpers in test::Ebenen build planes with their own row lengths and heights, ansicht() hands
// them on as a view, and the colour word adds range and matrix. Fixed expected values pin the
// arithmetic; the later tests instead compare two routes to the same pixels, such as padded and
// tight rows, interleaved and separate chroma, or fast and plain row functions. Those row
// functions take a Zeilenvorgabe, which comes from zeilenvorgabe() or, in the last test, is filled
// in by hand.
constexpr Farbwort BEGRENZT_709 = farbwort(0, 1, 1, 1);

// EXPECT_TRUE is used because the ASSERT macros need a void function. A failed conversion returns
// 0xDEADBEEF, whose top byte is set, so it cannot equal an expected 0x00RRGGBB value and the
// comparison fails as well.
uint32_t erstes_pixel(const test::Ebenen& e, Farbwort farbe) {
    auto r = to_rgb(e.ansicht(), farbe);
    EXPECT_TRUE(r) << (r ? "" : r.fehler().text);
    return r ? r->pixel[0] : 0xDEADBEEF;
}

TEST(ToRgb, Werttabelle) {
    struct Fall {
        uint32_t format;
        Farbwort farbe;
        int y, cb, cr;
        uint32_t erwartet;
    };
    // Worked red for Y 100, Cr 200 in BT.709: full range gives 100 + 1.5748 * 72 = 213 (0xD5),
    // limited range gives 84 * 255 / 219 + 1.7927 * 72 = 227 (0xE3). Blue goes below zero in both
    // and is clamped to 0. Limited wins as soon as either the format or the colour word says so.
    const Fall faelle[] = {
        {FORMAT_420V, BEGRENZT_709, 235, 128, 128, 0xFFFFFF},
        {FORMAT_420V, BEGRENZT_709, 16, 128, 128, 0x000000},
        {FORMAT_420V, BEGRENZT_709, 126, 128, 128, 0x808080},
        // r 256, g 1, b -1 before clamping
        {FORMAT_420V, BEGRENZT_709, 63, 102, 240, 0xFF0100},
        {FORMAT_420F, VOLL_709, 100, 50, 200, 0xD55100},
        {FORMAT_420V, VOLL_709, 100, 50, 200, 0xE34D00},     // the format alone says limited
        {FORMAT_420F, BEGRENZT_709, 100, 50, 200, 0xE34D00}, // the colour word alone says limited
        {FORMAT_444F, farbwort(1, 1, 1, 6), 100, 50, 200, 0xC84C00},  // BT.601 only for code 6
        {FORMAT_444F, farbwort(1, 1, 1, 9), 100, 50, 200, 0xD55100},
        {FORMAT_444F, farbwort(1, 1, 1, 2), 100, 50, 200, 0xD55100},  // unknown code: BT.709
        {FORMAT_XF20, VOLL_709, 100, 50, 200, 0xD55100},
        {FORMAT_X444, BEGRENZT_709, 63, 102, 240, 0xFF0100},
        {FORMAT_XF44, farbwort(1, 1, 1, 6), 100, 50, 200, 0xC84C00},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(formatkennung_text(f.format) + " " + farbbeschreibung_text(f.farbe) + " Y" + std::to_string(f.y));
        // The last argument fills the low byte of 16-bit samples. With 0xFF there, the 16-bit rows
        // must still give the same colours as their 8-bit counterparts.
        EXPECT_EQ(erstes_pixel(einfarbig(f.format, 3, 3, f.y, f.cb, f.cr, 0xFF), f.farbe), f.erwartet);
    }
}

TEST(ToRgb, SechzehnBitZaehltNurDasObereByte) {
    // 0xEB80 and 0xEBFF are both 235.
    EXPECT_EQ(erstes_pixel(einfarbig(FORMAT_X420, 2, 2, 235, 128, 128, 0x80), BEGRENZT_709), 0xFFFFFFu);
    EXPECT_EQ(erstes_pixel(einfarbig(FORMAT_X420, 2, 2, 235, 128, 128, 0xFF), BEGRENZT_709), 0xFFFFFFu);
}

TEST(ToRgb, UngeradeGroesseNimmtDieLetzteChroma) {
    // 5 x 3 4:2:0: column 4 uses pair 2, row 2 uses chroma row 1.
    test::Ebenen e = einfarbig(FORMAT_420F, 5, 3, 128, 128, 128);
    // The second argument is the byte offset of chroma row 1, the third the sample within it: pair
    // 2 starts at 4, and Cr is its second sample. Only this one Cr differs from neutral grey.
    e.setzen(e.e1, 1 * e.z1, 2 * 2 + 1, 255);  // Cr of pair 2, chroma row 1
    auto r = to_rgb(e.ansicht(), VOLL_709);
    ASSERT_TRUE(r);
    // Red becomes 128 + 1.5748 * 127, about 328, and is clamped to 255. The two neighbours at 128
    // prove that the changed sample reaches neither column 3 (3 / 2 = pair 1) nor row 1 (1 / 2 =
    // chroma row 0).
    EXPECT_EQ(r->pixel[2 * 5 + 4] >> 16, 255u);
    EXPECT_EQ(r->pixel[2 * 5 + 3] >> 16, 128u);  // pair 1
    EXPECT_EQ(r->pixel[1 * 5 + 4] >> 16, 128u);  // chroma row 0
}

TEST(ToRgb, PolsterAmZeilenende) {
    test::Ebenen mit = test::ebenen_anlegen(FORMAT_X420, 37, 9, 24), ohne = test::ebenen_anlegen(FORMAT_X420, 37, 9);
    std::mt19937 z(7);
    test::zufaellig_fuellen(ohne, z);
    // Copied row by row because the two pictures have different row lengths; one copy of the whole
    // plane would shift every row after the first.
    for (uint32_t r = 0; r < ohne.h0; ++r)
        std::copy_n(ohne.e0.begin() + r * ohne.z0, ohne.z0, mit.e0.begin() + r * mit.z0);
    for (uint32_t r = 0; r < ohne.h1; ++r)
        std::copy_n(ohne.e1.begin() + r * ohne.z1, ohne.z1, mit.e1.begin() + r * mit.z1);
    auto a = to_rgb(mit.ansicht(), VOLL_709), b = to_rgb(ohne.ansicht(), VOLL_709);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixel, b->pixel);
}

TEST(ToRgb, JedesFormatEinPixel) {
    for (uint32_t f : {FORMAT_420F, FORMAT_420V, FORMAT_444F, FORMAT_444V, FORMAT_XF20, FORMAT_X420, FORMAT_XF44,
                       FORMAT_X444}) {
        auto r = to_rgb(einfarbig(f, 1, 1, 235, 128, 128).ansicht(), BEGRENZT_709);
        ASSERT_TRUE(r) << formatkennung_text(f);
        EXPECT_EQ(r->breite, 1u);
        // Comparing the whole vector also checks that there is exactly one pixel. White is
        // expected from the full-range formats too, since the colour word says limited and 235 is
        // then the top of the range.
        EXPECT_EQ(r->pixel, std::vector<uint32_t>{0xFFFFFF});
    }
}

TEST(ToRgb, PruefungenVorJederZeile) {
    // Turns the outcome into one string, so each case below shows which check answered, not just
    // that one did.
    auto fehler = [](const test::Ebenen& e) {
        auto r = to_rgb(e.ansicht(), VOLL_709);
        return r ? std::string("ok") : r.fehler().text;
    };
    const std::string klein = "Bildebenen des Decoders sind zu klein";
    test::Ebenen e = einfarbig(FORMAT_420F, 8, 4, 1, 2, 3);
    EXPECT_EQ(fehler(e), "ok");

    // Each case starts again from the intact picture, so just one property is wrong at a time.
    test::Ebenen f = e;
    f.format = vierzeichen("y420");
    EXPECT_EQ(fehler(f), "Unbekanntes Bildformat vom Decoder: y420");
    f.format = FORMAT_BGRA;
    EXPECT_EQ(fehler(f), "Unbekanntes Bildformat vom Decoder: BGRA");

    f = e;
    f.breite = 0;
    EXPECT_EQ(fehler(f), "Decoder liefert ein leeres Bild");
    f = e;
    // The planes still fit only 8 pixels per row, yet the size limit is the error expected: it has
    // to be tested before the plane sizes.
    f.breite = 8193;
    EXPECT_EQ(fehler(f), "Decoder liefert ein Bild von 8193x4, groesser als 8192x8192");
    f = e;
    f.ebenenzahl = 1;
    EXPECT_EQ(fehler(f), "Decoder liefert zu wenige Bildebenen");
    f = e;
    f.e1.clear();  // plane without an address
    EXPECT_EQ(fehler(f), klein);
    f = e;
    f.e0.pop_back();
    f.h0 = 3;  // the reported size ends one row early
    EXPECT_EQ(fehler(f), klein);
    f = e;
    // Four picture rows in 4:2:0 need two chroma rows.
    f.h1 = 1;
    EXPECT_EQ(fehler(f), klein);
    f = e;
    // 4 bytes * 8 rows is 32, as many as the 8 x 4 picture needs, so a check of the total size
    // alone would let this through. The chroma case below works alike: 6 * 4 = 24 bytes exceed the
    // 16 needed, but a row of four pairs takes 8.
    f.z0 = 4;  // rows shorter than the picture would overlap
    f.h0 = 8;
    EXPECT_EQ(fehler(f), klein);
    f = e;
    f.z1 = 6;
    f.h1 = 4;
    EXPECT_EQ(fehler(f), klein);

    // Separate planes: Cr is checked like Cb, on its own row length.
    const test::Ebenen g = test::getrennt(e);
    EXPECT_EQ(fehler(g), "ok");
    f = g;
    f.e2.clear();
    EXPECT_EQ(fehler(f), klein);
    f = g;
    f.h2 = 1;
    EXPECT_EQ(fehler(f), klein);
    f = g;
    f.z2 = 3;  // 4 samples per row
    EXPECT_EQ(fehler(f), klein);
    f = g;
    // Interleaved chroma needs 8 bytes per row here, while the separate Cb plane holds 4 samples.
    f.ebenenzahl = 2;  // read as interleaved, its Cb plane is too short
    EXPECT_EQ(fehler(f), klein);
}

TEST(ToRgb, DecoderbildOhnePuffer) {
    auto r = to_rgb(DecoderBild{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler().text, "Decoder liefert ein leeres Bild");
}

TEST(ToRgb, ErstesBildMelden) {
    struct Fall {
        Ebenenlage lage;
        std::string zeilen;
    };
    // Interleaved, 960 CbCr pairs take 1920 bytes per row and there is no third plane; separate,
    // Cb and Cr take 960 bytes each.
    for (const Fall& f : {Fall{Ebenenlage::Verschraenkt, "Zeilen 1920/1920/0 Byte, Ebenen 2"},
                          Fall{Ebenenlage::Getrennt, "Zeilen 1920/960/960 Byte, Ebenen 3"}}) {
        PixelpufferRef p;
        ASSERT_EQ(pixelpuffer_anlegen(1920, 1080, FORMAT_420F, p, f.lage), PufferStatus::Ok);
        DecoderBild b(p, 0, FORMAT_420F, VOLL_709);
        EXPECT_EQ(erstes_bild_melden("libavcodec", b),
                  "Erstes Bild aus libavcodec: 1920x1080 420f, " + f.zeilen + ", Farbe " +
                      farbbeschreibung_text(VOLL_709));
    }
}

// Vector rows (the chosen form and SSE2) against the plain rows, every
// format in both plane layouts, range and matrix, on random samples and
// widths around the 8- and 16-pixel steps.
TEST(ToRgb, VektorzeilenGleichDenEinfachen) {
    // A fixed seed gives the same samples on each run, so a mismatch can be reproduced.
    std::mt19937 z(2026);
    const uint32_t formate[] = {FORMAT_420F, FORMAT_420V, FORMAT_444F, FORMAT_444V,
                                FORMAT_XF20, FORMAT_X420, FORMAT_XF44, FORMAT_X444};
    for (uint32_t f : formate)
        for (uint32_t breite : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 257u})
            for (bool drei : {false, true})
                for (Farbwort farbe : {VOLL_709, BEGRENZT_709, farbwort(1, 1, 1, 6)}) {
                    SCOPED_TRACE(formatkennung_text(f) + " " + std::to_string(breite) + (drei ? " getrennt" : ""));
                    // Three rows make 4:2:0 formats use a second chroma row, and the padding
                    // varies from 0 to 2 with the width.
                    test::Ebenen e = test::ebenen_anlegen(f, breite, 3, breite % 3);
                    test::zufaellig_fuellen(e, z);
                    // Must come before zeilenvorgabe: v refers to the planes of e, which therefore
                    // has to be in its final layout and outlive v.
                    if (drei) e = test::getrennt(e, &z, breite % 5);
                    auto v = zeilenvorgabe(e.ansicht(), farbe);
                    ASSERT_TRUE(v) << v.fehler().text;
                    // Each buffer has room for exactly one row, so a vector step must not write
                    // past the last pixel. Width 17, for instance, leaves one pixel after a
                    // 16-pixel step.
                    std::vector<uint32_t> schnell(breite), sse2(breite), einfach(breite);
                    for (uint32_t y = 0; y < 3; ++y) {
                        zeile_rgb(*v, y, schnell.data());
                        zeile_rgb_sse2(*v, y, sse2.data());
                        zeile_rgb_einfach(*v, y, einfach.data());
                        ASSERT_EQ(schnell, einfach) << "Zeile " << y;
                        ASSERT_EQ(sse2, einfach) << "SSE2, Zeile " << y;
                    }
                }
}

// The same samples in the bi-planar layout and in separate planes with
// 10-bit values in the low bits give the same pixels, SDR and PQ.
TEST(ToRgb, GetrenntGleichVerschraenkt) {
    std::mt19937 z(25);
    const uint32_t formate[] = {FORMAT_420F, FORMAT_420V, FORMAT_444F, FORMAT_444V,
                                FORMAT_XF20, FORMAT_X420, FORMAT_XF44, FORMAT_X444};
    const Farbwort farben[] = {VOLL_709, BEGRENZT_709, farbwort(1, 1, 1, 6), farbwort(1, 16, 9, 9),
                               farbwort(0, 16, 9, 9)};
    for (uint32_t f : formate)
        for (auto [w, h] : {std::pair{1u, 1u}, std::pair{37u, 9u}, std::pair{130u, 6u}})
            for (Farbwort farbe : farben) {
                SCOPED_TRACE(formatkennung_text(f) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                             farbbeschreibung_text(farbe));
                test::Ebenen zwei = test::ebenen_anlegen(f, w, h, 3);
                test::zufaellig_fuellen(zwei, z);
                // A 10-bit code of 940 is stored as 940 in a separate plane but as 940 * 64 =
                // 60160 (0xEB00) in the bi-planar one; both have to end up as the same pixel.
                test::Ebenen drei = test::getrennt(zwei, &z, w % 4);
                auto a = to_rgb(zwei.ansicht(), farbe), b = to_rgb(drei.ansicht(), farbe);
                ASSERT_TRUE(a && b);
                ASSERT_EQ(b->breite, w);
                EXPECT_EQ(a->pixel, b->pixel);
            }
}

TEST(ToRgb, VektorzeilenGetrennterEbenen) {
    // The unfolded layout: three separate full-size planes.
    std::mt19937 z(11);
    for (uint32_t bytes : {1u, 2u})
        for (uint32_t breite : {7u, 16u, 45u}) {
            std::vector<uint8_t> l(breite * bytes), cb(breite * bytes), cr(breite * bytes);
            for (auto* e : {&l, &cb, &cr})
                for (auto& b : *e) b = uint8_t(z());
            for (bool begrenzt : {false, true}) {
                // Filled in directly, so none of zeilenvorgabe's checks run and the fields must
                // agree with each other. The pointers are borrowed from l, cb and cr, which hold a
                // single row; that is why only row 0 is converted.
                Zeilenvorgabe v;
                v.luma = l.data();
                v.cb = cb.data();
                v.cr = cr.data();
                v.luma_zeile = v.chroma_zeile = breite * bytes;
                v.breite = breite;
                v.bytes = bytes;
                // The range and the sample size appear here and again in begrenzt and bytes, so
                // change them together.
                v.format = Ebenenformat{0, 0, uint8_t(begrenzt), uint8_t(bytes * 8)};
                v.begrenzt = begrenzt;
                std::vector<uint32_t> schnell(breite), einfach(breite);
                zeile_rgb(v, 0, schnell.data());
                zeile_rgb_einfach(v, 0, einfach.data());
                EXPECT_EQ(schnell, einfach);
            }
        }
}

}  // namespace
}  // namespace vx
