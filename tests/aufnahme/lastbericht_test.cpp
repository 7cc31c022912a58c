// The load report's message and the processor line it reads.
#include "host/service/lastbericht.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/kodierung/encoderausgabe.h"
#include "plattform/bytes.h"

namespace vx::host {
namespace {

TEST(Lastbericht, FelderUndGrenzen) {
    Lastwerte l;
    l.prozessoren = 537;
    l.eigen = 12;
    l.speicher_mib = 3000;
    l.physisch_mib = 24000;
    l.eigen_mib = 80;
    struct Fall {
        uint64_t latenz_us;
        double bilder_je_s;
        uint16_t latenz_feld, rate_feld;
    };
    // 150 pictures in 5 s give 300; nothing gives 0; both fields saturate.
    for (Fall f : {Fall{12'345, 30.0, 123, 300}, Fall{0, 0.0, 0, 0}, Fall{99'000'000, 1e9, 65535, 65535}}) {
        auto b = last_kodieren(l, f.latenz_us, f.bilder_je_s);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(u16le_lesen(&b[2]), 537);
        EXPECT_EQ(u16le_lesen(&b[4]), 12);
        EXPECT_EQ(u16le_lesen(&b[6]), 0xFFFF);
        EXPECT_EQ(u16le_lesen(&b[8]), 1);
        EXPECT_EQ(u32le_lesen(&b[10]), 3000u);
        EXPECT_EQ(u32le_lesen(&b[14]), 24000u);
        EXPECT_EQ(u32le_lesen(&b[18]), 80u);
        EXPECT_EQ(u16le_lesen(&b[22]), f.latenz_feld);
        EXPECT_EQ(u16le_lesen(&b[24]), f.rate_feld);
        EXPECT_EQ(b[26] | b[27], 0);
    }
}

TEST(Lastbericht, ProzessorzeileVonProcStat) {
    auto t = prozessorticks_lesen("cpu  100 5 50 800 20 3 2 1 0 0\ncpu0 1 2 3 4 5 6 7 8\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first, 161u);          // user, nice, system, irq, softirq, steal
    EXPECT_EQ(t->second, 161u + 820u);  // plus idle and iowait
    EXPECT_FALSE(prozessorticks_lesen("intr 1 2 3\n"));
    EXPECT_FALSE(prozessorticks_lesen("cpu  1 2 3\n"));
}

TEST(Lastbericht, ErsteProbeOhneLast) {
    Lastwerte l;
    l.prozessoren = 7;
    vx_last_probe(&l);
    EXPECT_EQ(l.prozessoren, 0);
    EXPECT_EQ(l.eigen, 0);
    EXPECT_GT(l.physisch_mib, 0u);
    EXPECT_EQ(l.grafik, 0xFFFF);
}

// The report's mean comes from a sum and a count taken while the encoder
// output adds to them: every report must pair the sum with its own count,
// and no picture may be lost or counted twice between reports.
TEST(Lastbericht, LatenzSummeUndAnzahlGehoerenZusammen) {
    constexpr uint64_t BILD_US = 1000;
    constexpr uint64_t BILDER = 300'000;
    Latenzsumme l;
    std::atomic<bool> fertig{false};
    std::thread ausgabe([&] {
        for (uint64_t i = 0; i < BILDER; ++i) l.merken(BILD_US);
        fertig = true;
    });
    uint64_t summe = 0, anzahl = 0, falsch = 0;
    auto nehmen = [&] {
        const auto [s, n] = l.nehmen();
        if (s != n * BILD_US) ++falsch;
        summe += s;
        anzahl += n;
    };
    while (!fertig) nehmen();
    ausgabe.join();
    nehmen();
    EXPECT_EQ(falsch, 0u);
    EXPECT_EQ(anzahl, BILDER);
    EXPECT_EQ(summe, BILDER * BILD_US);
}

}  // namespace
}  // namespace vx::host
