// Encoded test streams as the host sends them, and the messages that
// describe them, for tests that feed a receive loop.
#pragma once

#include <vector>

#include "host/capture/testbild.h"
#include "tests/codec/codechilfe.h"

namespace vx::test {

inline constexpr int KANDIDAT_H264 = 4;

struct Einheit {
    Bytes daten;
    bool schluessel = false;
};

// `n` pictures of the test picture of b x h, the first a key picture; a key
// picture every `abstand` pictures.
inline std::vector<Einheit> strom_von(int kandidat, uint32_t b, uint32_t h, int n, int abstand = 1000) {
    host::Testbild tb;
    tb.start(b, h, host::kandidat_eingabeformat(kandidat), false);
    std::vector<Kodierprobe> proben;
    KompressionRef s = kandidat_sitzung(kandidat, b, h, 4000, false, proben);
    EXPECT_TRUE(s);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(s->bild_codieren(tb.naechstes(), {i, 60}, {1, 60}, i % abstand == 0 && i > 0, uint64_t(i), nullptr),
                  0);
    s->abschliessen();
    std::vector<Einheit> aus;
    for (const Kodierprobe& p : proben) aus.push_back({annexb(p), p.schluesselbild});
    return aus;
}

// The stream information of an H.264 stream of b x h at 60 pictures/s.
inline Bytes strominfo_h264(uint32_t b, uint32_t h) {
    Bytes n(8);
    u16le_setzen(&n[0], uint16_t(b));
    u16le_setzen(&n[2], uint16_t(h));
    u16le_setzen(&n[4], 60);
    n[6] = 2;
    n[7] = 3;
    return n;
}

// The same for a 4:4:4 picture of b x h folded into the H.264 stream of
// 2b x 2h.
inline Bytes strominfo_gefaltet(uint32_t b, uint32_t h) {
    Bytes n = strominfo_h264(b, h);
    n.resize(29);
    n[24] = 1;
    u16le_setzen(&n[25], uint16_t(2 * b));
    u16le_setzen(&n[27], uint16_t(2 * h));
    return n;
}

}  // namespace vx::test
