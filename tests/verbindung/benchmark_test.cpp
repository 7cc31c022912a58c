// The streaming benchmark on a clock the test moves: the plan, the pass
// rule and the recommendation as tables, then whole runs against a session
// state the test plays the host in, with the requests recorded instead of
// sent, and the table in a private data folder.
#include "src/verbindung/benchmark.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/kern/protokoll.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The defaults describe a usable, unfolded 8-bit candidate without native 4:4:4, so each call
// names just the flags in which its candidate differs.
KandidatEintrag kandidat(std::string name, uint8_t index, bool nativ444 = false, bool zehn = false,
                         bool gefaltet = false, bool nutzbar = true) {
    KandidatEintrag k;
    k.name = std::move(name);
    k.index = index;
    k.nativ444 = nativ444;
    k.zehn_bit = zehn;
    k.gefaltet = gefaltet;
    k.nutzbar = nutzbar;
    return k;
}

// Records what the run asks of the host.
struct Aufzeichnung final : Benchmarkweg {
    // A test sets this to false to play a channel that is down; the run reads it through
    // kanal_oben().
    bool oben = true;
    std::vector<std::string> anfragen;
    bool kanal_oben() override { return oben; }
    void testbild(bool an) override { anfragen.push_back(an ? "testbild an" : "testbild aus"); }
    // std::to_string promotes the uint8_t to int, so codec 4 is recorded as "codec 4" and not as a
    // control character.
    void codecwunsch(uint8_t k) override { anfragen.push_back("codec " + std::to_string(k)); }
    void decoderliste() override { anfragen.push_back("decoderliste"); }
    // Folds the six settings into one string, so a single comparison checks both their values and
    // their place among the other requests. 50 Mbit/s at 60 fps with a fixed rate and sound reads
    // "einstellungen 50/60 spiel 0 fest 1 ton 1 auto 0".
    void einstellungen(const Stromeinstellungen& e) override {
        anfragen.push_back("einstellungen " + std::to_string(e.datenrate_mbit) + "/" + std::to_string(e.bildrate) +
                           " spiel " + std::to_string(e.spielmodus) + " fest " + std::to_string(e.feste_bildrate) +
                           " ton " + std::to_string(e.ton) + " auto " + std::to_string(e.datenrate_auto));
    }
};

// Writes each step as candidate:fps/Mbit, for example "4:60/10", so that a failed comparison
// prints a readable list that also shows the order of the steps.
std::vector<std::string> schrittfolge(const Benchmark& b) {
    std::vector<std::string> s;
    for (const BenchmarkSchritt& x : b.schritte)
        s.push_back(std::to_string(x.kandidat) + ":" + std::to_string(x.bildrate) + "/" + std::to_string(x.rate));
    return s;
}

TEST(BenchmarkPlan, SchritteUndGrenzen) {
    Sitzungsstand s;
    s.kandidaten = {kandidat("HEVC 4:4:4 10 Bit", 0, true, true, false, false),  // not usable now
                    kandidat("H.264 High", 4), kandidat("HEVC 4:4:4 8 Bit (GPU)", 6, false, false, true)};
    const auto jetzt = BenchmarkUhr::now();

    // One candidate times two frame rates times five data rates gives ten steps, with the data
    // rate changing fastest. Candidate 0 drops out because it is not usable, candidate 6 because
    // it is folded.
    auto b = benchmark_anlegen(benchmark_plan(5, true), s, false, "h", false, jetzt);
    ASSERT_TRUE(b);
    EXPECT_EQ(schrittfolge(*b), (std::vector<std::string>{"4:60/10", "4:60/25", "4:60/50", "4:60/100", "4:60/150",
                                                          "4:120/10", "4:120/25", "4:120/50", "4:120/100",
                                                          "4:120/150"}));
    EXPECT_EQ(b->phase, BenchmarkPhase::Ruht);

    struct Fall {
        uint32_t sekunden;
        uint32_t erwartet;
    };
    // The duration is held to 3 to 15 seconds: 0 and 1 rise to 3, 20 falls to 15. The value near
    // the top of uint32_t would expose a limit that is applied after arithmetic that wraps.
    for (const Fall f : {Fall{0, 3}, Fall{1, 3}, Fall{3, 3}, Fall{15, 15}, Fall{20, 15}, Fall{4000000000u, 15}}) {
        EXPECT_EQ(benchmark_plan(f.sekunden, false).sekunden, f.erwartet) << f.sekunden;
        BenchmarkPlan p;
        // Set directly and not through benchmark_plan, to show that benchmark_anlegen applies the
        // same limits itself and does not rely on the plan having been clamped.
        p.sekunden = f.sekunden;
        EXPECT_EQ(benchmark_anlegen(p, s, false, "h", false, jetzt)->sekunden, f.erwartet) << f.sekunden;
    }

    // Leaving out the one usable candidate, or empty lists, leave no step.
    BenchmarkPlan ohne;
    // The list holds candidate indexes, not positions. With 4 gone, the unusable 0 and the folded
    // 6 remain, and neither yields a step, so no benchmark is created.
    ohne.auslassen = {4};
    EXPECT_FALSE(benchmark_anlegen(ohne, s, false, "h", false, jetzt));
    BenchmarkPlan leer;
    leer.raten.clear();
    EXPECT_FALSE(benchmark_anlegen(leer, s, false, "h", false, jetzt));
    Sitzungsstand keiner;
    EXPECT_FALSE(benchmark_anlegen(benchmark_plan(5, true), keiner, false, "h", false, jetzt));
}

