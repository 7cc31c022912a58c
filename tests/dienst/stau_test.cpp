// The stall check with figures fed by the test: Linux caps the send buffer
// (net.core.wmem_max) and TCP_NOTSENT_LOWAT holds the unsent queue near
// 64 KiB, so a real socket never shows the queues these thresholds are for.
#include "host/basis/stau.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vx::host;

namespace {

constexpr int64_t S = 1'000'000;
constexpr uint32_t KIB = 1024;
constexpr uint32_t MIB = 1024 * 1024;

struct Lauf {
    Stauzustand z;
    StauEingabe e;
    Lauf() {
        e.byte_grenze = 6 * MIB;
        e.gesamt = 100 * MIB;
    }
    // One check at time t (µs) with q unsent bytes after `neu` more bytes
    // were handed to the socket.
    Staustufe schritt(int64_t t, uint32_t q, uint64_t neu = 0) {
        e.jetzt_us = t;
        e.unversandt = q;
        e.gesamt += neu;
        return z.pruefen(e);
    }
};

// Drives a queue that stays at q and drains nothing, checking every 0.5 s
// from t0; returns the time of the drop or -1 when none came before `bis`.
int64_t abwurfzeit(Lauf& l, int64_t t0, uint32_t q, int64_t bis) {
    for (int64_t t = t0; t <= bis; t += S / 2)
        if (l.schritt(t, q) == Staustufe::ZuschauerWeg) return t - t0;
    return -1;
}

// A gap of `luecke` without drain while more than 64 KiB (but less than
// the threshold) are queued, ending at t0 + luecke + 1 s.
void luecke_zeigen(Lauf& l, int64_t t0, int64_t luecke) {
    l.schritt(t0, 100 * KIB, 10 * KIB);  // drained
    for (int64_t t = t0 + S; t <= t0 + luecke; t += S) l.schritt(t, 100 * KIB);
    l.schritt(t0 + luecke + S, 100 * KIB, 10 * KIB);  // drained again
}

}  // namespace

TEST(Stau, BytegrenzeFolgtDerBildgroesseUndDemSpielmodus) {
    struct Fall {
        bool spiel;
        uint32_t q;
        Staustufe erwartet;
    };
    // 1 MiB queued, no drain, no known rate, pictures of 100 KB on average.
    const std::vector<Fall> faelle = {
        {false, 1 * MIB, Staustufe::Frei},
        {true, 1 * MIB, Staustufe::UeberBytes},
        {false, 2 * MIB + 1, Staustufe::UeberBytes},
        {true, 512 * KIB, Staustufe::Frei},
    };
    for (const Fall& f : faelle) {
        Lauf l;
        l.e.spielmodus = f.spiel;
        l.e.bytes_je_bild = 100'000;
        l.e.fortschritt_us = 10 * S;
        EXPECT_EQ(l.schritt(10 * S, f.q), f.erwartet) << f.spiel << " " << f.q;
        EXPECT_EQ(l.z.schwelle(), f.spiel ? 512 * KIB : 2 * MIB);
    }
}

TEST(Stau, GrosseBilderHebenDieSchwelleBisZurGrenzeDesSendepuffers) {
    Lauf l;
    l.e.bytes_je_bild = 2'000'000;  // 2 x 2 MB = 4 MB
    l.e.fortschritt_us = 0;
    l.schritt(S, 0);
    EXPECT_EQ(l.z.schwelle(), 4'000'000);
    l.e.byte_grenze = 3 * MIB;  // three quarters of a 4 MiB buffer
    l.schritt(3 * S, 0);
    EXPECT_EQ(l.z.schwelle(), 2 * MIB);  // progress older than 2.5 s: pictures no longer count
    l.e.fortschritt_us = 3 * S;
    l.schritt(3 * S, 0);
    EXPECT_EQ(l.z.schwelle(), 3 * MIB);
}

