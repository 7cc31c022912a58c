// The direct BGRX -> Y'CbCr conversion against the BT.709 formulas in double
// precision, its SSE2 form against its plain form, and its edges: odd
// sizes, padded source rows, nothing written beside the picture.
#include "plattform/bgra_direkt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "plattform/bgra_wandlung.h"
#include "plattform/codecstatus.h"

namespace vx {
namespace {

// KG is derived so that the three weights sum to 1: grey then has a luma equal to its own level
// and no chroma.
constexpr double KR = 0.2126, KB = 0.0722, KG = 1.0 - KR - KB;
constexpr uint8_t RAND = 0xA5;  // what the target holds outside the picture
// Makes the row stride differ from four times the width, so a conversion that steps by the width
// reads wrong pixels from the second row on.
constexpr size_t POLSTER = 20;  // bytes after each source row

struct Rgb {
    int r, g, b;
};

// Named colours first, each filling one 2x2 block; pseudo-random pixels after.
const Rgb FARBEN[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                      {128, 128, 128}, {1, 1, 1},     {254, 254, 254}, {255, 255, 0}, {0, 255, 255},
                      {255, 0, 255},   {16, 16, 16},  {235, 235, 235}, {64, 32, 200}};

// A picture of four bytes per pixel, stored as blue, green, red and an unused byte; zeilenbytes
// includes the padding.
struct Quelle {
    uint32_t breite, hoehe;
    size_t zeilenbytes;
    std::vector<uint8_t> bytes;
    Rgb pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = bytes.data() + y * zeilenbytes + 4 * size_t(x);
        return {p[2], p[1], p[0]};
    }
};

// The generator starts from a fixed seed, so the same size gives the same picture on every run and
// a failure can be repeated.
Quelle quelle_bauen(uint32_t breite, uint32_t hoehe) {
    Quelle q{breite, hoehe, 4 * size_t(breite) + POLSTER, {}};
    q.bytes.assign(q.zeilenbytes * hoehe, 0xEE);
    uint32_t zufall = 12345;
    // Rounded up, so that an odd last column gets a block of its own: width 17 gives 9 blocks per
    // row.
    const uint32_t bloecke_je_zeile = (breite + 1) / 2;
    for (uint32_t y = 0; y < hoehe; ++y)
        for (uint32_t x = 0; x < breite; ++x) {
            uint8_t* p = q.bytes.data() + y * q.zeilenbytes + 4 * size_t(x);
            // Blocks are numbered row by row. At width 17 the pixel (0,2) lies in block 9 and
            // takes the tenth named colour; from block 14 on the pixels are pseudo-random.
            const size_t block = size_t(y / 2) * bloecke_je_zeile + x / 2;
            // Advances for named colours too, because the fourth byte is taken from it. Colours
            // use bits 8 and up, since the lowest bits of such a generator repeat after a few
            // steps.
            zufall = zufall * 1103515245u + 12345u;
            Rgb c = block < std::size(FARBEN)
                        ? FARBEN[block]
                        : Rgb{int(zufall >> 8 & 255), int(zufall >> 16 & 255), int(zufall >> 24 & 255)};
            p[0] = uint8_t(c.b);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.r);
            p[3] = uint8_t(zufall);  // X: never read
        }
    return q;
}

// Fills the planes with RAND, row ends included, before anything is converted; the checks for
// stray writes rely on it. A failed allocation is recorded as a test failure and gives an empty
// reference, as ASSERT cannot be used in a function that returns a value.
PixelpufferRef ziel_bauen(uint32_t breite, uint32_t hoehe, uint32_t format) {
    PixelpufferRef b;
    EXPECT_EQ(pixelpuffer_anlegen(breite, hoehe, format, b), PufferStatus::Ok);
    if (b)
        for (size_t i = 0; i < b->ebenenzahl(); ++i) std::fill_n(b->ebene(i), b->ebenengroesse(i), RAND);
    return b;
}

// The codes of a format: scale and offset of luma and chroma, top code.
struct Codes {
    double sy, oy, sc, oc;
    int hoechst;
    bool zehn;
};

// Limited range scales with the word size: 219 and 16 for 8-bit luma become 876 and 64 for 10
// bits. Full range does not, its 10-bit scale is 1023 and not 4 * 255 = 1020. The chroma offset is
// 128 or 512 in both ranges.
Codes codes(uint32_t format) {
    const Formatangaben& f = *formatangaben(format);
    const bool zehn = f.bytes_je_wert == 2;
    const double n = zehn ? 4.0 : 1.0, voll = zehn ? 1023.0 : 255.0;
    // The top code stays 255 or 1023 here as well: it bounds what a word can hold, not the nominal
    // range.
    if (f.begrenzt) return {219 * n, 16 * n, 224 * n, 128 * n, int(voll), zehn};
    return {voll, 0, voll, 128 * n, int(voll), zehn};
}