TEST(BenchmarkPlan, RangDerCodecs) {
    // This candidate and the next carry identical flags, yet their ranks are 0 and 1, so the rank
    // cannot come from the flags alone. Among the HEVC entries native 4:4:4 outweighs 10 bit:
    // 4:4:4 with 8 bit is 3, 4:2:0 with 10 bit is 2.
    EXPECT_EQ(benchmark_rang(kandidat("H.264 High", 4)), 0);
    EXPECT_EQ(benchmark_rang(kandidat("HEVC 4:2:0 8 Bit", 3)), 1);
    EXPECT_EQ(benchmark_rang(kandidat("HEVC 4:2:0 10 Bit", 2, false, true)), 2);
    EXPECT_EQ(benchmark_rang(kandidat("HEVC 4:4:4 8 Bit", 1, true)), 3);
    EXPECT_EQ(benchmark_rang(kandidat("HEVC 4:4:4 10 Bit", 0, true, true)), 4);
}

TEST(BenchmarkBewertung, Bestehensregel) {
    struct Fall {
        const char* was;
        float bilder_je_s;
        float kette;
        uint64_t bilder, verworfen;
        bool mit_anzeige, kette_gemessen, erwartet;
    };
    // The rows sit on both sides of each limit. At 60 fps, 57.0 pictures are 95 % and pass, 56.4
    // are 94 % and fail. A chain of exactly 30.0 ms passes. Discards must stay below 1 %, so 1 of
    // 100 fails, and 0 of 0 must pass without a division by zero. An unmeasured chain fails, since
    // its 0.0 would otherwise look like a perfect time.
    const Fall faelle[] = {
        {"95 % der Bildrate", 57.0f, 20.0f, 285, 0, false, true, true},
        {"94 % der Bildrate", 56.4f, 20.0f, 282, 0, false, true, false},
        {"Kette 30.0 ms", 60.0f, 30.0f, 300, 0, false, true, true},
        {"Kette 30.1 ms", 60.0f, 30.1f, 300, 0, false, true, false},
        {"ohne Anzeige zaehlt Verworfenes nicht", 60.0f, 10.0f, 100, 50, false, true, true},
        {"1 von 100 verworfen", 60.0f, 10.0f, 100, 1, true, true, false},
        {"0 von 99 verworfen", 60.0f, 10.0f, 99, 0, true, true, true},
        {"0 von 0 verworfen", 60.0f, 10.0f, 0, 0, true, true, true},
        {"keine Probe mit Kette", 60.0f, 0.0f, 300, 0, false, false, false},
    };
    for (const Fall& f : faelle) {
        BenchmarkErgebnis e;
        e.soll_bildrate = 60;
        e.bilder_je_s = f.bilder_je_s;
        e.kette = f.kette;
        e.bilder = f.bilder;
        e.verworfen = f.verworfen;
        // The two flags are passed beside the result because its numbers cannot tell "not
        // measured" from zero: without a display the discard rule is skipped, without a chain
        // sample the step fails.
        EXPECT_EQ(benchmark_bestanden(e, f.mit_anzeige, f.kette_gemessen), f.erwartet) << f.was;
    }
}

