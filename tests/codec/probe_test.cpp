// The HEVC Main 4:4:4 10 encoder probe of the viewer side.
#include <gtest/gtest.h>

#include "codechilfe.h"
#include "plattform/codecstatus.h"
#include "src/anzeige/hevc444probe.h"
#include "src/kern/protokoll.h"
#include "src/anzeige/sps.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {
namespace {

// Runs the viewer side's HEVC encoder probe on small pictures, cuts its output into NAL units and
// decodes the same bytes with the viewer's decoder. The decoder takes the access units in order,
// because the parameter sets stand in the first one. A NAL unit is a pair whose first member is
// the offset of its header byte, just past the start code. The type sits in bits 1 to 6 of that
// byte, so 0x40 gives 32.
uint8_t typ(const Bytes& b, std::pair<size_t, size_t> n) { return (b[n.first] >> 1) & 0x3F; }

TEST(Hevc444Probe, LiefertZugriffseinheitenMitParametersaetzenVorDemZufallszugriff) {
    auto r = hevc444_encoder_pruefen(640, 360, 3, false);
    ASSERT_TRUE(r) << r.fehler().text;
    ASSERT_EQ(r->size(), 3u);
    for (size_t i = 0; i < r->size(); ++i) {
        const Bytes& b = (*r)[i];
        ASSERT_GE(b.size(), 5u);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 0, 0, 1}));
        auto einheiten = nal_einheiten_finden(b);
        ASSERT_FALSE(einheiten.empty());
        if (i == 0) {
            ASSERT_GE(einheiten.size(), 4u);
            // Types 32, 33 and 34 are the VPS, SPS and PPS; 16 to 21 are the random access
            // pictures a decoder can start on.
            EXPECT_EQ(typ(b, einheiten[0]), 32);
            EXPECT_EQ(typ(b, einheiten[1]), 33);
            EXPECT_EQ(typ(b, einheiten[2]), 34);
            EXPECT_GE(typ(b, einheiten[3]), 16);
            EXPECT_LE(typ(b, einheiten[3]), 21);
        } else {
            // Below 16 also rules out repeated parameter sets at the front of later units.
            EXPECT_LT(typ(b, einheiten[0]), 16);
        }
    }
    // The stream is 4:4:4 10 bit and decodes to 'xf44' with the probe's picture.
    auto d = vt_decoder_neu(0, 1);
    std::vector<DecoderBild> bilder;
    for (size_t i = 0; i < r->size(); ++i) ASSERT_FALSE(vt_sitzung(*d, (*r)[i], i, bilder));
    ASSERT_EQ(bilder.size(), 3u);
    EXPECT_EQ(bilder[0].format, FORMAT_XF44);
    EXPECT_EQ(farbbeschreibung_text(bilder[0].farbe), "SDR/BT.709");
    // Block 0 at the top left: Y 200, Cb 512, Cr 512 (10-bit codes).
    EXPECT_NEAR(test::wert(*bilder[0].puffer, 0, 5, 0, 10), 200, 3);
    EXPECT_NEAR(test::wert(*bilder[0].puffer, 1, 5, 0, 10), 512, 3);
    EXPECT_NEAR(test::wert(*bilder[0].puffer, 2, 5, 0, 10), 512, 3);
    protokoll_abholen();
}

TEST(Hevc444Probe, HdrStromTraegtBt2020UndPq) {
    auto r = hevc444_encoder_pruefen(320, 180, 1, true);
    ASSERT_TRUE(r) << r.fehler().text;
    auto d = vt_decoder_neu(0, 1);
    std::vector<DecoderBild> bilder;
    ASSERT_FALSE(vt_sitzung(*d, (*r)[0], 0, bilder));
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(farbbeschreibung_text(bilder[0].farbe), "PQ/BT.2020");
    protokoll_abholen();
}

TEST(Hevc444Probe, Fehlertexte) {
    // A request for no picture still encodes one.
    auto null = hevc444_encoder_pruefen(320, 180, 0, false);
    ASSERT_FALSE(null);
    EXPECT_EQ(null.fehler().text, "Encoder lieferte 1 von 0 Bildern");
    // The switch outlasts the call, so it is set back before the assertion: a failed ASSERT leaves
    // the test at once and later tests would run without hardware.
    codec::hardware_abschalten(true);
    auto ohne = hevc444_encoder_pruefen(320, 180, 2, false);
    codec::hardware_abschalten(false);
    ASSERT_FALSE(ohne);
    EXPECT_EQ(ohne.fehler().text, "kein Hardware-Encoder fuer HEVC (VTCompressionSessionCreate: OSStatus -12908)");
}

}  // namespace
}  // namespace vx
