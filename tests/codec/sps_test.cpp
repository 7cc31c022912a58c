// Annex B splitting, emulation prevention, Exp-Golomb codes, the SPS
// reading that picks the decoder's output format, and the colour texts.
#include <gtest/gtest.h>

#include "plattform/pixelpuffer.h"
#include "src/anzeige/sps.h"

namespace vx {
namespace {

using Paare = std::vector<std::pair<size_t, size_t>>;

// Each pair holds the offset of a unit's first byte after its start code and the offset just past
// its last byte. In the first case the zero at index 5 precedes the start code at 6 to 8, so the
// first unit ends at 5, not at 6. A unit that is empty once its trailing zeros are gone is left
// out, as between the two start codes of the second case.
TEST(Parametersaetze, NalEinheitenFinden) {
    struct {
        Bytes ein;
        Paare aus;
    } faelle[] = {
        {{0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB}, {{3, 5}, {9, 11}}},
        {{0, 0, 1, 0, 0, 0, 1, 0x67}, {{7, 8}}},
        {{0, 0}, {}},
        {{0x12, 0x34, 0, 0, 1, 0x09, 0xF0}, {{5, 7}}},
        {{0, 0, 1}, {}},
        {{0x65, 0x66, 0x67}, {}},
        // Bytes 1 that end no start code, one at the very start.
        {{1, 0, 1, 0, 0, 1, 0x41, 1, 0, 1, 0, 0, 1}, {{6, 10}}},
        {{0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{5, 6}}},
    };
    for (const auto& f : faelle) EXPECT_EQ(nal_einheiten_finden(f.ein), f.aus);
}

// Random streams thick with zeros and ones, against a plain byte loop.
TEST(Parametersaetze, NalEinheitenWieEinfacheSuche) {
    // The reference looks at every offset in turn, slow but easy to check by eye, and must give
    // the same pairs as nal_einheiten_finden, order included.
    auto einfach = [](const Bytes& d) {
        Paare aus;
        // Gives the offset of the next start code at or after ab, or d.size() if there is none.
        // That end value closes the last unit and also stops the outer loop.
        auto naechster = [&](size_t ab) {
            for (size_t i = ab; i + 3 <= d.size(); ++i)
                if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
            return d.size();
        };
        if (d.size() <= 2) return aus;
        for (size_t start = naechster(0); start < d.size();) {
            // The search resumes behind the three bytes of the start code. Zeros before the
            // following one are then cut off, since they may belong to a four-byte start code or
            // be padding.
            size_t beginn = start + 3, folgender = naechster(beginn), ende = folgender;
            while (ende > beginn && d[ende - 1] == 0) --ende;
            // Two start codes in a row, or only zeros between them, leave ende at beginn and give
            // no pair.
            if (ende > beginn) aus.emplace_back(beginn, ende);
            start = folgender;
        }
        return aus;
    };
    // A fixed seed makes every run repeatable, so the run number in a failure message is enough to
    // find the stream again.
    uint32_t zustand = 12345;
    for (int lauf = 0; lauf < 2000; ++lauf) {
        zustand = zustand * 1103515245u + 12345u;
        // The top eight bits give lengths from 0 to 255, so empty streams and ones too short for a
        // start code can come up too.
        Bytes d(zustand >> 24);
        for (auto& b : d) {
            zustand = zustand * 1103515245u + 12345u;
            // The upper half of the state is used because the low bits of such a generator repeat
            // after short periods.
            const uint32_t w = zustand >> 16;
            // About a third of the bytes are 0 and a third are 1, so a given place starts 0 0 1
            // about once in 27 times. With evenly spread bytes it would be once in 16 million, and
            // the streams would hardly test anything.
            b = w % 3 == 0 ? 0 : w % 3 == 1 ? 1 : uint8_t(w >> 8);
        }
        ASSERT_EQ(nal_einheiten_finden(d), einfach(d)) << "Lauf " << lauf;
    }
}

TEST(Parametersaetze, KennungenImBereichDesCodecs) {
    const auto H264 = Videocodec::H264, HEVC = Videocodec::HEVC;
    // The built-in HEVC sets (VPS, SPS with its profile, PPS), all id 0.
    const Bytes vps = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00,
                       0xbc, 0x08, 0x00, 0x00, 0x03, 0x00, 0x00, 0x78, 0x17, 0x02, 0x40};
    // The id sits behind one byte of leading fields and twelve bytes of profile and level. Two
    // bytes 03 in between are emulation prevention: without them the id is the first bit of 0x90,
    // a 1, which reads as 0. A reader that left them in would look two bytes too early.
    const Bytes sps = {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0xbc, 0x08, 0x00, 0x00, 0x03,
                       0x00, 0x00, 0x78, 0x90, 0x00, 0x78, 0x10, 0x02, 0x20, 0xf8, 0x96, 0xc4, 0x0b};
    struct Fall {
        Videocodec codec;
        Satzart art;
        Bytes nal;
        // Empty means refused: an id past the codec's range, a set cut off before its id, a NAL
        // type that does not match art, or a VPS asked of H.264. The limits are tested on both
        // sides, for example 00000100 00000000 is five zeros, a one and five zero bits, so 32 - 1
        // = 31, while 0x20 in the second byte gives 32.
        std::optional<uint32_t> kennung;
    } faelle[] = {
        {HEVC, Satzart::VPS, vps, 0},
        {HEVC, Satzart::VPS, {0x40, 0x01, 0xFC}, 15},
        {HEVC, Satzart::SPS, sps, 0},
        {HEVC, Satzart::SPS, Bytes(sps.begin(), sps.begin() + 8), std::nullopt},  // ends in the profile
        {HEVC, Satzart::PPS, {0x44, 0x01, 0xC0}, 0},
        {HEVC, Satzart::PPS, {0x44, 0x01, 0x02, 0x00}, 63},   // ue 0000001000000
        {HEVC, Satzart::PPS, {0x44, 0x01, 0x02, 0x08}, std::nullopt},  // 64
        {HEVC, Satzart::PPS, {0x42, 0x01, 0xC0}, std::nullopt},  // an SPS
        {H264, Satzart::SPS, {0x67, 0x42, 0x00, 0x1E, 0x80}, 0},
        {H264, Satzart::SPS, {0x67, 0x42, 0x00, 0x1E, 0x04, 0x00}, 31},
        {H264, Satzart::SPS, {0x67, 0x42, 0x00, 0x1E, 0x04, 0x20}, std::nullopt},  // 32
        {H264, Satzart::SPS, {0x67, 0x42, 0x00}, std::nullopt},
        {H264, Satzart::PPS, {0x68, 0xCE, 0x3C, 0x80}, 0},
        {H264, Satzart::PPS, {0x68, 0x00, 0x80, 0x00}, 255},
        {H264, Satzart::PPS, {0x68, 0x00, 0x80, 0x80}, std::nullopt},  // 256
        {H264, Satzart::VPS, {0x40, 0x01, 0x0C}, std::nullopt},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(satzkennung_lesen(f.codec, f.art, f.nal), f.kennung)
            << (f.codec == H264 ? "H.264 " : "HEVC ") << int(f.art) << " " << f.nal.size();
}

TEST(Parametersaetze, EmulationsschutzEntfernen) {
    EXPECT_EQ(emulationsschutz_entfernen(Bytes{0, 0, 3, 1}), (Bytes{0, 0, 1}));
    // Only the first 3 goes. Dropping it restarts the count of zeros, so the second 3 is data.
    EXPECT_EQ(emulationsschutz_entfernen(Bytes{0, 0, 3, 3}), (Bytes{0, 0, 3}));
    EXPECT_EQ(emulationsschutz_entfernen(Bytes{0, 3}), (Bytes{0, 3}));
    // After a dropped 3 the count begins anew, and the next two zeros make the second 3 removable
    // as well.
    EXPECT_EQ(emulationsschutz_entfernen(Bytes{0, 0, 3, 0, 0, 3, 0}), (Bytes{0, 0, 0, 0, 0}));
}

TEST(Parametersaetze, ExpGolomb) {
    struct {
        Bytes daten;
        std::optional<uint32_t> wert;
        // The bits consumed, also after a failed read. 00001000 announces four more bits but only
        // three are left, so there is no value and the reader stands at the end, 8. The largest
        // case takes 31 zeros, the one and 31 more bits, 63 in all.
        size_t position;
    } faelle[] = {
        {{0b10000000}, 0, 1},
        {{0b01000000}, 1, 3},
        {{0b01100000}, 2, 3},
        {{0b00111000}, 6, 5},
        {{0, 0, 0, 0}, std::nullopt, 32},
        {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}, 4294967294u, 63},
        {{0b00010000}, 7, 7},
        {{0b00001000}, std::nullopt, 8},
    };
    for (const auto& f : faelle) {
        BitLeser b(f.daten);
        EXPECT_EQ(exp_golomb_lesen(b), f.wert);
        EXPECT_EQ(b.position(), f.position);
    }
}

TEST(Parametersaetze, H264SpsLesen) {
    // Baseline 66 and Main 77: 4:2:0 8 bit without reading further.
    EXPECT_EQ(sps_lesen_h264(Bytes{0x67, 66, 0, 30, 0x80}), (SpsLesung{1, 8}));
    EXPECT_EQ(sps_lesen_h264(Bytes{0x67, 77, 0, 30, 0x80}), (SpsLesung{1, 8}));
    // High 4:4:4 Predictive: id 0, chroma 3, separate plane 0, luma depth - 8 = 2.
    // bits: 1 | 00100 | 0 | 011 ...
    Bytes hoch = {0x67, 244, 0, 30, 0b10010000, 0b11000000};
    ASSERT_EQ(sps_lesen_h264(hoch), (SpsLesung{3, 10}));
    EXPECT_EQ(ausgabeformat_waehlen(sps_lesen_h264(hoch), true), FORMAT_XF44);
    // The reading is the same; only the range flag decides between the full-range and the
    // limited-range format.
    EXPECT_EQ(ausgabeformat_waehlen(sps_lesen_h264(hoch), false), FORMAT_X444);
    // Cut off, wrong type, chroma 4.
    EXPECT_FALSE(sps_lesen_h264(Bytes{0x67, 244, 0}));
    EXPECT_FALSE(sps_lesen_h264(Bytes{0x68, 66, 0, 30, 0x80}));
    EXPECT_FALSE(sps_lesen_h264(Bytes{0x67, 100, 0, 30, 0b10010100, 0}));
    // Id 0 and chroma 1 can be read here, but the data ends within the luma depth. A partial
    // reading is not returned.
    EXPECT_FALSE(sps_lesen_h264(Bytes{0x67, 100, 0, 30, 0b10100000}));
}

TEST(Parametersaetze, HevcSpsLesen) {
    // sub-layers 0: id from bit 104, then chroma_format_idc.
    Bytes kopf = {0x42, 0x01, 0x01};
    Bytes sps = kopf;
    // With the byte before them these twelve make 13 bytes after the two-byte NAL header, which is
    // why the id starts at bit 104.
    for (int i = 0; i < 12; ++i) sps.push_back(0x11);  // profile, tier, level (no 00 00 pairs)
    // id 0 (1) | chroma 3 (00100) | separate 0 | w=1 (010) | h=1 (010) | window 0 |
    // luma 2 (011) | chroma 2 (011)
    // 1 00100 0 0 | 10 010 0 01 | 1 011 0000
    sps.push_back(0b10010000);
    sps.push_back(0b10010001);
    sps.push_back(0b10110000);
    EXPECT_EQ(sps_lesen_hevc(sps), (SpsLesung{3, 10}));
    // Cut short: not readable, the widest format.
    Bytes kurz(sps.begin(), sps.end() - 2);
    // Id and chroma format are still there, but the cut falls into the width, ahead of the bit
    // depths.
    EXPECT_FALSE(sps_lesen_hevc(kurz));
    EXPECT_EQ(ausgabeformat_waehlen(sps_lesen_hevc(kurz), true), FORMAT_XF44);
    EXPECT_FALSE(sps_lesen_hevc(Bytes{0x40, 0x01, 0x01}));
}

// Only chroma 3 or an unreadable SPS leads to a 4:4:4 format. Chroma 0 and 2 get a 4:2:0 one, and
// the bit depth and range pick the variant.
TEST(Parametersaetze, AusgabeformatTabelle) {
    struct {
        std::optional<SpsLesung> l;
        bool voll;
        uint32_t f;
    } faelle[] = {
        {SpsLesung{3, 8}, true, FORMAT_444F},   {SpsLesung{3, 8}, false, FORMAT_444V},
        {SpsLesung{3, 10}, true, FORMAT_XF44},  {SpsLesung{1, 8}, true, FORMAT_420F},
        {SpsLesung{1, 8}, false, FORMAT_420V},  {SpsLesung{1, 10}, true, FORMAT_XF20},
        {SpsLesung{2, 10}, false, FORMAT_X420}, {SpsLesung{0, 8}, true, FORMAT_420F},
        {std::nullopt, false, FORMAT_X444},
    };
    for (const auto& f : faelle) EXPECT_EQ(ausgabeformat_waehlen(f.l, f.voll), f.f);
}

TEST(Parametersaetze, PixelformatErlaubt) {
    for (uint32_t f : {FORMAT_420F, FORMAT_420V, FORMAT_444F, FORMAT_444V, FORMAT_XF20, FORMAT_X420, FORMAT_XF44, FORMAT_X444})
        EXPECT_TRUE(pixelformat_erlaubt(f));
    for (const char* f : {"BGRA", "2vuy", "422f", "xf22", "x422"}) {
        // The loop variable is a bare pointer, while vierzeichen is handed an array of five
        // characters, so the code is copied with its closing zero.
        char z[5] = {f[0], f[1], f[2], f[3], 0};
        EXPECT_FALSE(pixelformat_erlaubt(vierzeichen(reinterpret_cast<const char(&)[5]>(z)))) << f;
    }
    // The first character is the top byte: "420f" is 0x34323066, which is 875704422. Fixed numbers
    // catch a swapped byte order that comparing the constants with each other would not.
    EXPECT_EQ(FORMAT_420F, 875704422u);
    EXPECT_EQ(FORMAT_XF20, 2019963440u);
    EXPECT_EQ(FORMAT_XF44, 2019963956u);
}

TEST(Parametersaetze, FarbwortAusDerFormatbeschreibung) {
    struct {
        std::optional<bool> voll;
        // The order here is primaries, transfer, matrix, but farbwort takes range, transfer,
        // primaries, matrix. The row with 12, 16 and 5 has three different numbers and so would
        // show a mix-up.
        std::optional<std::string> p, t, m;
        Farbwort wort;
        const char* text;
    } faelle[] = {
        {true, farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbwort(1, 1, 1, 1), "SDR/BT.709"},
        {false, farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbwort(0, 1, 1, 1), "SDR/BT.709 begrenzt"},
        {false, farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ, farbe::ITU_R_2020, farbwort(0, 16, 9, 9), "PQ/BT.2020 begrenzt"},
        // HLG counts as SDR; BT.601 matrix is named.
        {true, farbe::ITU_R_2020, farbe::ITU_R_2100_HLG, farbe::ITU_R_601_4, farbwort(1, 1, 1, 6), "SDR/BT.709, Matrix BT.601"},
        // Unknown texts: the number after the last '#', else 2.
        {true, "H.273#12", "Foo#+16", "H.273#5", farbwort(1, 16, 12, 5), "PQ/Primaerfarben 12"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, farbwort(0, 1, 1, 1), "SDR/BT.709 begrenzt"},
        {true, "x#256", "kein Zeichen", std::string(70, '#') + "16", farbwort(1, 1, 1, 1), "SDR/BT.709"},
    };
    for (const auto& f : faelle) {
        Formatbeschreibung b;
        b.voller_bereich = f.voll;
        b.primaerfarben = f.p;
        b.transfer = f.t;
        b.matrix = f.m;
        EXPECT_EQ(farbwort_aus_format(b), f.wort);
        // The text is made from the word alone. In the HLG row it therefore says BT.709, although
        // the description named BT.2020 primaries.
        EXPECT_EQ(farbbeschreibung_text(farbwort_aus_format(b)), f.text);
    }
    EXPECT_EQ(farbbeschreibung_text(farbwort(1, 7, 3, 1)), "Transfer 7/Primaerfarben 3");
}

TEST(Parametersaetze, HdrinfoText) {
    // The seventh value counts in steps of 0.0001 nit, so 50 is printed as 0.0050, while the 1000
    // before it is in whole nits.
    Stromfarbe pq{1, 16, 9, 9, 203, 1000, 50, 0, 0, 0};
    EXPECT_EQ(hdrinfo_text(pq), "PQ/BT.2020, Weiss 203 nit, Mastering 0.0050-1000 nit, MaxCLL 0, MaxFALL 0");
    Stromfarbe sdr{1, 1, 1, 1, 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(hdrinfo_text(sdr), "SDR/BT.709, Grund 7 (kein IN_ANZEIGE vom Client)");
    // A reason without a text of its own still shows its number.
    sdr.grund = 9;
    EXPECT_EQ(hdrinfo_text(sdr), "SDR/BT.709, Grund 9 (unbekannter Grund)");
}

}  // namespace
}  // namespace vx
