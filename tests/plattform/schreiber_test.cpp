// The bounded writers: a write past the bound or a length prefix too narrow
// for its field writes nothing and fails the writer for good.
#include "plattform/bytes.h"
#include "plattform/pufferschreiber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace vx {
namespace {

TEST(Schreiber, WireBytesLittleAndBigEndian) {
    Bytes b;
    ByteSchreiber s(b);
    s.u8(0x01);
    s.u16le(0x0302);
    s.u32le(0x07060504);
    s.u16be(0x0809);
    s.u32be(0x0A0B0C0D);
    s.u64le(0x1615141312111000);
    s.f32le(1.0f);
    s.u8_laenge_praefix(als_bytes("ab"));
    s.u16le_laenge_praefix(als_bytes("c"));
    ASSERT_TRUE(s.ok());
    const Bytes erwartet{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                         0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x00, 0x00, 0x80, 0x3F,
                         0x02, 'a',  'b',  0x01, 0x00, 'c'};
    EXPECT_EQ(b, erwartet);

    // What the reader reads back is what was written.
    ByteLeser l(b);
    uint8_t a;
    uint16_t c;
    uint32_t d;
    ASSERT_TRUE(l.u8(a) && l.u16le(c) && l.u32le(d));
    EXPECT_EQ(c, 0x0302);
    EXPECT_EQ(d, 0x07060504u);
}

struct Grenzfall {
    const char* name;
    size_t grenze;
    std::function<void(ByteSchreiber&)> schreiben;
    size_t bleibt;  // bytes written before the refused write
    bool ok;
};

TEST(Schreiber, GrenzeUndLaengenpraefix) {
    const std::string lang255(255, 'x'), lang256(256, 'x'), lang65536(65536, 'y');
    const Grenzfall faelle[] = {
        {"passt genau", 7, [](ByteSchreiber& s) { s.u8(1), s.u16le(2), s.u32le(3); }, 7, true},
        {"ein Byte zu viel", 6, [](ByteSchreiber& s) { s.u8(1), s.u16le(2), s.u32le(3); }, 3, false},
        {"nach dem Fehler nichts mehr", 2, [](ByteSchreiber& s) { s.u16le(1), s.u8(2), s.u8(3); }, 2, false},
        {"Feld ueber die Grenze", 10, [](ByteSchreiber& s) { s.u8(1), s.text("0123456789"); }, 1, false},
        {"u8-Praefix 255", SIZE_MAX, [&](ByteSchreiber& s) { s.u8_laenge_praefix(als_bytes(lang255)); }, 256, true},
        {"u8-Praefix 256", SIZE_MAX, [&](ByteSchreiber& s) { s.u8_laenge_praefix(als_bytes(lang256)); }, 0, false},
        {"u16-Praefix 65536", SIZE_MAX,
         [&](ByteSchreiber& s) { s.u16le_laenge_praefix(als_bytes(lang65536)); }, 0, false},
    };
    for (const Grenzfall& f : faelle) {
        SCOPED_TRACE(f.name);
        Bytes b{0xEE};  // bytes already there do not count against the bound
        ByteSchreiber s(b, f.grenze);
        f.schreiben(s);
        EXPECT_EQ(s.ok(), f.ok);
        EXPECT_EQ(b.size(), 1 + f.bleibt);
    }
}

TEST(Puffer, FestePufferBleibenInIhremRaum) {
    uint8_t puffer[8];
    std::memset(puffer, 0xAA, sizeof puffer);
    PufferSchreiber s({puffer, 6});
    s.u16le(0x0201);
    s.u32le(0x06050403);
    EXPECT_TRUE(s.ok());
    s.u8(7);  // the seventh byte is outside the writer's room
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.geschrieben(), 6u);
    const uint8_t erwartet[8] = {1, 2, 3, 4, 5, 6, 0xAA, 0xAA};
    EXPECT_EQ(0, std::memcmp(puffer, erwartet, sizeof puffer));

    PufferSchreiber t({puffer, sizeof puffer});
    const std::string lang(256, 'x');
    t.u8_laenge_praefix(als_bytes(lang));
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.geschrieben(), 0u);
    EXPECT_EQ(t.raum(1), nullptr);
}

}  // namespace
}  // namespace vx
