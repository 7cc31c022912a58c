// The capture tool's format test on a private Xvfb: every step and, where
// the display reports HDR, the four colour stages with the picture each
// delivers; a capture that cannot run ends with status 1. The pictures of
// the colour settings go through a real HEVC encoder and libavcodec, whose
// stream must describe them and hold the painted colour as the PQ formulas
// give it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "host/capture/aufnahme.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/anzeigen_x11.h"
#include "plattform/aufnahme_x11.h"
#include "plattform/x11.h"
#include "tests/codec/codechilfe.h"
#include "tests/werkzeug/dekoder.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using host::Aufnahmefarbe;
using host::Dynamikbereich;
using host::Farbmatrix;
using host::Farbraum;

constexpr int BREITE = 320, HOEHE = 240;

struct Umfeld {
    Xvfb x{BREITE, HOEHE};
    Heim heim;
    std::map<std::string, std::string> umgebung(const Xvfb& server) const {
        auto u = heim.umgebung();
        u["DISPLAY"] = server.anzeige();
        return u;
    }
};
Umfeld& umfeld() {
    static auto* u = new Umfeld;
    return *u;
}

Kindergebnis formattest(const Xvfb& server, bool hdr_test) {
    auto u = umfeld().umgebung(server);
    if (hdr_test) u["VX_HDR_TEST"] = "1";
    return kind_laufen(::vx::test::programm(), {"--formattest"}, u, {}, 120s);
}

std::string schritt(const std::string& kopf, const std::string& angekommen) {
    return "--- wechsle auf " + kopf + " ---\nupdateConfiguration: ohne Fehler\n   angekommen: " + angekommen + "\n";
}

const std::string SDR = "ITU_R_709_2 / ITU_R_709_2 / ITU_R_709_2";

TEST(Formattest, SdrSchritteUndOhneHdrAnzeigeDerHinweis) {
    auto r = formattest(umfeld().x, false);
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    const std::string erwartet = "Start: ok\n   angekommen: xf44 320x240, " + SDR + "\n" +
                                 schritt("420f", "420f 320x240, " + SDR) + schritt("x420", "x420 320x240, " + SDR) +
                                 schritt("BGRA", "BGRA 320x240, " + SDR) +
                                 "--- HDR: X11 kennt keine HDR-Bildschirme - uebersprungen ---\n";
    EXPECT_NE(r.aus.find(erwartet), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("Formattest: Bildschirm Kennung"), std::string::npos) << r.aus;
}

TEST(Formattest, HdrAnzeigeLaeuftDurchDieVierFarbstufen) {
    auto r = formattest(umfeld().x, true);
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    const std::string p3 = "xf44 320x240, P3_D65 / SMPTE_ST_2084_PQ / ITU_R_709_2";
    const std::string erwartet = schritt("BGRA", "BGRA 320x240, " + SDR) +
                                 schritt("xf44, HDR kanonisch, Display P3 PQ, Matrix BT.709", p3) +
                                 schritt("xf44, HDR lokal, Display P3 PQ, Matrix BT.709", p3) +
                                 schritt("xf44, HDR kanonisch, BT.2100 PQ, Matrix BT.2020",
                                         "xf44 320x240, ITU_R_2020 / SMPTE_ST_2084_PQ / ITU_R_2020") +
                                 schritt("xf44, SDR, sRGB, Matrix BT.709 (zurueck)", "xf44 320x240, " + SDR);
    EXPECT_NE(r.aus.find(erwartet), std::string::npos) << r.aus;
    EXPECT_EQ(r.aus.find("uebersprungen"), std::string::npos) << r.aus;
}