TEST(BenchmarkBewertung, Empfehlung) {
    auto e = [](uint16_t fps, uint8_t rang, uint32_t rate, bool bestanden) {
        BenchmarkErgebnis r;
        r.soll_bildrate = fps;
        r.rang = rang;
        r.soll_rate = rate;
        r.bestanden = bestanden;
        return r;
    };
    struct Fall {
        const char* was;
        std::vector<BenchmarkErgebnis> ergebnisse;
        // An index into the results. Empty means that no step passed, which must stay distinct
        // from index 0, the first step.
        std::optional<size_t> erwartet;
    };
    // The keys are compared in the order frame rate, rank, data rate, and a later one matters when
    // those before it are equal. So 120 fps at rank 1 beats 60 fps at rank 2, and rank 3 at 10
    // Mbit/s beats rank 0 at 150. On a full tie the earlier step stays.
    const Fall faelle[] = {
        {"keiner bestanden", {e(60, 1, 10, false), e(120, 4, 150, false)}, std::nullopt},
        {"hoehere Bildrate vor Rang", {e(60, 2, 50, true), e(120, 1, 25, true)}, 1},
        {"hoeherer Rang bei gleicher Bildrate", {e(60, 0, 150, true), e(60, 3, 10, true)}, 1},
        {"hoehere Rate bei gleichem Rang", {e(60, 1, 50, true), e(60, 1, 100, true), e(60, 1, 25, true)}, 1},
        {"volle Gleichheit: der fruehere", {e(60, 1, 50, true), e(60, 1, 50, true)}, 0},
        {"nicht bestandene zaehlen nicht", {e(60, 1, 10, true), e(120, 4, 150, false)}, 0},
    };
    for (const Fall& f : faelle) EXPECT_EQ(benchmark_empfehlung(f.ergebnisse), f.erwartet) << f.was;
}

