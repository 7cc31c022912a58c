// Unfolding: the rounding table, the checks, fold-then-unfold giving the
// native 4:4:4 picture and its pixels exactly, and the conversion into a
// picture whose memory is reused.
#include <gtest/gtest.h>

#include <random>

#include "host/kodierung/faltung.h"
#include "plattform/pixelpuffer.h"
#include "src/anzeige/falten.h"
#include "src/anzeige/sps.h"
#include "tests/anzeige/ebenen.h"

namespace vx {
namespace {

using test::VOLL_709;

// A 2 x 2 folded picture whose four luma samples are given.
test::Ebenen vier(uint32_t format, std::array<uint16_t, 4> luma) {
    // Folded 2 x 2 is the smallest 4:2:0 picture: four luma samples and one chroma pair, which
    // stays zero.
    test::Ebenen e = test::ebenen_anlegen(format, 2, 2);
    for (size_t i = 0; i < 4; ++i) {
        size_t ab = (i / 2) * e.z0, x = i % 2;
        if (e.bytes() == 2) {
            // Writes the whole word, low byte first. Ebenen::setzen() takes just the upper byte as
            // its value and could not place a 10-bit value with chosen low bits.
            e.e0[ab + 2 * x] = uint8_t(luma[i]);
            e.e0[ab + 2 * x + 1] = uint8_t(luma[i] >> 8);
        } else {
            e.e0[ab + x] = uint8_t(luma[i]);
        }
    }
    return e;
}

// Reads the first luma sample, which is the whole plane here, since a folded 2 x 2 picture unfolds
// to a single pixel.
uint16_t luma_wert(const Ebenenbild& b) {
    return b.format.bits == 16 ? uint16_t(b.luma[0] | b.luma[1] << 8) : b.luma[0];
}

TEST(Falten, Mittelwert) {
    struct Fall {
        uint32_t format;
        std::array<uint16_t, 4> luma;
        uint16_t erwartet;
    };
    // Puts a 10-bit value in the upper bits and `rest` in the 6 bits below: zehn(100, 63) is 100 *
    // 64 + 63 = 6463.
    auto zehn = [](uint16_t v, uint16_t rest) { return uint16_t(v << 6 | rest); };
    // The expected value is (sum + 2) / 4 of the 10-bit values, rounded down. 100 + 3 * 101 = 403
    // gives 405 / 4 = 101; the tie 402 gives 404 / 4 = 101; 401 gives 403 / 4 = 100. The low 6
    // bits of the result are zero whatever the inputs carried. In 8 bits, 10 + 11 + 11 + 12 = 44
    // gives 46 / 4 = 11, and a sum of 2 gives 4 / 4 = 1.
    const Fall faelle[] = {
        {FORMAT_XF20, {zehn(100, 0), zehn(101, 0), zehn(101, 0), zehn(101, 0)}, zehn(101, 0)},
        {FORMAT_XF20, {zehn(100, 63), zehn(100, 1), zehn(101, 5), zehn(101, 0)}, zehn(101, 0)},  // ties up
        {FORMAT_X420, {zehn(100, 0), zehn(100, 0), zehn(100, 0), zehn(101, 63)}, zehn(100, 0)},
        {FORMAT_420F, {10, 11, 11, 12}, 11},
        {FORMAT_420V, {0, 0, 0, 2}, 1},
    };
    for (const Fall& f : faelle)
        for (bool drei : {false, true}) {
            SCOPED_TRACE(formatkennung_text(f.format) + (drei ? " getrennt" : ""));
            // getrennt() shifts 16-bit samples down by 6 and so drops their low bits. The result
            // is expected in the upper bits for both layouts, so the separate form has to be
            // shifted back up.
            const test::Ebenen e = drei ? test::getrennt(vier(f.format, f.luma)) : vier(f.format, f.luma);
            auto b = zurueckfalten(e.ansicht(), VOLL_709);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->breite, 1u);
            EXPECT_EQ(b->hoehe, 1u);
            EXPECT_EQ(luma_wert(*b), f.erwartet);
            // Unfolded planes are full size, with Cb and Cr apart, whichever layout came in.
            EXPECT_EQ(b->format.verschraenkt, 0);
            EXPECT_EQ(b->format.unterabgetastet, 0);
            // The range must survive unfolding: true for the two video-range formats in the table,
            // 420V and X420, false for the others.
            EXPECT_EQ(b->format.begrenzt, *ebenenformat(f.format) == *ebenenformat(FORMAT_420V) ||
                                              *ebenenformat(f.format) == *ebenenformat(FORMAT_X420));
        }
}

TEST(Falten, Pruefungen) {
    // Turns the result into text, so that a case checks in one comparison both that the picture is
    // refused and for which reason.
    auto fehler = [](const test::Ebenen& e) {
        auto r = gefaltet_to_rgb(e.ansicht(), VOLL_709);
        return r ? std::string("ok") : r.fehler().text;
    };
    EXPECT_EQ(fehler(test::ebenen_anlegen(FORMAT_420F, 2, 2)), "ok");
    // The planes stay at 4 x 4 while the picture claims 1920 x 1081. The odd height has to be
    // reported before the planes are measured, otherwise the message would be the one about planes
    // too small.
    test::Ebenen e = test::ebenen_anlegen(FORMAT_XF20, 4, 4);
    e.breite = 1920;
    e.hoehe = 1081;
    EXPECT_EQ(fehler(e), "Gefaltetes Bild 1920x1081 hat keine gerade Groesse");
    // 4:4:4 is refused before its size is looked at.
    test::Ebenen v = test::ebenen_anlegen(FORMAT_XF44, 3, 3);
    EXPECT_EQ(fehler(v), "Gefaltetes Bild ist nicht 4:2:0");
    // ansicht() passes the format on without looking it up, so an unknown code can be set once the
    // planes exist. The size is still 3 x 3, so the format is judged before the odd size here too.
    v.format = vierzeichen("abcd");
    EXPECT_EQ(fehler(v), "Unbekanntes Bildformat vom Decoder: abcd");
    e = test::ebenen_anlegen(FORMAT_420F, 8, 8);
    e.ebenenzahl = 1;
    EXPECT_EQ(fehler(e), "Decoder liefert zu wenige Bildebenen");
    e = test::ebenen_anlegen(FORMAT_420F, 8, 8);
    // An 8 x 8 picture in 4:2:0 needs 4 chroma rows; 3 is one too few.
    e.h1 = 3;
    EXPECT_EQ(fehler(e), "Bildebenen des Decoders sind zu klein");
    e = test::getrennt(test::ebenen_anlegen(FORMAT_XF20, 8, 8));
    EXPECT_EQ(fehler(e), "ok");
    // Cb still has its 4 rows, so this fails only if the third plane is checked for itself.
    e.h2 = 3;
    EXPECT_EQ(fehler(e), "Bildebenen des Decoders sind zu klein");
    e = test::ebenen_anlegen(FORMAT_420F, 8, 8);
    // 8194 is the first even width above 8192; 8193 would be refused as odd. The planes are far
    // too small for it as well, so the limit has to be checked before them.
    e.breite = 8194;
    EXPECT_EQ(fehler(e), "Decoder liefert ein Bild von 8194x8, groesser als 8192x8192");
}

// Folds a random 4:4:4 picture as the host does (16-bit samples with their
// low 6 bits zero), then unfolds and converts it.
TEST(Falten, RundreiseGleichNativ) {
    std::mt19937 z(5);
    for (uint32_t native : {FORMAT_XF44, FORMAT_X444, FORMAT_444F})
        for (Farbwort farbe : {VOLL_709, farbwort(0, 1, 1, 6), farbwort(0, 16, 9, 9)}) {
            SCOPED_TRACE(formatkennung_text(native) + " " + farbbeschreibung_text(farbe));
            // Odd on purpose: the native picture may be 37 x 11, as its folded form of 74 x 22 is
            // even both ways.
            const uint32_t w = 37, h = 11;
            test::Ebenen q = test::ebenen_anlegen(native, w, h);
            test::zufaellig_fuellen(q, z);
            if (q.bytes() == 2) {
                // The low byte of a 16-bit sample comes first, so masking every second byte clears
                // its 6 unused bits. Unfolding returns these bits as zero, and the exact
                // comparison below would fail without this.
                for (size_t i = 0; i < q.e0.size(); i += 2) q.e0[i] &= 0xC0;
                for (size_t i = 0; i < q.e1.size(); i += 2) q.e1[i] &= 0xC0;
            }
            const Ebenenformat nf = *ebenenformat(native);
            // Picks the 4:2:0 format with the same depth and range, for example XF44 to XF20 and
            // X444 to X420. With another range the two conversions to RGB could not agree.
            uint32_t gefaltet = nf.bits == 16 ? (nf.begrenzt ? FORMAT_X420 : FORMAT_XF20)
                                               : (nf.begrenzt ? FORMAT_420V : FORMAT_420F);
            test::Ebenen g = test::ebenen_anlegen(gefaltet, 2 * w, 2 * h);
            const size_t s = q.bytes();
            // Repeats each luma sample over a 2 x 2 block. The average then gives it back exactly,
            // since (4v + 2) / 4 rounds down to v.
            for (uint32_t y = 0; y < 2 * h; ++y)
                for (uint32_t x = 0; x < 2 * w; ++x)
                    std::copy_n(q.e0.begin() + (y / 2) * q.z0 + (x / 2) * s, s, g.e0.begin() + y * g.z0 + x * s);
            // A 4:2:0 picture of 2w x 2h has w x h chroma samples, just as many as the 4:4:4
            // picture, so the rows move over unchanged.
            for (uint32_t y = 0; y < h; ++y) std::copy_n(q.e1.begin() + y * q.z1, w * 2 * s, g.e1.begin() + y * g.z1);

            auto b = zurueckfalten(g.ansicht(), farbe);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->farbe, farbe);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (size_t k = 0; k < s; ++k) {
                        // The unfolded planes have no padding, hence the index y * w + x. The
                        // source interleaves its chroma, so Cb is sample 2x of a row and Cr sample
                        // 2x + 1.
                        ASSERT_EQ(b->luma[(y * w + x) * s + k], q.e0[y * q.z0 + x * s + k]);
                        ASSERT_EQ(b->cb[(y * w + x) * s + k], q.e1[y * q.z1 + 2 * x * s + k]);
                        ASSERT_EQ(b->cr[(y * w + x) * s + k], q.e1[y * q.z1 + (2 * x + 1) * s + k]);
                    }
            auto rgb_gefaltet = gefaltet_to_rgb(g.ansicht(), farbe);
            auto rgb_nativ = to_rgb(q.ansicht(), farbe);
            ASSERT_TRUE(rgb_gefaltet && rgb_nativ);
            EXPECT_EQ(rgb_gefaltet->breite, w);
            EXPECT_EQ(rgb_gefaltet->pixel, rgb_nativ->pixel);
        }
}

