// The frame clock's held frame after the capture took another format: it is
// converted to the running candidate's input format instead of dropped; the
// pacing of pictures to the frame rate, and the order of capture times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/capture/bildtakt.h"
#include "host/kodierung/encoderstand.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A 4:4:4 10-bit picture of one colour: luma 800, chroma 512 (grey).
PixelpufferRef graues_xf44(uint32_t b, uint32_t h) {
    PixelpufferRef p;
    EXPECT_EQ(pixelpuffer_anlegen(b, h, FORMAT_XF44, p), PufferStatus::Ok);
    auto fuellen = [&p](size_t ebene, uint16_t wert, size_t worte_je_zeile) {
        const uint16_t wort = uint16_t(wert << 6);
        for (size_t y = 0; y < p->hoehe(); ++y)
            for (size_t x = 0; x < worte_je_zeile; ++x)
                std::memcpy(p->ebene(ebene) + y * p->zeilenbytes(ebene) + 2 * x, &wort, 2);
    };
    fuellen(0, 800, b);
    fuellen(1, 512, 2 * size_t(b));
    return p;
}

TEST(Bildtakt, GehaltenesBildFolgtDemNeuenAufnahmeformat) {
    Encoderstand e;
    e.aktueller_kandidat.store(4);  // H.264 takes 420f
    e.gehalten = graues_xf44(64, 32);
    CaptureStdout();
    const bool umgerechnet = takt_bild_umrechnen(e);
    const std::string log = GetCapturedStdout();
    ASSERT_TRUE(umgerechnet);
    EXPECT_NE(log.find("Takt: letztes Bild von xf44 nach 420f umgerechnet (Aufnahmeformat gewechselt, kein neueres "
                       "Bild)\n"),
              std::string::npos)
        << log;
    ASSERT_TRUE(e.gehalten);
    EXPECT_EQ(e.gehalten->format(), FORMAT_420F);
    EXPECT_EQ(e.gehalten->breite(), 64u);
    EXPECT_EQ(e.gehalten->hoehe(), 32u);
    // Full range on both sides: 800 of 1023 is 200 of 255; grey stays grey.
    EXPECT_NEAR(e.gehalten->ebene(0)[5 * e.gehalten->zeilenbytes(0) + 7], 200, 2);
    EXPECT_NEAR(e.gehalten->ebene(1)[3 * e.gehalten->zeilenbytes(1) + 8], 128, 2);
    EXPECT_EQ(e.format_abwarten.load(), 1) << "the next capture picture in the new format asks for a key frame";

    // Already in the candidate's format: it passes unchanged and quietly.
    const Pixelpuffer* vorher = e.gehalten.get();
    CaptureStdout();
    const bool bleibt = takt_bild_umrechnen(e);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(bleibt);
    EXPECT_EQ(e.gehalten.get(), vorher);
}

// At 60 fps a picture may come up to a tenth of a period (1.67 ms) before
// it is due; one that comes later than a whole period after its due time
// starts the count from itself, so the capture does not race to catch up.
TEST(Bildtakt, TaktDerFrischenBilder) {
    constexpr double FAELLIG = 10.0, PERIODE = 1.0 / 60;
    const struct {
        const char* fall;
        double t;
        bool durch;
        double faellig_danach;
    } faelle[] = {
        {"1.5 ms early", FAELLIG - 0.0015, true, FAELLIG + PERIODE},
        {"2 ms early", FAELLIG - 0.002, false, FAELLIG},
        {"on time", FAELLIG, true, FAELLIG + PERIODE},
        {"late within a period", FAELLIG + 0.010, true, FAELLIG + PERIODE},
        {"more than a period behind", FAELLIG + 0.020, true, FAELLIG + 0.020 + PERIODE},
    };
    for (const auto& f : faelle) {
        double faellig = FAELLIG;
        EXPECT_EQ(im_takt(faellig, f.t, 60), f.durch) << f.fall;
        EXPECT_NEAR(faellig, f.faellig_danach, 1e-9) << f.fall;
    }
}

// Two pictures with the same capture time: the second goes 1 ms after the
// first; without a held frame the time is taken as it comes.
TEST(Bildtakt, GleicheAufnahmezeitGehtEineMillisekundeSpaeter) {
    Encoderstand e;
    e.letzte_pts = medienzeit_us(5'000'000);
    EXPECT_EQ(aufnahmezeit_ordnen(e, 5'000'000), 5'000'000) << "no held frame";
    e.gehalten = graues_xf44(16, 16);
    EXPECT_EQ(aufnahmezeit_ordnen(e, 5'000'000), 5'001'000);
    EXPECT_EQ(aufnahmezeit_ordnen(e, 4'000'000), 5'001'000);
    EXPECT_EQ(aufnahmezeit_ordnen(e, 5'000'001), 5'000'001);
}

}  // namespace
}  // namespace vx::host