// A session with one H.264 and one HEVC candidate; the host runs HEVC at
// 20 Mbit/s and 60 fps with sound, the user had the automatic codec choice.
class BenchmarkLauf : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // at the setenv below. Empty records that the variable was not set, so TearDown can unset
        // it instead of leaving an empty value.
        alt_xdg_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
        ::setenv("XDG_DATA_HOME", ordner_.pfad().c_str(), 1);
        // Empties the log, so that lines left by an earlier test do not shift log[0] or add to the
        // counts checked later.
        protokoll_abholen();
        s_.verbunden = true;
        s_.kandidaten = {kandidat("HEVC 4:2:0 8 Bit", 3), kandidat("H.264 High", 4)};
        s_.codec_bekannt = true;
        s_.kandidat_nr = 3;
        // 20 Mbit/s, 60 fps, and 1 for sound. The run saves these values when it is created and
        // sends them back at its end as "einstellungen 20/60 spiel 0 fest 0 ton 1".
        s_.hostwerte = {20, 60, 0, 0, 1, 0};
        s_.hostwerte_bekannt = true;
    }
    void TearDown() override {
        // The environment belongs to the whole process, so without this step later tests would
        // look for their data in a folder that has been deleted.
        if (alt_xdg_) ::setenv("XDG_DATA_HOME", alt_xdg_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    fs::path tabelle() const { return ordner_.pfad() / "Vexandrial" / "benchmark.txt"; }

    // The host as the test plays it: pictures and bytes flow, the latency
    // record is filled, and a codec or settings request takes effect.
    void host_spielt(uint64_t bilder, uint64_t bytes, float kette) {
        // Held until the method returns and no longer, so laufen_fuer calls benchmark_takt without
        // holding it.
        std::lock_guard lock(s_.sperre);
        // Pictures and bytes are running totals that are added to, as the run derives its rates
        // from their growth over the measuring time; the latency record and host load below are
        // replaced on each call.
        s_.bilder_eingereiht += bilder;
        s_.bildbytes += bytes;
        Uhrabgleich u;
        u.versatz_host = 1;
        u.kodieren_ms = 4;
        u.netz_ms = 1;
        u.client_ms = 2;
        u.gesamt_ms = kette;
        u.bilder = 10;
        s_.uhrabgleich = u;
        s_.hostlast.prozessor = 40;
        s_.hostlast.erfassen_bis_kodiert_ms = 5;
        s_.hostlast_bekannt = true;
    }
    // The recorder merely notes requests, so a codec change takes effect when a test calls this.
    // Leaving the call out plays a host that does not follow.
    void codec_laeuft(uint8_t k) {
        std::lock_guard lock(s_.sperre);
        s_.kandidat_nr = k;
    }
    // Plays the host's confirmation. The values after rate and fps match what the run asks for:
    // game mode off, fixed frame rate, sound on, automatic data rate off.
    void einstellungen_gelten(uint32_t rate, uint16_t fps) {
        std::lock_guard lock(s_.sperre);
        s_.hostwerte = {rate, fps, 0, 1, 1, 0};
    }

    // Ticks every 100 ms for `dauer`, with `fps` pictures of `bytes_je_bild`.
    void laufen_fuer(Benchmark& b, std::chrono::milliseconds dauer, uint64_t fps, uint64_t bytes_je_bild, float kette) {
        // The clock moves before each tick, so 2 s are exactly 20 ticks and the last one falls on
        // the end time. The loop stops early once the run is over. fps / 10 is an integer
        // division, so fps must be a multiple of 10: 45 would deliver 40 pictures per second.
        for (auto ende = jetzt_ + dauer; jetzt_ < ende && b.aktiv();) {
            jetzt_ += 100ms;
            host_spielt(fps / 10, fps / 10 * bytes_je_bild, kette);
            benchmark_takt(b, s_, weg_, 12.5f, jetzt_);
        }
    }

    // Being a member, the folder exists before SetUp points the environment at it and is removed
    // after TearDown has put the environment back.
    TempOrdner ordner_;
    std::optional<std::string> alt_xdg_;
    Sitzungsstand s_;
    Aufzeichnung weg_;
    // Starts well past the clock's zero, so the first time of a run differs from a
    // default-constructed time_point.
    BenchmarkUhr::time_point jetzt_ = BenchmarkUhr::time_point{} + 1000s;
};

TEST_F(BenchmarkLauf, ZweiSchritteMitCodecwechselUndRueckkehr) {
    BenchmarkPlan plan = benchmark_plan(3, true);
    // One data rate and one frame rate leave one step per candidate, in the order of the list:
    // HEVC (3) first, then H.264 (4).
    plan.raten = {50};
    plan.bildraten = {60};
    auto b = benchmark_anlegen(plan, s_, false, "127.0.0.1:9001", false, jetzt_);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->schritte.size(), 2u);
    EXPECT_EQ(b->gesicherter_codec, 3);
    benchmark_starten(*b, s_, weg_, jetzt_);
    // The host already runs HEVC: straight to the settings.
    EXPECT_EQ(b->phase, BenchmarkPhase::Einstellung);
    EXPECT_EQ(weg_.anfragen, (std::vector<std::string>{"testbild an", "einstellungen 50/60 spiel 0 fest 1 ton 1 auto 0"}));

    laufen_fuer(*b, 2s, 60, 100000, 20);
    EXPECT_EQ(b->phase, BenchmarkPhase::Einstellung) << "the host has not confirmed";
    // From here the phases follow each other: confirmation is seen on the next tick, then come
    // about a second of settling and 3 s of measuring. The slices below are cut so that each check
    // lands inside its phase.
    einstellungen_gelten(50, 60);
    laufen_fuer(*b, 200ms, 60, 100000, 20);
    EXPECT_EQ(b->phase, BenchmarkPhase::Einschwingen);
    laufen_fuer(*b, 1s, 60, 100000, 20);
    EXPECT_EQ(b->phase, BenchmarkPhase::Messen);
    laufen_fuer(*b, 3s, 60, 100000, 20);
    ASSERT_EQ(b->ergebnisse.size(), 1u);
    const BenchmarkErgebnis& e = b->ergebnisse[0];
    EXPECT_TRUE(e.bestanden);
    EXPECT_NEAR(e.bilder_je_s, 60.0f, 0.5f);
    // 6 pictures of 100000 bytes per 100 ms are 6,000,000 bytes a second, which is 48 Mbit/s.
    EXPECT_NEAR(e.mbit_je_s, 48.0f, 0.5f);
    EXPECT_FLOAT_EQ(e.kette, 20.0f);
    EXPECT_FLOAT_EQ(e.host_cpu, 40.0f);
    EXPECT_FLOAT_EQ(e.client_cpu, 12.5f);
    EXPECT_EQ(e.soll_rate, 50u);

    // The second step needs H.264: asked for, seen, then 5 s of quiet
    // after the request before the settings go.
    EXPECT_EQ(b->phase, BenchmarkPhase::Codec);
    EXPECT_EQ(weg_.anfragen.back(), "codec 4");
    // The waiting time is counted from the moment the run stored with its request. That tick may
    // lie before jetzt_, because laufen_fuer can go on ticking after the result was taken.
    const auto anfrage = s_.codecanfrage.value_or(jetzt_);
    // The new codec is visible at once, yet the run must still hold the settings back; the loop
    // below, capped at 20 s so it cannot hang, measures that the wait is exactly 5 s.
    codec_laeuft(4);
    while (b->phase == BenchmarkPhase::Codec && jetzt_ - anfrage < 20s) laufen_fuer(*b, 100ms, 60, 100000, 20);
    EXPECT_EQ(b->phase, BenchmarkPhase::Einstellung);
    EXPECT_EQ(jetzt_ - anfrage, 5s);
    EXPECT_EQ(weg_.anfragen.back(), "einstellungen 50/60 spiel 0 fest 1 ton 1 auto 0");
    // Slow pictures and a long chain: measured, not passed.
    laufen_fuer(*b, 6s, 30, 100000, 45);
    // No new confirmation was needed: the second step asks for 50/60, which the host values have
    // held since the first. Both limits are missed, 30 pictures per second against 57 and 45 ms
    // against 30.
    ASSERT_EQ(b->ergebnisse.size(), 2u);
    EXPECT_FALSE(b->ergebnisse[1].bestanden);
    EXPECT_FALSE(b->aktiv());
    // Comparing the optional with a number also fails when it is empty, so this proves both that
    // there is a recommendation and that it is the first step.
    EXPECT_EQ(b->empfehlung, 0u);

    // Back to what ran before: HEVC and the old settings.
    const std::vector<std::string> ende(weg_.anfragen.end() - 3, weg_.anfragen.end());
    EXPECT_EQ(ende, (std::vector<std::string>{"testbild aus", "codec 3",
                                              "einstellungen 20/60 spiel 0 fest 0 ton 1 auto 0"}));

    const auto log = protokoll_abholen();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "Benchmark: 2 Schritte, 3 s je Schritt, Testbild an");
    EXPECT_EQ(log.back(), "Benchmark fertig. Empfehlung: HEVC 4:2:0 8 Bit, 60 Bilder/s, 50 Mbit/s - Kette 20.0 ms");
    // Reads the file byte by byte, line breaks included. If it is missing, the string is empty and
    // the comparison with the table fails.
    const std::string datei = [&] {
        std::ifstream f(tabelle());
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    EXPECT_EQ(datei, benchmark_tabelle(*b));
    // The line breaks at both ends make sure the recommendation stands on a line of its own.
    EXPECT_NE(datei.find("\nEmpfehlung: HEVC 4:2:0 8 Bit, 60 Bilder/s, 50 Mbit/s - Kette 20.0 ms\n"), std::string::npos);
}