struct Signal {
    double y, pb, pr;
};

Signal signal(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = KR * r + KG * g + KB * b;
    return {y, (b - y) / (2 * (1 - KB)), (r - y) / (2 * (1 - KR))};
}

// The clamp is needed at the ends of full range: pure blue gives 255 * 0.5 + 128 = 255.5, which
// would round to 256.
int code(double skala, double offset, double e, int hoechst) {
    return int(std::clamp(std::lround(skala * e + offset), 0L, long(hoechst)));
}

// The index counts values, not pixels: in plane 1 the pair i has Cb at 2 * i and Cr at 2 * i + 1.
int lesen(const Pixelpuffer& b, size_t ebene, uint32_t zeile, size_t index, bool zehn) {
    const uint8_t* z = b.ebene(ebene) + zeile * b.zeilenbytes(ebene);
    if (!zehn) return z[index];
    // Ten-bit codes sit in the upper bits of a little-endian word: 512 is stored as 0x8000, the
    // bytes 00 80. The low six bits must be zero, which also catches a word never written, as
    // 0xA5A5 has some of them set.
    const int wort = z[2 * index] | z[2 * index + 1] << 8;
    EXPECT_EQ(wort & 63, 0) << "low bits of a 10-bit word";
    return wort >> 6;
}

// Every code within 1 of the double-precision formulas; neutral chroma
// exactly at its offset for grey blocks; nothing beside the picture.
void gegen_formel_pruefen(const Quelle& q, const Pixelpuffer& b) {
    const Formatangaben& f = *formatangaben(b.format());
    const Codes k = codes(b.format());
    int schlimmste = 0;
    for (uint32_t y = 0; y < q.hoehe; ++y)
        for (uint32_t x = 0; x < q.breite; ++x) {
            const int soll = code(k.sy, k.oy, signal(q.pixel(x, y)).y, k.hoechst);
            const int ist = lesen(b, 0, y, x, k.zehn);
            schlimmste = std::max(schlimmste, std::abs(ist - soll));
            // An ASSERT in a helper leaves only the helper; the calling test goes on with its next
            // statement.
            ASSERT_LE(std::abs(ist - soll), 1) << "luma at " << x << "," << y;
        }
    // Subsampled chroma is rounded up, so odd edges keep a sample of their own: 17x5 pixels have
    // 9x3 pairs.
    const uint32_t cb = f.unterabgetastet ? (q.breite + 1) / 2 : q.breite;
    const uint32_t ch = f.unterabgetastet ? (q.hoehe + 1) / 2 : q.hoehe;
    const uint32_t s = f.unterabgetastet ? 2 : 1;
    for (uint32_t j = 0; j < ch; ++j)
        for (uint32_t i = 0; i < cb; ++i) {
            double pb = 0, pr = 0;
            bool grau = true;
            for (uint32_t dy = 0; dy < s; ++dy)
                for (uint32_t dx = 0; dx < s; ++dx) {
                    // Beyond an odd edge the last column or row is repeated. At width 17 the pair
                    // 8 reads column 16 twice, which gives the same mean as the real pixels alone.
                    const Rgb c = q.pixel(std::min(i * s + dx, q.breite - 1), std::min(j * s + dy, q.hoehe - 1));
                    const Signal e = signal(c);
                    // Averaging the differences equals converting the averaged colour, because the
                    // formulas are linear; the expected value is rounded only once, in code().
                    pb += e.pb / (s * s);
                    pr += e.pr / (s * s);
                    grau = grau && c.r == c.g && c.g == c.b;
                }
            const int ist_b = lesen(b, 1, j, 2 * size_t(i), k.zehn), ist_r = lesen(b, 1, j, 2 * size_t(i) + 1, k.zehn);
            ASSERT_LE(std::abs(ist_b - code(k.sc, k.oc, pb, k.hoechst)), 1) << "Cb at " << i << "," << j;
            ASSERT_LE(std::abs(ist_r - code(k.sc, k.oc, pr, k.hoechst)), 1) << "Cr at " << i << "," << j;
            if (grau) {
                // No tolerance here: one code off would give every grey area a slight tint.
                ASSERT_EQ(ist_b, int(k.oc)) << "grey block " << i << "," << j;
                ASSERT_EQ(ist_r, int(k.oc)) << "grey block " << i << "," << j;
            }
        }
    // Row ends and rows below the picture keep what was there.
    const size_t bytes = k.zehn ? 2 : 1;
    for (size_t e = 0; e < 2; ++e) {
        // Plane 1 holds two values per pair. With 33 pixels, subsampled and 10-bit, cb is 17 and a
        // row uses 2 * 17 * 2 = 68 bytes; from there to the stride RAND must still stand.
        const size_t genutzt = (e == 0 ? q.breite : 2 * cb) * bytes;
        for (uint32_t z = 0; z < b.ebenenhoehe(e); ++z) {
            const uint8_t* zeile = b.ebene(e) + z * b.zeilenbytes(e);
            ASSERT_TRUE(std::all_of(zeile + genutzt, zeile + b.zeilenbytes(e), [](uint8_t v) { return v == RAND; }))
                << "plane " << e << " row " << z << " written beyond the picture";
        }
    }
}

