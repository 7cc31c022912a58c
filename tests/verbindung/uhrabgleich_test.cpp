// Clock alignment from time-echo pairs, with a test clock.
#include "src/verbindung/uhrabgleich.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "src/verbindung/sitzungsstand.h"
#include "tests/werkzeug/kindprozess.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

Bytes echo(uint64_t gesendet, uint64_t host) {
    Bytes b;
    ByteSchreiber s(b);
    s.u64le(gesendet);
    s.u64le(host);
    return b;
}

TEST(Uhrabgleich, EchoprobeLesen) {
    struct Fall {
        uint64_t gesendet, host, ankunft;
        std::optional<std::pair<uint64_t, int64_t>> erwartet;  // round trip, offset
    };
    const Fall faelle[] = {
        {1000000, 5000000, 1020000, std::pair<uint64_t, int64_t>{20000, 3990000}},
        {1000000, 0, 1000001, std::pair<uint64_t, int64_t>{1, -1000000}},  // host clock behind
        {1000000, 5000000, 999999, std::nullopt},                         // answer from the future
        {0, UINT64_MAX, UINT64_MAX, std::pair<uint64_t, int64_t>{UINT64_MAX, INT64_MAX}},  // saturates
        {UINT64_MAX, 0, UINT64_MAX, std::pair<uint64_t, int64_t>{0, INT64_MIN}},
    };
    for (const auto& f : faelle) {
        auto p = echoprobe_lesen(echo(f.gesendet, f.host), f.ankunft);
        ASSERT_EQ(p.has_value(), f.erwartet.has_value());
        if (p) {
            EXPECT_EQ(p->umlauf, f.erwartet->first);
            EXPECT_EQ(p->versatz, f.erwartet->second);
        }
    }
    Bytes kurz = echo(1, 2);
    kurz.pop_back();
    EXPECT_FALSE(echoprobe_lesen(kurz, 10));
    Bytes lang = echo(1, 2);
    lang.push_back(9);  // longer payloads are read
    EXPECT_TRUE(echoprobe_lesen(lang, 10));
}

TEST(Uhrabgleich, KuerzesterUmlaufUnterDenLetzten160) {
    Zeitabgleich z;
    // The first sample has the shortest round trip; 160 later ones are longer.
    Echoprobe best = echoprobe_aufnehmen(z, {100, 7});
    EXPECT_EQ(best.versatz, 7);
    for (int i = 0; i < 159; ++i) best = echoprobe_aufnehmen(z, {uint64_t(500 + i), i});
    EXPECT_EQ(best.versatz, 7);
    best = echoprobe_aufnehmen(z, {900, 99});  // the 161st drops the first
    EXPECT_EQ(z.proben.size(), 160u);
    EXPECT_EQ(best.umlauf, 500u);
    EXPECT_EQ(best.versatz, 0);
    // The 162nd drops {500, 0}; {501, 1} and the new {501, 55} tie: the earlier wins.
    best = echoprobe_aufnehmen(z, {501, 55});
    EXPECT_EQ(best.umlauf, 501u);
    EXPECT_EQ(best.versatz, 1);
}

TEST(Uhrabgleich, BerichtUeberStreuung) {
    const Uhr::time_point t0 = Uhr::time_point{} + 100s;
    struct Fall {
        uint64_t erster_umlauf, zweiter_umlauf;
        bool text;
    };
    // 10 ms, then 70 ms within 5 s: a text at the first answer 5 s after the
    // start; 10 ms and 55 ms give none (not 50 ms above the shortest).
    const Fall faelle[] = {{10000, 70000, true}, {10000, 55000, false}};
    for (const auto& f : faelle) {
        Zeitabgleichsbericht b;
        EXPECT_FALSE(zeitabgleich_bericht(b, f.erster_umlauf, t0, 10.0f));
        EXPECT_FALSE(zeitabgleich_bericht(b, f.zweiter_umlauf, t0 + 2s, 10.0f));
        EXPECT_FALSE(zeitabgleich_bericht(b, 12000, t0 + 4999ms, 10.0f));
        auto text = zeitabgleich_bericht(b, 12000, t0 + 5s, 10.0f);
        EXPECT_EQ(text.has_value(), f.text) << f.zweiter_umlauf;
        if (text) {
            EXPECT_EQ(*text, "Zeitabgleich: Umlauf zuletzt 12.0 ms, laengster 70.0 ms (4 Proben in 5 s), "
                             "kuerzester 10.0 ms (Abgleich)");
        }
        // Either way the period restarts.
        EXPECT_EQ(b.beginn, t0 + 5s);
        EXPECT_EQ(b.proben, 0u);
        EXPECT_EQ(b.laengster, 0u);
    }
}

TEST(Uhrabgleich, EchoLandetImSitzungsstand) {
    Sitzungsstand stand;
    Zeitabgleich z;
    zeitecho_bearbeiten(z, stand, echo(1000000, 5000000), 1020000);
    ASSERT_TRUE(stand.uhrabgleich);
    EXPECT_EQ(stand.uhrabgleich->versatz_host, 3990000);
    EXPECT_FLOAT_EQ(stand.uhrabgleich->umlauf_kuerzester, 20.0f);
    zeitecho_bearbeiten(z, stand, echo(2000000, 6000000), 1999999);  // from the future: ignored
    EXPECT_EQ(z.proben.size(), 1u);
}