TEST_F(BenchmarkLauf, RueckkehrZumCodecVonVorher) {
    struct Fall {
        const char* was;
        bool wunsch_vorher;   // the user had a manual codec wish
        bool wunsch_danach;   // the session state holds a manual wish at the end
        uint8_t laeuft_jetzt;
        bool auto_wunsch;
        std::vector<std::string> erwartet;
    };
    // With the automatic choice before, a leftover wish is withdrawn by asking for the decoder
    // list; with none left, the old codec is requested by number. If that codec is already
    // running, no codec request goes out. The settings are sent in each row, and auto_wunsch
    // decides the "auto" at their end.
    const Fall faelle[] = {
        {"Automatik vorher, der Lauf hinterliess einen Wunsch", false, true, 4, false,
         {"decoderliste", "einstellungen 20/60 spiel 0 fest 0 ton 1 auto 0"}},
        {"Automatik vorher, kein Wunsch: der alte Codec als Wunsch", false, false, 4, true,
         {"codec 3", "einstellungen 20/60 spiel 0 fest 0 ton 1 auto 1"}},
        {"Wunsch vorher", true, true, 4, false, {"codec 3", "einstellungen 20/60 spiel 0 fest 0 ton 1 auto 0"}},
        {"der alte Codec laeuft schon", true, true, 3, false, {"einstellungen 20/60 spiel 0 fest 0 ton 1 auto 0"}},
    };
    for (const Fall& f : faelle) {
        // The order matters: benchmark_anlegen saves the wish and codec found now, and the values
        // set after it are what the run is supposed to have left behind. Swapping them would save
        // the wrong state.
        s_.gesendeter_codecwunsch = {uint8_t(f.wunsch_vorher ? 1 : 0), 3};
        s_.kandidat_nr = 3;
        auto b = benchmark_anlegen(benchmark_plan(3, false), s_, false, "h", f.auto_wunsch, jetzt_);
        ASSERT_TRUE(b);
        s_.gesendeter_codecwunsch = {uint8_t(f.wunsch_danach ? 1 : 0), 4};
        s_.kandidat_nr = f.laeuft_jetzt;
        // The recorder is shared by the rows and by both calls, so it is emptied before each call
        // to benchmark_beenden.
        weg_.anfragen.clear();
        benchmark_beenden(*b, s_, weg_, true, jetzt_);
        EXPECT_EQ(weg_.anfragen, f.erwartet) << f.was;
        weg_.anfragen.clear();
        benchmark_beenden(*b, s_, weg_, false, jetzt_);
        EXPECT_TRUE(weg_.anfragen.empty()) << f.was << ": nothing goes back without the restore";
    }
}