TEST(Stau, RateschwelleNachGemessenemAbfluss) {
    struct Fall {
        bool spiel;
        double rate;
        uint32_t q;
        Staustufe erwartet;
        int64_t schwelle;
    };
    const std::vector<Fall> faelle = {
        {false, 10e6, 1'500'000, Staustufe::UeberRate, 1'000'000},  // 0.1 s of 10 MB/s
        {false, 10e6, 900'000, Staustufe::Frei, 1'000'000},
        {false, 100e3, 140 * KIB, Staustufe::UeberRate, 128 * KIB},  // at least 128 KiB
        {false, 100e3, 100 * KIB, Staustufe::Frei, 128 * KIB},
        {true, 4e6, 300'000, Staustufe::UeberRate, 200'000},  // 0.05 s in gaming mode
        {true, 100e3, 60 * KIB, Staustufe::Frei, 64 * KIB},
    };
    for (const Fall& f : faelle) {
        Lauf l;
        l.e.spielmodus = f.spiel;
        l.e.abflussrate = f.rate;
        l.e.abflussrate_gemessen_us = 5 * S;
        l.e.fortschritt_us = 9 * S;
        EXPECT_EQ(l.schritt(10 * S, f.q), f.erwartet) << f.rate << " " << f.q;
        EXPECT_EQ(l.z.schwelle(), f.schwelle);
    }
    // A rate measured more than 10 s ago no longer counts.
    Lauf alt;
    alt.e.abflussrate = 10e6;
    alt.e.abflussrate_gemessen_us = 0;
    alt.e.fortschritt_us = 10 * S;
    EXPECT_EQ(alt.schritt(11 * S, 1'500'000), Staustufe::Frei);
}

// The data-rate controller takes the drain as the line's rate while it was
// measured within 10 s and bytes still leave the socket (the highest
// drained mark rose within 2.5 s): a stream that flows under the link keeps
// the figure after its backlog is gone; an older one, or one from a line
// that stands, is unknown.
TEST(Stau, AbflussFuerDenReglerNurFrisch) {
    struct Fall {
        std::optional<int64_t> gemessen, fortschritt;
        double erwartet;
    } faelle[] = {
        {10 * S, 10 * S, 250e3},
        {10 * S - 9'000'000, 10 * S - 1'000'000, 250e3},
        {10 * S - 10'000'000, 10 * S - 2'500'000, 250e3},
        {10 * S - 10'000'001, 10 * S, 0},
        {10 * S, 10 * S - 2'500'001, 0},
        {10 * S, std::nullopt, 0},
        {std::nullopt, 10 * S, 0},
    };
    for (const Fall& f : faelle) {
        StauEingabe e;
        e.jetzt_us = 10 * S;
        e.abflussrate = 250e3;
        e.abflussrate_gemessen_us = f.gemessen;
        e.fortschritt_us = f.fortschritt;
        EXPECT_EQ(frische_abflussrate(e), f.erwartet) << f.gemessen.value_or(-1) << ", " << f.fortschritt.value_or(-1);
    }
}

TEST(Stau, EtwasAbflussBeiJederPruefungWirdNieAbgeworfen) {
    Lauf l;
    for (int64_t t = 0; t < 60 * S; t += S / 2) ASSERT_EQ(l.schritt(t, 3 * MIB, 1), Staustufe::UeberBytes) << t;
}

TEST(Stau, OhneAbflussAbwurfNachZweifacherLuecke) {
    struct Fall {
        int64_t luecke;  // longest gap shown before; 0 = none
        int64_t abwurf;
    };
    const std::vector<Fall> faelle = {{0, 2 * S}, {3 * S, 6 * S}, {5 * S, 8 * S}, {9 * S, 8 * S}};
    for (const Fall& f : faelle) {
        Lauf l;
        if (f.luecke > 0) {
            luecke_zeigen(l, 0, f.luecke);
            EXPECT_EQ(l.z.laengste_luecke_us(), f.luecke);
        }
        EXPECT_EQ(abwurfzeit(l, 20 * S, 3 * MIB, 40 * S), f.abwurf) << f.luecke;
    }
}

TEST(Stau, LaengsteLueckeVergessenNachAchtSekundenKleinerSchlange) {
    Lauf l;
    luecke_zeigen(l, 0, 3 * S);
    ASSERT_EQ(l.z.laengste_luecke_us(), 3 * S);
    for (int64_t t = 5 * S; t <= 12 * S; t += S) l.schritt(t, 64 * KIB);
    EXPECT_EQ(l.z.laengste_luecke_us(), 3 * S);  // 7 s so far
    l.schritt(13 * S, 10 * KIB);
    EXPECT_EQ(l.z.laengste_luecke_us(), 0);
    EXPECT_EQ(abwurfzeit(l, 20 * S, 3 * MIB, 40 * S), 2 * S);
}

TEST(Stau, StockenNachAlterDesLetztenFortschritts) {
    auto schwelle = [](uint64_t schritt, uint64_t, double rate) -> int64_t {
        // A test threshold: 500 ms, or the time the largest step takes at the rate.
        if (rate > 0 && schritt > 0) return static_cast<int64_t>(schritt / rate * 1e6);
        return 500'000;
    };
    Lauf l;
    l.e.jetzt_us = 10 * S;
    EXPECT_FALSE(l.z.stockt(l.e, schwelle));  // no progress seen yet
    l.e.fortschritt_us = 10 * S - 400'000;
    EXPECT_FALSE(l.z.stockt(l.e, schwelle));
    l.e.fortschritt_us = 10 * S - 600'000;
    EXPECT_TRUE(l.z.stockt(l.e, schwelle));
    // 1 MB at 1 MB/s takes a second; a step older than 4 s does not count.
    l.e.abflussrate = 1e6;
    l.e.abflussrate_gemessen_us = 9 * S;
    l.e.groesster_schritt = 1'000'000;
    l.e.groesster_schritt_us = 9 * S;
    EXPECT_FALSE(l.z.stockt(l.e, schwelle));
    l.e.groesster_schritt_us = 5 * S;
    EXPECT_TRUE(l.z.stockt(l.e, schwelle));
}