// Compares whole planes with their row ends, so a form that writes past the picture differs too.
// The sizes are taken from the first buffer: both must have the same size and format, with Cb and
// Cr in one plane.
bool ebenen_gleich(const Pixelpuffer& a, const Pixelpuffer& b) {
    for (size_t e = 0; e < 2; ++e)
        if (!std::equal(a.ebene(e), a.ebene(e) + a.ebenengroesse(e), b.ebene(e))) return false;
    return true;
}

struct Fall {
    uint32_t format;
    uint32_t breite, hoehe;
};

// Turns the four bytes of the format code, highest first, into characters. GoogleTest accepts only
// letters, digits and underscores in such a name, and each name once, so a new case needs a size
// not yet listed for its format.
std::string fallname(const ::testing::TestParamInfo<Fall>& i) {
    const uint32_t f = i.param.format;
    std::string n;
    for (int s = 24; s >= 0; s -= 8) n += char(f >> s & 0xFF);
    return n + "_" + std::to_string(i.param.breite) + "x" + std::to_string(i.param.hoehe);
}

class Direkt : public ::testing::TestWithParam<Fall> {};

// Only the plain form is held against the formulas. The vector form has to match it byte for byte
// and is thereby bound to the same limits; a deviation of one code allowed there is an error here.
TEST_P(Direkt, FormelGenauUndVektorGleichSchlicht) {
    const Fall f = GetParam();
    const Quelle q = quelle_bauen(f.breite, f.hoehe);
    auto schlicht = ziel_bauen(f.breite, f.hoehe, f.format);
    ASSERT_TRUE(schlicht);
    ASSERT_TRUE(direkt_wandeln(q.bytes.data(), q.zeilenbytes, *schlicht, Wandelweg::Einfach));
    gegen_formel_pruefen(q, *schlicht);
    auto vektor = ziel_bauen(f.breite, f.hoehe, f.format);
    ASSERT_TRUE(direkt_wandeln(q.bytes.data(), q.zeilenbytes, *vektor, Wandelweg::Sse2));
    EXPECT_TRUE(ebenen_gleich(*schlicht, *vektor));
}

// Odd widths such as 17, 33 and 257 leave pixels over after any even step of a vector loop, and
// the smallest sizes may not fill a single step.
INSTANTIATE_TEST_SUITE_P(
    Formate, Direkt,
    ::testing::Values(Fall{FORMAT_420F, 1, 1}, Fall{FORMAT_420F, 2, 2}, Fall{FORMAT_420F, 3, 2},
                      Fall{FORMAT_420F, 2, 3}, Fall{FORMAT_420F, 17, 5}, Fall{FORMAT_420F, 257, 131},
                      Fall{FORMAT_420F, 333, 300}, Fall{FORMAT_420V, 257, 131}, Fall{FORMAT_X420, 1, 1},
                      Fall{FORMAT_X420, 33, 7}, Fall{FORMAT_X420, 333, 300}, Fall{FORMAT_XF20, 257, 131},
                      Fall{FORMAT_XF44, 1, 1}, Fall{FORMAT_XF44, 3, 2}, Fall{FORMAT_XF44, 257, 131},
                      Fall{FORMAT_XF44, 333, 300}, Fall{FORMAT_X444, 257, 131}, Fall{FORMAT_444F, 257, 131},
                      Fall{FORMAT_444V, 17, 5}),
    fallname);