TEST_F(BenchmarkLauf, CodecDerNichtKommtScheitertNach8Sekunden) {
    BenchmarkPlan plan = benchmark_plan(3, false);
    // HEVC is what the host runs, so leaving it out forces a codec change, and the test never
    // calls codec_laeuft to complete it.
    plan.auslassen = {3};
    plan.raten = {10};
    plan.bildraten = {30};
    auto b = benchmark_anlegen(plan, s_, false, "h", false, jetzt_);
    ASSERT_TRUE(b);
    benchmark_starten(*b, s_, weg_, jetzt_);
    EXPECT_EQ(weg_.anfragen, (std::vector<std::string>{"codec 4"}));
    laufen_fuer(*b, 8s, 30, 1000, 10);
    EXPECT_TRUE(b->ergebnisse.empty()) << "8 s are not yet more than 8 s";
    laufen_fuer(*b, 200ms, 30, 1000, 10);
    // A step that fails still adds a result, marked as failed, so the results stay in line with
    // the steps. As it was the single step, the run ends here.
    ASSERT_EQ(b->ergebnisse.size(), 1u);
    EXPECT_TRUE(b->ergebnisse[0].gescheitert);
    EXPECT_FALSE(b->aktiv());
    const auto log = protokoll_abholen();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Benchmark 1/1: H.264 High, 30 fps, 10 Mbit/s: gescheitert (Codecwechsel oder Einstellung "
                        "blieb aus)"),
              log.end());
    EXPECT_EQ(log.back(), "Benchmark fertig. Kein Schritt hat bestanden.");
}

TEST_F(BenchmarkLauf, KanalUntenSendetNichtsUndVersuchtWeiter) {
    weg_.oben = false;
    BenchmarkPlan plan = benchmark_plan(3, false);
    plan.raten = {10};
    plan.bildraten = {30};
    // Leaves HEVC, which is already running, so the first request due is the one for the settings
    // and no codec wait delays it.
    plan.auslassen = {4};
    auto b = benchmark_anlegen(plan, s_, false, "h", false, jetzt_);
    benchmark_starten(*b, s_, weg_, jetzt_);
    laufen_fuer(*b, 1s, 30, 1000, 10);
    EXPECT_TRUE(weg_.anfragen.empty());
    // The request was held back, not dropped: the first tick after the channel comes up sends it,
    // once.
    weg_.oben = true;
    laufen_fuer(*b, 100ms, 30, 1000, 10);
    EXPECT_EQ(weg_.anfragen, (std::vector<std::string>{"einstellungen 10/30 spiel 0 fest 1 ton 1 auto 0"}));
}