// A folded picture in separate planes with 10-bit values in the low bits
// unfolds to the same planes and pixels as its bi-planar form.
TEST(Falten, GetrenntGleichVerschraenkt) {
    std::mt19937 z(31);
    for (uint32_t f : {FORMAT_420F, FORMAT_420V, FORMAT_XF20, FORMAT_X420})
        for (Farbwort farbe : {VOLL_709, farbwort(0, 1, 1, 6), farbwort(1, 16, 9, 9)}) {
            SCOPED_TRACE(formatkennung_text(f) + " " + farbbeschreibung_text(farbe));
            // The 5 extra bytes make a 16-bit luma row 74 * 2 + 5 = 153 bytes long, so every other
            // row starts at an odd offset and a reader must not count on aligned words.
            test::Ebenen zwei = test::ebenen_anlegen(f, 74, 22, 5);
            test::zufaellig_fuellen(zwei, z);
            // The separate form keeps just the upper 10 bits; clearing the rest makes both forms
            // hold the same samples.
            test::zehn_bit(zwei);
            // The generator fills the 6 bits above each separate 16-bit value with noise; a reader
            // that fails to mask them gets other pixels. Padding of 3 also gives the planes row
            // lengths unlike those of the bi-planar form.
            const test::Ebenen drei = test::getrennt(zwei, &z, 3);
            auto a = zurueckfalten(zwei.ansicht(), farbe), b = zurueckfalten(drei.ansicht(), farbe);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->format, b->format);
            EXPECT_EQ(a->luma, b->luma);
            EXPECT_EQ(a->cb, b->cb);
            EXPECT_EQ(a->cr, b->cr);
            auto ra = gefaltet_to_rgb(zwei.ansicht(), farbe), rb = gefaltet_to_rgb(drei.ansicht(), farbe);
            ASSERT_TRUE(ra && rb);
            EXPECT_EQ(ra->pixel, rb->pixel);
        }
}

