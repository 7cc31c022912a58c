// The sound ring between the session thread and the output: fill target,
// overwriting beyond the maximum, silence on underrun, gaming targets, the
// closed ring, and the refusal of implausible formats.
#include "src/anzeige/tonring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vx {
namespace {

std::shared_ptr<TonRing> ring(uint32_t rate = 48000, uint16_t kanaele = 2) {
    auto r = tonring_anlegen(rate, kanaele);
    EXPECT_TRUE(r);
    return r ? *r : nullptr;
}

std::vector<float> rahmen(size_t n, uint16_t kanaele, float start = 1) {
    std::vector<float> v(n * kanaele);
    for (size_t i = 0; i < n; ++i)
        for (uint16_t k = 0; k < kanaele; ++k) v[i * kanaele + k] = start + float(i);
    return v;
}

TEST(Tonring, GroessenBei48kHz) {
    const Tongroessen g = tongroessen(48000);
    EXPECT_EQ(g.je_puffer, 480u);
    EXPECT_EQ(g.puffer3, 1440u);
    EXPECT_EQ(g.ziel, 1440u);
    EXPECT_EQ(g.spiel_ziel, 960u);
    EXPECT_EQ(g.hoechst, 5760u);
    EXPECT_EQ(g.spiel_hoechst, 2880u);
    EXPECT_EQ(g.kapazitaet, 5760u);
}

TEST(Tonring, UnplausibleFormate) {
    EXPECT_EQ(tonring_anlegen(7999, 2).fehler().text, "unplausible Abtastrate: 7999");
    EXPECT_EQ(tonring_anlegen(384001, 2).fehler().text, "unplausible Abtastrate: 384001");
    EXPECT_EQ(tonring_anlegen(48000, 9).fehler().text, "unplausible Kanalzahl: 9");
    EXPECT_EQ(tonring_anlegen(48000, 0).fehler().text, "unplausible Kanalzahl: 0");
}

TEST(Tonring, StilleBisZumZielDannAusDemRing) {
    auto r = ring();
    std::vector<float> puffer(960);  // one 10 ms buffer, stereo
    ton_ring_schreiben(*r, rahmen(1439, 2));
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    EXPECT_EQ(puffer[0], 0.0f);
    EXPECT_EQ(r->fuellung, 1439u);
    ton_ring_schreiben(*r, rahmen(1, 2, 5000));
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    EXPECT_EQ(puffer[0], 1.0f);
    EXPECT_EQ(puffer[959], 480.0f);
    EXPECT_EQ(r->fuellung, 960u);
}

TEST(Tonring, ZuVielUeberschreibtDasAelteste) {
    auto r = ring();
    ton_ring_schreiben(*r, rahmen(10000, 2));
    EXPECT_EQ(r->fuellung, 5760u);
    EXPECT_EQ(r->ueberschrieben.load(), 4240u);
    std::vector<float> puffer(2 * 5760);
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    EXPECT_EQ(puffer[0], 4241.0f);  // the newest frames stay
    EXPECT_EQ(puffer.back(), 10000.0f);
}

TEST(Tonring, AussetzerSpieltStilleUndWartetWiederAufsZiel) {
    auto r = ring();
    ton_ring_schreiben(*r, rahmen(1500, 2));
    std::vector<float> puffer(2 * 1000);
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    ton_ring_lesen(*r, puffer.data(), puffer.size());  // only 500 frames left
    EXPECT_EQ(r->aussetzer.load(), 1u);
    EXPECT_EQ(puffer[2 * 499], 1500.0f);
    EXPECT_EQ(puffer[2 * 500], 0.0f);
    EXPECT_FALSE(r->bereit);
}

TEST(Tonring, WenigerProbenAlsKanaeleUndMono) {
    auto r = ring(48000, 2);
    ton_ring_schreiben(*r, std::vector<float>{1.0f});
    EXPECT_EQ(r->fuellung, 0u);
    auto mono = ring(48000, 1);
    ton_ring_schreiben(*mono, rahmen(3, 1));
    EXPECT_EQ(mono->fuellung, 3u);
}

TEST(Tonring, Spielmodus) {
    auto r = ring();
    ton_ring_schreiben(*r, rahmen(3000, 2));
    ton_ring_spielmodus(*r, true);
    EXPECT_EQ(r->fuellung, 960u);  // the oldest 2,040 dropped
    EXPECT_EQ(r->proben[size_t(r->lesepos) * 2], 2041.0f);
    ton_ring_spielmodus(*r, false);
    std::vector<float> puffer(960);
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    EXPECT_EQ(puffer[0], 0.0f);  // 1,440 needed again
    ton_ring_schreiben(*r, rahmen(480, 2));
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    EXPECT_NE(puffer[0], 0.0f);
}

TEST(Tonring, GeschlossenNimmtNichtsMehr) {
    auto r = ring();
    ton_ring_schliessen(*r);
    ton_ring_schreiben(*r, rahmen(100, 2));
    EXPECT_EQ(r->fuellung, 0u);
    std::vector<float> puffer(960, 7.0f);
    ton_ring_lesen(*r, puffer.data(), puffer.size());
    EXPECT_EQ(puffer[0], 0.0f);
}

// Without a sound server the output cannot start: a clear text that the
// session shows as its sound notice, and nothing left running. (Its own
// process: SDL keeps the outcome of its audio start for the process.)
TEST(Tonausgabe, OhneTonserverEinKlarerFehler) {
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    ::setenv("PULSE_SERVER", "unix:/nicht/da/native", 1);
    auto a = ton_ausgabe_starten(48000, 2);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.fehler().text.rfind("kein Standard-Ausgabegeraet: ", 0), 0u) << a.fehler().text;
    EXPECT_GT(a.fehler().text.size(), std::string("kein Standard-Ausgabegeraet: ").size());
}

}  // namespace
}  // namespace vx
