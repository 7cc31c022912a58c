// The dwell-time list's one query.
#include "src/verbindung/verweilliste.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

using namespace std::chrono;
using Uhr = steady_clock;

const Uhr::time_point T0 = Uhr::time_point(hours(1000));

Verweilliste liste(std::initializer_list<std::pair<uint32_t, milliseconds>> eintraege) {
    Verweilliste l;
    for (auto [wert, dauer] : eintraege) {
        const auto d = duration_cast<nanoseconds>(dauer).count();
        l.eintraege.push_back({wert, {static_cast<uint64_t>(d / 1000000000), static_cast<uint32_t>(d % 1000000000)}});
    }
    return l;
}

TEST(Verweilliste, Auswerten) {
    struct Fall {
        const char* name;
        Verweilliste l;
        std::optional<uint32_t> laufend;
        milliseconds laeuft_seit;
        std::optional<uint32_t> erwartet;
    } faelle[] = {
        {"4.9 s reichen nicht", liste({{20000, 4900ms}}), {}, 0ms, std::nullopt},
        {"laufender Wert holt auf", liste({{20000, 30s}, {40000, 10s}}), 40000u, 25s, 40000u},
        {"Gleichstand: der spaetere", liste({{20000, 8s}, {30000, 8s}, {10000, 2s}}), {}, 0ms, 30000u},
        {"nur laufend", liste({}), 15000u, 6s, 15000u},
        {"Nanosekunden tragen", liste({{1, 4999ms}, {2, 5s}}), 1u, 2ms, 1u},
        {"leer", liste({}), {}, 0ms, std::nullopt},
    };
    for (auto& f : faelle) {
        if (f.laufend) {
            f.l.laufend_wert = *f.laufend;
            f.l.laufend_seit = T0;
        }
        EXPECT_EQ(zeitliste_auswerten(f.l, T0 + f.laeuft_seit), f.erwartet) << f.name;
    }
}

TEST(Verweilliste, WechselSchreibtGut) {
    Verweilliste l;
    zeitliste_wechseln(l, 20000, T0);
    zeitliste_wechseln(l, 20000, T0 + 3s);  // the same value keeps running
    zeitliste_wechseln(l, 30000, T0 + 6s);
    zeitliste_wechseln(l, 20000, T0 + 8s);
    ASSERT_EQ(l.eintraege.size(), 2u);
    EXPECT_EQ(l.eintraege[0].dauer.sekunden, 6u);
    EXPECT_EQ(l.eintraege[1].dauer.sekunden, 2u);
    EXPECT_EQ(zeitliste_auswerten(l, T0 + 9s), 20000u);  // 7 s against 2 s
    EXPECT_EQ(l.eintraege[0].dauer.sekunden, 6u);         // the query leaves the list alone
    EXPECT_EQ(zeitliste_auswerten(l, T0), 20000u);        // a clock behind adds nothing
}

// The window loop's record over sessions: the rate held longest is handed
// out every 60 s, when the automatic rate stops and when the session ends,
// for the host it belongs to; a new session starts with an empty list.
TEST(Verweilliste, DatenratezeitenJeSitzung) {
    Datenratezeiten z;
    const std::optional<std::string> a = "AAAA", b = "BBBB";
    auto schritt = [&](const std::optional<std::string>& host, uint64_t sitzung, std::optional<uint32_t> rate,
                       seconds t) { return datenratezeiten_schritt(z, host, sitzung, rate, T0 + t); };
    EXPECT_FALSE(schritt(std::nullopt, 0, std::nullopt, 0s));
    EXPECT_FALSE(schritt(a, 1, 20000u, 1s));
    EXPECT_FALSE(schritt(a, 1, 20000u, 31s));
    EXPECT_FALSE(schritt(a, 1, 40000u, 31s));
    // 60 s after the session began: 30 s at 20,000 against 30 s at 40,000,
    // the later entry wins a tie.
    auto r = schritt(a, 1, 40000u, 61s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "AAAA");
    EXPECT_EQ(r->kbit, 40000u);
    EXPECT_FALSE(schritt(a, 1, 40000u, 100s));  // not before another 60 s
    // The automatic rate stops: evaluated at once, and the time stops.
    r = schritt(a, 1, std::nullopt, 110s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kbit, 40000u);
    EXPECT_FALSE(schritt(a, 1, std::nullopt, 115s));
    // A new session of another host: the last of the old one, then a fresh
    // list where 4 s at a rate count for nothing.
    EXPECT_FALSE(schritt(a, 1, 20000u, 120s));
    r = schritt(b, 2, 30000u, 200s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "AAAA");
    EXPECT_EQ(r->kbit, 20000u);  // 30 + 80 s against 40,000's 79 s
    EXPECT_FALSE(schritt(std::nullopt, 0, std::nullopt, 204s));
    EXPECT_TRUE(z.liste.eintraege.empty());
}

}  // namespace
}  // namespace vx::test