// The host's own fold, unfolded by the viewer: the 4:4:4 planes and their
// colours come back exactly.
TEST(Falten, RundreiseMitDerFaltungDesHosts) {
    const uint32_t w = 38, h = 12;
    PixelpufferRef quelle, gefaltet;
    ASSERT_EQ(pixelpuffer_anlegen(w, h, FORMAT_XF44, quelle), PufferStatus::Ok);
    ASSERT_EQ(pixelpuffer_anlegen(2 * w, 2 * h, FORMAT_XF20, gefaltet), PufferStatus::Ok);
    std::mt19937 z(9);
    // Plane 0 has one 16-bit sample per pixel, 2w bytes, and plane 1 a Cb, Cr pair, 4w bytes; 2 *
    // w * (e + 1) covers both. Rows are reached through zeilenbytes(), as a buffer's rows may be
    // longer than their samples.
    for (size_t e = 0; e < 2; ++e)
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* zeile = quelle->ebene(e) + y * quelle->zeilenbytes(e);
            for (uint32_t i = 0; i < 2 * w * (e + 1); i += 2) {
                zeile[i] = uint8_t(z()) & 0xC0;  // 10 bits in the high bits of a word
                zeile[i + 1] = uint8_t(z());
            }
        }
    ASSERT_EQ(host::faltquelle_pruefen(*quelle), "");
    ASSERT_TRUE(host::falten_prozessor(*quelle, *gefaltet));

    auto b = zurueckfalten(ebenenansicht(*gefaltet), VOLL_709);
    ASSERT_TRUE(b) << b.fehler().text;
    ASSERT_EQ(b->breite, w);
    ASSERT_EQ(b->hoehe, h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* l = quelle->ebene(0) + y * quelle->zeilenbytes(0);
        const uint8_t* c = quelle->ebene(1) + y * quelle->zeilenbytes(1);
        for (uint32_t x = 0; x < w; ++x)
            for (size_t k = 0; k < 2; ++k) {
                ASSERT_EQ(b->luma[(y * w + x) * 2 + k], l[x * 2 + k]) << x << "," << y;
                // A chroma pair takes 4 bytes, Cb in the first two and Cr in the last two; k runs
                // over the bytes of a sample.
                ASSERT_EQ(b->cb[(y * w + x) * 2 + k], c[x * 4 + k]) << x << "," << y;
                ASSERT_EQ(b->cr[(y * w + x) * 2 + k], c[x * 4 + 2 + k]) << x << "," << y;
            }
    }
    auto rgb_gefaltet = gefaltet_to_rgb(ebenenansicht(*gefaltet), VOLL_709);
    auto rgb_nativ = to_rgb(ebenenansicht(*quelle), VOLL_709);
    ASSERT_TRUE(rgb_gefaltet && rgb_nativ);
    EXPECT_EQ(rgb_gefaltet->pixel, rgb_nativ->pixel);
}