// Without MIT-SHM the capture cannot start: every step is still shown, each
// with its failure, and nothing claims success.
TEST(Formattest, AufnahmeOhneGemeinsamenSpeicherEndetMitStatusEins) {
    Xvfb ohne_shm(BREITE, HOEHE, {"-extension", "MIT-SHM"});
    auto r = formattest(ohne_shm, true);
    EXPECT_EQ(r.status, 1) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Start: MIT-SHM, DAMAGE oder RANDR fehlt\n   angekommen: (kein Bild)\n"), std::string::npos)
        << r.aus;
    EXPECT_NE(r.aus.find("--- wechsle auf xf44, HDR kanonisch, BT.2100 PQ, Matrix BT.2020 ---\nupdateConfiguration: "
                         "keine laufende Aufnahme\n   angekommen: (kein Bild)\n"),
              std::string::npos)
        << r.aus;
    EXPECT_NE(r.aus.find("--- wechsle auf xf44, SDR, sRGB, Matrix BT.709 (zurueck) ---"), std::string::npos);
    EXPECT_EQ(r.aus.find("ohne Fehler"), std::string::npos) << r.aus;
    EXPECT_EQ(r.aus.find("Start: ok"), std::string::npos) << r.aus;
}

// One complete picture of the capture with the given settings, the whole
// screen painted in one colour (0xRRGGBB).
PixelpufferRef aufnehmen(const Aufnahmefarbe& farbe, uint32_t rgb, uint32_t breite = BREITE,
                         uint32_t hoehe = HOEHE) {
    ::setenv("DISPLAY", umfeld().x.anzeige().c_str(), 1);
    Display* d = plattform::x11_oeffnen(umfeld().x.anzeige().c_str());
    if (!d) return nullptr;
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, BREITE, HOEHE);
    XFreeGC(d, gc);
    XSync(d, False);
    XCloseDisplay(d);
    auto liste = plattform::anzeigen_lesen();
    if (!liste || liste->empty()) return nullptr;

    std::mutex m;
    std::condition_variable cv;
    PixelpufferRef bild;
    dispatch::Schlange schlange("local.vexandrial.test.farbstufe");
    plattform::Bildschirmaufnahme a(
        schlange,
        [&](const plattform::Aufnahmeprobe& p) {
            std::lock_guard l(m);
            if (p.status == plattform::Probenstatus::Komplett && !bild) bild = p.bild;
            cv.notify_all();
        },
        nullptr);
    plattform::Aufnahmevorgabe v{liste->front().id, breite, hoehe, FORMAT_XF44, 1.0 / 60, 4};
    host::aufnahme_farbe_setzen(v, farbe);
    std::string fehler;
    if (a.starten(v, fehler) != 0) return nullptr;
    std::unique_lock l(m);
    cv.wait_for(l, 10s, [&] { return bild != nullptr; });
    PixelpufferRef aus = bild;
    l.unlock();
    a.stoppen();
    return aus;
}

struct Stufe {
    const char* name;
    Aufnahmefarbe farbe;
    AVColorPrimaries primaer;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
    std::array<int, 3> ycbcr;  // 10 bits, full range
};

// The screen painted R 200, G 100, B 50. Expected codes: sRGB decoded to
// linear light (white 1 = 100 nits), into the stage's primaries (BT.709 ->
// Display P3 or BT.2020 on linear light), each channel through the PQ
// curve, then Y'CbCr of the matrix (BT.709: Kr 0.2126, Kb 0.0722; BT.2020:
// Kr 0.2627, Kb 0.0593), times 1023. SDR: the sRGB codes themselves
// through the BT.709 matrix.
constexpr uint32_t FARBE = 0xC86432;
const Stufe STUFEN[] = {
    {"P3PqBt709Kanonisch",
     {Dynamikbereich::HdrKanonisch, Farbraum::DisplayP3Pq, Farbmatrix::Bt709},
     AVCOL_PRI_SMPTE432, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT709, {354, 456, 572}},
    // Local and canonical give the same pixels: nothing on the desktop is
    // brighter than its white.
    {"P3PqBt709Lokal",
     {Dynamikbereich::HdrLokal, Farbraum::DisplayP3Pq, Farbmatrix::Bt709},
     AVCOL_PRI_SMPTE432, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT709, {354, 456, 572}},
    {"Bt2100PqBt2020",
     {Dynamikbereich::HdrKanonisch, Farbraum::Bt2100Pq, Farbmatrix::Bt2020},
     AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, {362, 454, 558}},
    {"SdrZurueck",
     {Dynamikbereich::Sdr, Farbraum::Srgb, Farbmatrix::Bt709},
     AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, {472, 365, 721}},
};