// The spread of the latency: the range of the pictures' own latencies over
// the last whole second, taken when the next second's first picture
// arrives; jitter of +-3 ms gives 6 ms, a steady stream 0.
TEST(Uhrabgleich, StreuungDerLetztenSekunde) {
    struct Fall {
        const char* was;
        std::vector<float> latenzen_ms;  // one picture every 10 ms, cycled
        float streuung;
    };
    const Fall faelle[] = {
        {"steady", {20}, 0.0f},
        {"jittered", {20, 26, 23, 17, 29}, 12.0f},
        {"two values", {20, 26}, 6.0f},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        std::optional<Uhrabgleich> u = Uhrabgleich{};
        u->versatz_host = 1000000;
        // Capture at host time 1,000,000 + t; decoded at viewer time t + latency.
        const auto bild = [&](uint64_t t, float ms) {
            const uint64_t c = 1000000 + 5000000 + t;
            const uint64_t jetzt = 5000000 + t + uint64_t(ms * 1000);
            EXPECT_TRUE(latenz_aufteilen(u, c, c + 1000, jetzt - 500, jetzt));
        };
        uint64_t t = 0;
        for (size_t i = 0; t < 990000; ++i, t += 10000) bild(t, f.latenzen_ms[i % f.latenzen_ms.size()]);
        EXPECT_EQ(u->streuung_ms, 0.0f) << "within the first second nothing is known";
        for (size_t i = 0; t <= 1500000; ++i, t += 10000) bild(t, f.latenzen_ms[i % f.latenzen_ms.size()]);
        EXPECT_NEAR(u->streuung_ms, f.streuung, 1e-3);
    }
}

TEST(Uhrabgleich, Latenzaufteilung) {
    std::optional<Uhrabgleich> u;
    // No answer yet: no split, nothing published.
    EXPECT_FALSE(latenz_aufteilen(u, 100, 200, 300, 400));
    EXPECT_FALSE(u);
    u = Uhrabgleich{};
    EXPECT_FALSE(latenz_aufteilen(u, 100, 200, 300, 400));  // offset still 0

    // Host clock 1 s ahead: capture at host 1,000,000, encoded 1,004,000,
    // arrived at viewer 10,000, decoded at 12,000.
    u->versatz_host = 1000000 - 0;
    struct Schritt {
        uint64_t c, e, r, jetzt;
        float kodieren, netz, client, gesamt;
    };
    const Schritt schritte[] = {
        {1000000, 1004000, 10000, 12000, 4.0f, 6.0f, 2.0f, 12.0f},  // first: taken as it is
        {1000000, 1004000, 10000, 22000, 4.0f, 6.0f, 3.0f, 13.0f},  // then a tenth of the step
        {1000000, 999000, 10000, 12000, 3.6f, 6.5f, 2.9f, 12.9f},   // e < c: encoding time 0
    };
    uint32_t n = 0;
    for (const auto& s : schritte) {
        EXPECT_TRUE(latenz_aufteilen(u, s.c, s.e, s.r, s.jetzt));
        EXPECT_NEAR(u->kodieren_ms, s.kodieren, 1e-4);
        EXPECT_NEAR(u->netz_ms, s.netz, 1e-4);
        EXPECT_NEAR(u->client_ms, s.client, 1e-4);
        EXPECT_NEAR(u->gesamt_ms, s.gesamt, 1e-4);
        EXPECT_EQ(u->bilder, ++n);
    }
    // Hostile host times neither wrap nor trap.
    EXPECT_TRUE(latenz_aufteilen(u, UINT64_MAX, 0, 0, UINT64_MAX));
    EXPECT_TRUE(std::isfinite(u->gesamt_ms));
}

TEST(Uhrabgleich, JetztUsSteigt) {
    uint64_t a = jetzt_us();
    uint64_t b = jetzt_us();
    EXPECT_LE(a, b);
    EXPECT_EQ(zeit_us(Uhr::time_point{}), 0u);
}

// The clock counts from the program's start, not from its first reader: a
// program that first reads it 300 ms after it started reads at least that.
// The reading is taken in a fresh process of this test program, where
// nothing read the clock before.
TEST(Uhrabgleich, NullpunktIstDerProgrammstart) {
    constexpr const char* IM_KIND = "VX_TEST_UHR_ERST_SPAET";
    if (std::getenv(IM_KIND)) {
        std::this_thread::sleep_for(300ms);
        std::printf("jetzt_us=%llu\n", static_cast<unsigned long long>(jetzt_us()));
        return;
    }
    const std::string selbst = std::filesystem::read_symlink("/proc/self/exe");
    const test::Kindergebnis r =
        test::kind_laufen(selbst, {"--gtest_filter=Uhrabgleich.NullpunktIstDerProgrammstart"}, {{IM_KIND, "1"}});
    ASSERT_EQ(r.status, 0) << r.aus << r.fehler;
    const size_t pos = r.aus.find("jetzt_us=");
    ASSERT_NE(pos, std::string::npos) << r.aus;
    EXPECT_GE(std::stoull(r.aus.substr(pos + 9)), 300000u) << r.aus;
}

}  // namespace
}  // namespace vx
