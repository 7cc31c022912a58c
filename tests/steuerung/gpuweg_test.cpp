// The window loop tells the session whether decoded pictures may go to the
// GL presenter unconverted: set with the GL window, cleared when the card
// is lost for good and the window falls back to software, where a decoded
// picture that was already on its way still shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "plattform/fensterschale.h"
#include "plattform/grafik.h"
#include "plattform/pixelpuffer.h"
#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/sps.h"
#include "src/anzeige/vt_decoder.h"
#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/zeichnen.h"
#include "tests/kern/hilfe.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

// One colour; in the separate layout Cb and Cr each fill a plane of their
// own as they fill the interleaved one.
DecoderBild testbild(uint32_t w, uint32_t h, Ebenenlage lage = Ebenenlage::Verschraenkt) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_420F, p, lage);
    for (uint32_t y = 0; y < h; ++y) std::fill_n(p->ebene(0) + y * p->zeilenbytes(0), w, uint8_t(150));
    for (size_t e = 1; e < p->ebenenzahl(); ++e)
        for (uint32_t y = 0; y < p->ebenenhoehe(e); ++y)
            std::fill_n(p->ebene(e) + y * p->zeilenbytes(e), p->zeilenbytes(e), uint8_t(100));
    return DecoderBild(p, 0, FORMAT_420F, farbwort(1, 1, 1, 1));
}

bool gemeldet(const std::vector<std::string>& zeilen, const std::string& teil) {
    return std::any_of(zeilen.begin(), zeilen.end(), [&](const std::string& z) { return z.find(teil) != std::string::npos; });
}

class Gpuweg : public ::testing::Test {
protected:
    void SetUp() override {
        protokoll_abholen();
        setenv("DISPLAY", x_.anzeige().c_str(), 1);
        auto s = fensterschale::Schale::anlegen();
        ASSERT_TRUE(s) << s.fehler().text;
        schale_ = std::move(*s);
        app_ = std::make_unique<App>();
        app_->sitzung = std::make_shared<Sitzungsstand>();
        app_->eingabe = std::make_shared<Eingabekanal>();
        app_->geraete = std::make_shared<Geraeteliste>();
        app_->ui.sprache = &sprache_waehlen("en");
        app_->einstellungen.vollbild = false;
        app_->vorgaben.anzeige = static_cast<uint8_t>(AnzeigeWahl::Gpu);
    }
    void TearDown() override {
        gl::test::karte_verlieren(false);
        app_.reset();  // the window goes before the shell
    }
    bool gpu_anzeige() {
        std::lock_guard lock(app_->sitzung->sperre);
        return app_->sitzung->gpu_anzeige;
    }
    void zeichnen(DecoderBild b) {
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->anzeige_bild.bild = std::move(b);
        }
        neu_zeichnen(*app_);
    }

    test::TestHeim heim_;
    test::Xvfb x_;
    std::unique_ptr<fensterschale::Schale> schale_;
    std::unique_ptr<App> app_;
};

TEST_F(Gpuweg, GlFensterSetztMarkeVerloreneKarteLoeschtSieBildBleibt) {
    EXPECT_FALSE(gpu_anzeige());
    fenster_anlegen(*app_);
    ASSERT_EQ(app_->anzeige, Anzeigeart::Gl) << testing::PrintToString(protokoll_abholen());
    EXPECT_TRUE(gpu_anzeige());
    app_->ui.seite = Seite::Sitzung;

    zeichnen(testbild(320, 180));
    EXPECT_TRUE(app_->redraw.bildgroesse_bekannt);
    EXPECT_TRUE(gpu_anzeige());
    EXPECT_TRUE(gemeldet(protokoll_abholen(), "Anzeige: Decoderbilder ohne Wandlung"));

    // The first loss rebuilds the presenter, the next within seconds gives
    // up GL for the software frame buffer.
    gl::test::karte_verlieren(true);
    for (int i = 0; i < 4 && app_->anzeige == Anzeigeart::Gl; ++i) zeichnen(testbild(320, 180));
    const auto zeilen = protokoll_abholen();
    ASSERT_EQ(app_->anzeige, Anzeigeart::Software) << testing::PrintToString(zeilen);
    EXPECT_TRUE(gemeldet(zeilen, "Anzeige: Rueckfall auf Software: Grafikkarte verloren")) << testing::PrintToString(zeilen);
    EXPECT_FALSE(gpu_anzeige());

    // A decoded picture sent before the session saw the change is converted
    // by the software display, in the decoder's separate layout as well.
    zeichnen(testbild(320, 180, Ebenenlage::Getrennt));
    ASSERT_TRUE(app_->redraw.letztes_cpu_bild);
    EXPECT_EQ(app_->redraw.letztes_cpu_bild->breite, 320u);
    EXPECT_EQ(app_->redraw.letztes_cpu_bild->hoehe, 180u);
    EXPECT_EQ(app_->redraw.letztes_cpu_bild->pixel, to_rgb(testbild(320, 180))->pixel);
    EXPECT_TRUE(app_->ui.prozessorbild);
    EXPECT_FALSE(gpu_anzeige());
}

}  // namespace
}  // namespace vx
