// Throttling of failed proofs, on a clock the test moves.
#include "host/service/drossel.h"

#include "tests/dienst_zugang/hilfe.h"

namespace vx::test {
namespace {

using host::Zugangsdrossel;

constexpr int64_t T0 = 5'000'000;

std::array<uint8_t, 32> schluessel(int n) {
    std::array<uint8_t, 32> k{};
    k[0] = static_cast<uint8_t>(n);
    k[1] = static_cast<uint8_t>(n >> 8);
    k[31] = 0x5A;
    return k;
}

TEST(Drossel, WartezeitenNachAnzahl) {
    Zugangsdrossel d;
    auto k = schluessel(1);
    const uint32_t erwartet[] = {0, 0, 5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000};
    int64_t t = T0;
    for (size_t i = 0; i < std::size(erwartet); ++i) {
        t += 1;
        EXPECT_EQ(d.fehler(7, k.data(), t), erwartet[i]) << "Fehlversuch " << i + 1;
        EXPECT_EQ(d.rest(7, k.data(), t), erwartet[i]);
        EXPECT_EQ(d.fehlversuche(7, k.data(), t), i + 1);
    }
    // The wait runs down with the clock.
    EXPECT_EQ(d.warten(7, k.data(), t + 100000), 200000u);
    EXPECT_EQ(d.warten(7, k.data(), t + 300000), 0u);
}

TEST(Drossel, NachFuenfzehnMinutenVergessen) {
    Zugangsdrossel d;
    auto k = schluessel(2);
    for (int i = 0; i < 4; ++i) d.fehler(9, k.data(), T0);
    EXPECT_EQ(d.fehlversuche(9, k.data(), T0 + 899999), 4u);
    EXPECT_EQ(d.fehlversuche(9, k.data(), T0 + 900000), 0u);
    EXPECT_EQ(d.warten(9, k.data(), T0 + 900000), 0u);
    EXPECT_EQ(d.fehler(9, k.data(), T0 + 900001), 0u);  // counting starts again at 1
    EXPECT_EQ(d.fehlversuche(9, k.data(), T0 + 900001), 1u);
}

TEST(Drossel, AdresseUndSchluesselZaehlenGetrennt) {
    Zugangsdrossel d;
    auto a = schluessel(3), b = schluessel(4);
    for (int i = 0; i < 3; ++i) d.fehler(11, a.data(), T0);
    // A second key from the same address inherits the address's count.
    EXPECT_EQ(d.warten(11, b.data(), T0), 5000u);
    EXPECT_EQ(d.fehler(11, b.data(), T0), 10000u);
    // The first key from another address still carries its own count.
    EXPECT_EQ(d.warten(12, a.data(), T0), 5000u);
    EXPECT_EQ(d.warten(12, schluessel(5).data(), T0), 0u);
    // A right proof clears both entries of that viewer.
    d.erfolg(11, b.data());
    EXPECT_EQ(d.fehlversuche(11, b.data(), T0), 0u);
    EXPECT_EQ(d.warten(11, b.data(), T0), 0u);
    EXPECT_EQ(d.fehlversuche(12, a.data(), T0), 3u);
}

TEST(Drossel, GlobaleRegelBeiEinunddreissigFehlernInEinerMinute) {
    Zugangsdrossel d;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(d.fehler(1000 + i, schluessel(100 + i).data(), T0 + i * 1000), 0u);
    EXPECT_EQ(d.warten(1, schluessel(1).data(), T0 + 30000), 0u);
    EXPECT_EQ(d.fehler(1030, schluessel(130).data(), T0 + 30000), 60000u);  // the 31st within 60 s
    EXPECT_EQ(d.warten(1, schluessel(1).data(), T0 + 30000), 60000u);       // also for someone new
    EXPECT_EQ(d.rest(1, schluessel(1).data(), T0 + 30000), 0u);             // but not counted as too early
    EXPECT_EQ(d.warten(1, schluessel(1).data(), T0 + 59999), 60000u);
    EXPECT_EQ(d.warten(1, schluessel(1).data(), T0 + 60000), 0u);  // the oldest of the 31 is a minute old
}

TEST(Drossel, VolleTabelleErsetztDenAeltestenEintrag) {
    Zugangsdrossel d;
    auto k = schluessel(9);
    // 128 addresses, each with three failures (wait 5 s); address 0 is the oldest.
    for (uint32_t a = 0; a < 128; ++a)
        for (int i = 0; i < 3; ++i) d.fehler(a, k.data(), T0 + a);
    d.erfolg(0x7FFFFFFF, k.data());  // forget the key's entry; only addresses count below
    EXPECT_EQ(d.rest(0, schluessel(8).data(), T0 + 200), 5000u - 200);  // (the global rule is on here)
    d.fehler(500, schluessel(8).data(), T0 + 200);  // a 129th address
    EXPECT_EQ(d.fehlversuche(0, schluessel(7).data(), T0 + 200), 0u);  // the oldest was replaced
    EXPECT_EQ(d.fehlversuche(1, schluessel(7).data(), T0 + 200), 3u);
    EXPECT_EQ(d.fehlversuche(500, schluessel(7).data(), T0 + 200), 1u);
}

TEST(Drossel, SpeicherBleibtBegrenzt) {
    // However many addresses and keys try, the table keeps its fixed size
    // and remembers the latest 128 of each.
    static_assert(sizeof(Zugangsdrossel) < 16384);
    Zugangsdrossel d;
    for (uint32_t a = 0; a < 20000; ++a) d.fehler(a, schluessel(static_cast<int>(a)).data(), T0 + a);
    const int64_t t = T0 + 20000;
    EXPECT_EQ(d.fehlversuche(19999, schluessel(19999).data(), t), 1u);
    EXPECT_EQ(d.fehlversuche(19872, schluessel(1).data(), t), 1u);  // the 128th latest address
    EXPECT_EQ(d.fehlversuche(19871, schluessel(1).data(), t), 0u);
}

TEST(Drossel, UhrenAnDenGrenzen) {
    Zugangsdrossel d;
    auto k = schluessel(1);
    for (int i = 0; i < 3; ++i) d.fehler(1, k.data(), INT64_MAX);
    EXPECT_EQ(d.warten(1, k.data(), INT64_MAX), 5000u);
    EXPECT_EQ(d.warten(1, k.data(), INT64_MIN), 5000u);  // no overflow, never more than the penalty
    EXPECT_EQ(d.warten(1, k.data(), 0), 5000u);
}

TEST(Drossel, StrafeTabelle) {
    const uint32_t erwartet[] = {0, 0, 0, 5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
    for (uint32_t n = 0; n < std::size(erwartet); ++n) EXPECT_EQ(host::drossel_strafe(n), erwartet[n]) << n;
    EXPECT_EQ(host::drossel_strafe(UINT32_MAX), 300000u);
}

}  // namespace
}  // namespace vx::test