// Through the capture's conversion: unscaled pictures take the direct
// form, and agree with libswscale's pass within a few codes; the target
// carries the BT.709 attachments either way.
TEST(Wandlung, UnskaliertDirektUndWieLibswscale) {
    const Quelle q = quelle_bauen(320, 180);
    for (uint32_t format : {FORMAT_420F, FORMAT_X420, FORMAT_XF44}) {
        auto direkt = ziel_bauen(320, 180, format), skaliert = ziel_bauen(320, 180, format);
        auto schlicht = ziel_bauen(320, 180, format);
        BgraWandlung w, s;
        s.skalierer_erzwingen(true);
        ASSERT_EQ(w.wandeln(q.bytes.data(), q.zeilenbytes, 320, 180, *direkt), codec::OK);
        ASSERT_EQ(s.wandeln(q.bytes.data(), q.zeilenbytes, 320, 180, *skaliert), codec::OK);
        ASSERT_TRUE(direkt_wandeln(q.bytes.data(), q.zeilenbytes, *schlicht, Wandelweg::Einfach));
        // Equality with the plain form, byte for byte, shows that the unscaled picture did not go
        // through the scaler, whatever form the direct way picked.
        EXPECT_TRUE(ebenen_gleich(*direkt, *schlicht));
        const Farbanhang bt709{farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2};
        EXPECT_EQ(direkt->farbe(), bt709);
        EXPECT_EQ(skaliert->farbe(), bt709);
        // The 10-bit tolerance of 6 is 1.5 codes on the 8-bit scale, so it is slightly tighter
        // than the 2 allowed there.
        const bool zehn = formatangaben(format)->bytes_je_wert == 2;
        // Luma of both passes: same formulas, different rounding.
        for (uint32_t y = 0; y < 180; y += 7)
            for (uint32_t x = 0; x < 320; x += 5)
                ASSERT_NEAR(lesen(*direkt, 0, y, x, zehn), lesen(*skaliert, 0, y, x, zehn), zehn ? 6 : 2)
                    << x << "," << y;
    }
}

// Targets with separate Cb and Cr planes are refused, not written as pairs.
TEST(Wandlung, GetrennteEbenenWerdenAbgelehnt) {
    const Quelle q = quelle_bauen(32, 16);
    // Both transfer settings are tried, as the refusal has to hold for the PQ pass as well as for
    // the plain one.
    for (bool pq : {false, true}) {
        PixelpufferRef ziel;
        ASSERT_EQ(pixelpuffer_anlegen(32, 16, FORMAT_XF44, ziel, Ebenenlage::Getrennt), PufferStatus::Ok);
        BgraWandlung w;
        w.pq_setzen(pq, 203);
        EXPECT_EQ(w.wandeln(q.bytes.data(), q.zeilenbytes, 32, 16, *ziel), codec::UMWANDLUNG_NICHT_UNTERSTUETZT) << pq;
    }
}

// The HDR10 pass remembers the colours it computed: a picture with many
// colours (colliding in what it remembers) and repeats gives every pixel
// what the pixel alone gives.
TEST(Wandlung, HdrGemerkteFarbenWieEinzeln) {
    const Quelle q = quelle_bauen(96, 64);
    // With the lower half repeated, each of its colours has been converted before, 32 rows
    // earlier, with many others in between that may have displaced it.
    Quelle wiederholt = q;
    for (uint32_t y = 32; y < 64; ++y)  // the lower half repeats the upper half
        std::copy_n(q.bytes.data() + (y - 32) * q.zeilenbytes, q.zeilenbytes,
                    wiederholt.bytes.data() + y * q.zeilenbytes);
    BgraWandlung w;
    w.pq_setzen(true, 203);
    auto bild = ziel_bauen(96, 64, FORMAT_XF44);
    ASSERT_EQ(w.wandeln(wiederholt.bytes.data(), wiederholt.zeilenbytes, 96, 64, *bild), codec::OK);
    // Shows that the PQ pass ran; without it the comparison below would say nothing about
    // remembered colours.
    EXPECT_EQ(bild->farbe().transfer, std::optional<std::string>(farbe::SMPTE_ST_2084_PQ));
    auto einzeln = ziel_bauen(1, 1, FORMAT_XF44);
    BgraWandlung allein;  // one pixel per call: nothing remembered from the last
    allein.pq_setzen(true, 203);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x) {
            // Points into the picture itself; with a single row of one pixel, a stride of 4 is
            // enough.
            const uint8_t* p = wiederholt.bytes.data() + y * wiederholt.zeilenbytes + 4 * size_t(x);
            ASSERT_EQ(allein.wandeln(p, 4, 1, 1, *einzeln), codec::OK);
            ASSERT_EQ(lesen(*bild, 0, y, x, true), lesen(*einzeln, 0, 0, 0, true)) << x << "," << y;
            // One chroma pair per pixel makes this comparison possible: in a subsampled format the
            // neighbours would be mixed in, and a pixel converted alone could not match.
            ASSERT_EQ(lesen(*bild, 1, y, 2 * size_t(x), true), lesen(*einzeln, 1, 0, 0, true)) << x << "," << y;
            ASSERT_EQ(lesen(*bild, 1, y, 2 * size_t(x) + 1, true), lesen(*einzeln, 1, 0, 1, true)) << x << "," << y;
        }
}

}  // namespace
}  // namespace vx