TEST_F(BenchmarkLauf, VerbindungWegBrichtAbOhneRueckkehr) {
    BenchmarkPlan plan = benchmark_plan(3, true);
    plan.raten = {10, 25};
    plan.bildraten = {30};
    plan.auslassen = {4};
    auto b = benchmark_anlegen(plan, s_, true, "10.0.0.1:9001", false, jetzt_);
    benchmark_starten(*b, s_, weg_, jetzt_);
    // Confirms the first step alone. It takes about 4 of the 5 s; the second then waits for 25/30,
    // which the host does not report, so exactly one result exists when the connection goes.
    einstellungen_gelten(10, 30);
    laufen_fuer(*b, 5s, 30, 1000, 10);
    ASSERT_EQ(b->ergebnisse.size(), 1u);
    weg_.anfragen.clear();
    {
        // The inner block releases the lock before laufen_fuer runs, because host_spielt takes the
        // same one.
        std::lock_guard lock(s_.sperre);
        s_.verbunden = false;
    }
    laufen_fuer(*b, 100ms, 30, 1000, 10);
    EXPECT_FALSE(b->aktiv());
    EXPECT_TRUE(b->abgebrochen);
    // The test picture is switched off, but neither the old codec nor the old settings are sent
    // back.
    EXPECT_EQ(weg_.anfragen, (std::vector<std::string>{"testbild aus"}));
    const auto log = protokoll_abholen();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Benchmark: Verbindung verloren, abgebrochen");
    EXPECT_EQ(log.back(), "Benchmark abgebrochen nach 1 von 2 Schritten");
    // The one finished step is enough for a table, and its heading marks the run as aborted.
    std::ifstream f(tabelle());
    std::string erste;
    std::getline(f, erste);
    EXPECT_EQ(erste, "Vexandrial Benchmark - Host 10.0.0.1:9001 (abgebrochen)");
}

TEST_F(BenchmarkLauf, AbbruchVorDemErstenErgebnisSchreibtKeineDatei) {
    auto b = benchmark_anlegen(benchmark_plan(5, true), s_, true, "h", false, jetzt_);
    benchmark_starten(*b, s_, weg_, jetzt_);
    // Set by the caller before benchmark_beenden, which then logs an abort instead of a finished
    // run. Two candidates, two frame rates and five data rates make the 20 steps.
    b->abgebrochen = true;
    benchmark_beenden(*b, s_, weg_, true, jetzt_);
    EXPECT_EQ(protokoll_abholen().back(), "Benchmark abgebrochen nach 0 von 20 Schritten");
    EXPECT_FALSE(fs::exists(tabelle()));
}

TEST_F(BenchmarkLauf, UnschreibbareTabelleWirdGemeldet) {
    // A folder of that name makes opening the file for writing fail, whatever rights the test runs
    // with.
    fs::create_directories(tabelle());  // a folder where the file should go
    BenchmarkPlan plan = benchmark_plan(3, false);
    plan.raten = {10};
    plan.bildraten = {30};
    plan.auslassen = {4};
    auto b = benchmark_anlegen(plan, s_, false, "h", false, jetzt_);
    benchmark_starten(*b, s_, weg_, jetzt_);
    einstellungen_gelten(10, 30);
    laufen_fuer(*b, 6s, 30, 1000, 10);
    ASSERT_FALSE(b->aktiv());
    // The failed write is said before the line that ends the run.
    const auto log = protokoll_abholen();
    ASSERT_GE(log.size(), 2u);
    const std::string& fehler = log[log.size() - 2];
    // rfind with start 0 can match only at the beginning, so this checks the prefix; the rest of
    // the message is left open apart from the file name.
    EXPECT_EQ(fehler.rfind("Benchmark: ", 0), 0u) << fehler;
    EXPECT_NE(fehler.find("benchmark.txt"), std::string::npos) << fehler;
    EXPECT_EQ(log.back().rfind("Benchmark fertig. ", 0), 0u) << log.back();
    EXPECT_TRUE(fs::is_directory(tabelle()));
}