void PrintTo(const Stufe& s, std::ostream* o) { *o << s.name; }

class Farbstufe : public ::testing::TestWithParam<Stufe> {};

TEST_P(Farbstufe, StromBeschreibtDieStufeUndTraegtDieFarbeNachFormel) {
    const Stufe& s = GetParam();
    PixelpufferRef bild = aufnehmen(s.farbe, FARBE);
    ASSERT_TRUE(bild);
    EXPECT_EQ(bild->farbe(), host::aufnahme_farbanhang(s.farbe));

    // HEVC 4:4:4 10 bit without colour properties: the stream describes
    // what the picture's attachments say.
    const host::CodecKandidat& k = host::codec_kandidat(0);
    std::vector<Kodierprobe> proben;
    KompressionRef sitzung;
    ASSERT_EQ(Kompressionssitzung::anlegen(BREITE, HOEHE, k.codec, false,
                                           [&proben](uint64_t, int32_t status, uint32_t, const Kodierprobe* p) {
                                               if (status == 0 && p) proben.push_back(*p);
                                           },
                                           sitzung),
              0);
    ASSERT_EQ(sitzung->setzen(KEigenschaft::ProfileLevel, *profil_konstante_suchen(k.profilname)), 0);
    sitzung->setzen(KEigenschaft::RealTime, true);
    sitzung->setzen(KEigenschaft::AllowFrameReordering, false);
    host::encoder_raten_setzen(*sitzung, 0, host::raten_packen(60, 20'000), true);
    sitzung->vorbereiten();
    ASSERT_EQ(sitzung->bild_codieren(bild, {0, 60}, {1, 60}, true, 0, nullptr), 0);
    sitzung->abschliessen();
    ASSERT_FALSE(proben.empty());

    Dekoder dekoder(AV_CODEC_ID_HEVC);
    ASSERT_TRUE(dekoder.dekodieren(annexb(proben.front())));
    const AVFrame& f = dekoder.bild();
    EXPECT_EQ(dekoder.format(), "yuv444p10le");
    EXPECT_EQ(f.color_primaries, s.primaer);
    EXPECT_EQ(f.color_trc, s.transfer);
    EXPECT_EQ(f.colorspace, s.matrix);
    EXPECT_EQ(f.color_range, AVCOL_RANGE_JPEG);
    for (int e = 0; e < 3; ++e) {
        const auto* zeile = reinterpret_cast<const uint16_t*>(f.data[e] + (HOEHE / 2) * f.linesize[e]);
        EXPECT_NEAR(zeile[BREITE / 2], s.ycbcr[size_t(e)], 3) << "Ebene " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Stufen, Farbstufe, ::testing::ValuesIn(STUFEN),
                         [](const ::testing::TestParamInfo<Stufe>& i) { return std::string(i.param.name); });

// A stream smaller than the display (a size override) still gets its PQ
// pictures: the screen is scaled before the PQ pass.
TEST(Farbstufen, PqBildInKleinererStromgroesse) {
    const Stufe& s = STUFEN[2];
    PixelpufferRef bild = aufnehmen(s.farbe, FARBE, BREITE / 2, HOEHE / 2);
    ASSERT_TRUE(bild);
    EXPECT_EQ(bild->breite(), uint32_t(BREITE / 2));
    EXPECT_EQ(bild->hoehe(), uint32_t(HOEHE / 2));
    EXPECT_EQ(bild->farbe(), host::aufnahme_farbanhang(s.farbe));
    const auto* luma = reinterpret_cast<const uint16_t*>(bild->ebene(0) + 60 * bild->zeilenbytes(0));
    const auto* chroma = reinterpret_cast<const uint16_t*>(bild->ebene(1) + 60 * bild->zeilenbytes(1));
    EXPECT_NEAR(luma[80] >> 6, s.ycbcr[0], 1);
    EXPECT_NEAR(chroma[160] >> 6, s.ycbcr[1], 1);
    EXPECT_NEAR(chroma[161] >> 6, s.ycbcr[2], 1);
}

}  // namespace
}  // namespace vx::test