// Row by row into the target's memory gives the pixels of the conversion
// through whole unfolded planes, for each format, both layouts and SDR and
// PQ colours, whatever memory the target brings (none, stale pixels of the
// same size, a larger or a smaller picture); memory large enough is kept.
TEST(Falten, InVorhandenenSpeicherGleichUeberEbenen) {
    struct Speicher {
        const char* name;
        uint32_t breite, hoehe;
    };
    // Measured against the result of 37 x 11 = 407 pixels: nothing, an exact fit, 2560 pixels that
    // have to shrink, and 15 that have to grow.
    const Speicher speicher[] = {{"leer", 0, 0}, {"gleich", 37, 11}, {"groesser", 64, 40}, {"kleiner", 5, 3}};
    std::mt19937 z(17);
    for (uint32_t f : {FORMAT_420F, FORMAT_420V, FORMAT_XF20, FORMAT_X420})
        for (Farbwort farbe : {VOLL_709, farbwort(0, 1, 1, 6), farbwort(1, 16, 9, 9)})
            for (bool drei : {false, true}) {
                test::Ebenen zwei = test::ebenen_anlegen(f, 74, 22, 5);
                test::zufaellig_fuellen(zwei, z);
                test::zehn_bit(zwei);
                const test::Ebenen q = drei ? test::getrennt(zwei, &z, 3) : zwei;
                const StromHdrWerte hdr{203, 1000, 800};
                // The reference goes into a new picture with the same colours and HDR values, so
                // the target's old memory is the one difference.
                auto frisch = gefaltet_to_rgb(q.ansicht(), farbe, hdr);
                ASSERT_TRUE(frisch);
                for (const Speicher& sp : speicher) {
                    SCOPED_TRACE(formatkennung_text(f) + " " + farbbeschreibung_text(farbe) +
                                 (drei ? " getrennt " : " ") + sp.name);
                    // The fill value makes a pixel that was not written stand out in the
                    // comparison with the reference.
                    RgbBild ziel{std::vector<uint32_t>(size_t(sp.breite) * sp.hoehe, 0xDEADBEEF), sp.breite,
                                 sp.hoehe};
                    const uint32_t* vorher = ziel.pixel.data();
                    // Must be read before the call, which may change the capacity. With room for
                    // 407 pixels the vector has no reason to move, so its address has to stay the
                    // same.
                    const bool reicht = ziel.pixel.capacity() >= 37 * 11;
                    ASSERT_TRUE(gefaltet_to_rgb_in(ziel, q.ansicht(), farbe, hdr));
                    EXPECT_EQ(ziel.breite, 37u);
                    EXPECT_EQ(ziel.hoehe, 11u);
                    // Compares the length too, so the larger target must really be cut down to 407
                    // pixels and not just overwritten at the front.
                    EXPECT_EQ(ziel.pixel, frisch->pixel);
                    if (reicht) {
                        EXPECT_EQ(ziel.pixel.data(), vorher) << "memory not reused";
                    }
                }
            }
}

TEST(Falten, InVorhandenenSpeicherBleibtBeimFehlerUnberuehrt) {
    RgbBild ziel{std::vector<uint32_t>(12, 0x123456), 4, 3};
    const uint32_t* vorher = ziel.pixel.data();
    PixelpufferRef p;
    // 8 x 6 is even, so the format alone is the reason for the refusal.
    ASSERT_EQ(pixelpuffer_anlegen(8, 6, FORMAT_444F, p), PufferStatus::Ok);
    const Status st = gefaltet_to_rgb_in(ziel, DecoderBild(p, 0, FORMAT_444F, VOLL_709));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.fehler().text, "Gefaltetes Bild ist nicht 4:2:0");
    // A DecoderBild without a picture is refused as well. The checks below come after both
    // failures and so cover the two: size, pixels and address of the target are as before.
    EXPECT_FALSE(gefaltet_to_rgb_in(ziel, DecoderBild{}));
    EXPECT_EQ(ziel.breite, 4u);
    EXPECT_EQ(ziel.hoehe, 3u);
    EXPECT_EQ(ziel.pixel, std::vector<uint32_t>(12, 0x123456));
    EXPECT_EQ(ziel.pixel.data(), vorher);
}

}  // namespace
}  // namespace vx