TEST(BenchmarkTabelle, Text) {
    Benchmark b;
    b.host = "127.0.0.1:9001";
    // The order in a step is name, data rate, frame rate, candidate index, rank, so 50 comes
    // before 60 here although the printed table shows the frame rate first.
    b.schritte = {{"H.264 High", 50, 60, 4, 0}, {"HEVC 4:4:4 10 Bit", 150, 120, 0, 4}};
    BenchmarkErgebnis gut;
    gut.name = "H.264 High";
    gut.soll_bildrate = 60;
    gut.soll_rate = 50;
    gut.bilder_je_s = 59.96f;
    gut.mbit_je_s = 12.34f;
    // Equals the parts below: 4.0 + 0.5 + 1.75 + 3.0. As 9.25 and 1.75 are exact in binary,
    // rounding to one decimal goes to the even digit, hence 9.2 and 1.8 in the expected text.
    gut.kette = 9.25f;
    gut.encoder = 4.0f;
    gut.leitung = 0.5f;
    gut.decoder = 1.75f;
    gut.anzeige = 3.0f;
    gut.verworfen = 2;
    gut.host_encoder = 5.5f;
    // The time one picture may take at 60 fps, printed as 16.7 behind the host encoder's 5.5.
    gut.budget = 1000.0f / 60;
    gut.host_cpu = 41.26f;
    gut.client_cpu = 7.0f;
    gut.bestanden = true;
    BenchmarkErgebnis weg;
    weg.name = "HEVC 4:4:4 10 Bit";
    weg.soll_bildrate = 120;
    weg.soll_rate = 150;
    // The measured fields stay unset; the table prints a dash for each of them, so that a failed
    // step is not read as one that measured zeros.
    weg.gescheitert = true;
    b.ergebnisse = {gut, weg};
    b.empfehlung = 0;

    b.mit_anzeige = true;
    EXPECT_EQ(benchmark_tabelle(b),
              "Vexandrial Benchmark - Host 127.0.0.1:9001\n"
              "Zeiten in ms, Mittel ueber die Messzeit; Host-Enc = Encoderzeit je Bild / Budget 1000/fps\n"
              "\n"
              "Codec                Soll-fps Soll-Mbit  Bilder/s   Mbit/s   Kette  Encoder  Leitung  Decoder  "
              "Anzeige verworfen  Host-Enc Host-CPU Client-CPU  Ergebnis\n"
              "H.264 High                 60        50      60.0     12.3     9.2      4.0      0.5      1.8      "
              "3.0         2  5.5/16.7     41.3        7.0  bestanden\n"
              "HEVC 4:4:4 10 Bit         120       150         -        -       -        -        -        -        "
              "-         -         -        -          -  gescheitert\n"
              "\n"
              "Empfehlung: H.264 High, 60 Bilder/s, 50 Mbit/s - Kette 9.2 ms\n");

    // The result still holds 3.0 ms of display time and 2 discarded pictures; the flag alone must
    // turn both columns into dashes.
    b.mit_anzeige = false;
    b.abgebrochen = true;
    b.empfehlung.reset();
    const std::string t = benchmark_tabelle(b);
    EXPECT_EQ(t.substr(0, t.find('\n')), "Vexandrial Benchmark - Host 127.0.0.1:9001 (abgebrochen)");
    EXPECT_NE(t.find("      1.8        -         -  5.5/16.7"), std::string::npos) << t;
    EXPECT_EQ(t.substr(t.rfind("Empfehlung")), "Empfehlung: kein Schritt hat bestanden.\n");

    // Adds the adapted frame rate to the log line. Index 0 is printed as 1/2, counted from one
    // against the planned steps, and the host load appears here without decimals, 41 instead of
    // 41.3.
    b.ergebnisse[0].angepasste_bildrate = 48;
    EXPECT_EQ(benchmark_ergebniszeile(b, 0),
              "Benchmark 1/2: H.264 High, 60 fps, 50 Mbit/s: 60.0 Bilder/s, 12.3 Mbit/s, Kette 9.2 ms (Encoder 4.0, "
              "Leitung 0.5, Decoder 1.8, Anzeige -), verworfen -, ausgelassen -, Host-Encoder 5.5/16.7 ms, Host-CPU "
              "41 %, Client-CPU 7.0 %, Bildrate an diesen Rechner angepasst: 48 - bestanden");
}

}  // namespace
}  // namespace vx::test
