// The window loop tells the session whether decoded pictures may go to the
// GL presenter unconverted: set with the GL window, cleared when the card
// is lost for good and the window falls back to software, where a decoded
// picture that was already on its way still shows. Pictures converted on
// the processor for the software display go round between the receive
// path and the window instead of being allocated one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "plattform/fensterpuffer.h"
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
#include "src/steuerung/maus.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/zeichnen.h"
#include "tests/verbindung_empfang/strom.h"
#include "tests/verbindung_empfang/umgebung.h"
#include "tests/kern/hilfe.h"
#include "tests/steuerung/farbfenster.h"
#include "tests/werkzeug/fensterapp.h"
#include "tests/werkzeug/szenen.h"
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

class Gpuweg : public test::Fenstertest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::Fenstertest::SetUp());
        neue_app(AnzeigeWahl::Gpu);
    }
    // A fresh application without a window (the old one's window goes).
    void neue_app(AnzeigeWahl wahl) { app_ = test::fensterapp(wahl); }
    void TearDown() override {
        gl::test::karte_verlieren(false);
        test::fensterpuffer_scheitert(false);
        app_.reset();  // the window goes before the shell
    }
    bool gpu_anzeige() {
        std::lock_guard lock(app_->sitzung->sperre);
        return app_->sitzung->gpu_anzeige;
    }
    // A software window on the session page that shows a decoded picture.
    void sitzung_mit_bild() {
        app_->vorgaben.anzeige = static_cast<uint8_t>(AnzeigeWahl::Cpu);
        app_->ui.oberflaeche = schriften_laden();
        fenster_anlegen(*app_);
        app_->ui.seite = Seite::Sitzung;
        zeichnen(testbild(320, 180));
        ASSERT_TRUE(app_->ui.prozessorbild);
    }
    void zeichnen(DecoderBild b) {
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->anzeige_bild.bild = std::move(b);
        }
        neu_zeichnen(*app_);
    }

    test::TestHeim heim_;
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

// A stream through the receive path into the window's software display:
// every picture is converted into memory the window handed back, so after
// the two buffers the test puts in (stale pixels, larger than needed, each
// of a capacity no fresh picture has) nothing is allocated per picture.
// The pictures are those of a receive path that allocates each one.
TEST_F(Gpuweg, SoftwareAnzeigeGibtBildspeicherZurueck) {
    constexpr uint32_t B = 320, H = 240;
    const auto strom = test::strom_von(test::KANDIDAT_H264, B, H, 8);
    app_->vorgaben.anzeige = static_cast<uint8_t>(AnzeigeWahl::Cpu);
    fenster_anlegen(*app_);
    ASSERT_EQ(app_->anzeige, Anzeigeart::Software) << testing::PrintToString(protokoll_abholen());
    app_->ui.seite = Seite::Sitzung;
    struct Fall {
        const char* name;
        Bytes strominfo;
        uint32_t breite, hoehe;
    };
    const Fall faelle[] = {{"einfach", test::strominfo_h264(B, H), B, H},
                           {"gefaltet", test::strominfo_gefaltet(B / 2, H / 2), B / 2, H / 2}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Bildrueckgabe& rueckgabe = app_->sitzung->rgb_rueckgabe;
        while (rueckgabe.anzahl() > 0) rueckgabe.nehmen();
        bild_vergessen(*app_);
        std::set<const uint32_t*> adressen;
        std::set<size_t> kapazitaeten;
        for (size_t k : {size_t(B) * H + 1001, size_t(B) * H + 2002}) {
            RgbBild alt{std::vector<uint32_t>(k, 0xDEADBEEF), 17, 3};
            adressen.insert(alt.pixel.data());
            kapazitaeten.insert(alt.pixel.capacity());
            rueckgabe.zurueckgeben(std::move(alt));
        }
        test::Schleife mit(app_->sitzung.get()), ohne;
        mit.geben(draht::AUS_STROMINFO, f.strominfo);
        ohne.geben(draht::AUS_STROMINFO, f.strominfo);
        for (size_t i = 0; i < strom.size(); ++i) {
            SCOPED_TRACE(i);
            mit.geben(draht::AUS_BILD, strom[i].daten, strom[i].schluessel, uint16_t(i));
            ohne.geben(draht::AUS_BILD, strom[i].daten, strom[i].schluessel, uint16_t(i));
            neu_zeichnen(*app_);
            const auto& gezeigt = app_->redraw.letztes_cpu_bild;
            ASSERT_TRUE(gezeigt);
            EXPECT_TRUE(adressen.count(gezeigt->pixel.data())) << "picture in fresh memory";
            EXPECT_TRUE(kapazitaeten.count(gezeigt->pixel.capacity()));
            EXPECT_EQ(rueckgabe.anzahl(), 1u) << "the picture shown before came back";
            std::lock_guard lock(ohne.stand.sperre);
            const RgbBild& frisch = std::get<RgbBild>(ohne.stand.anzeige_bild.bild);
            ASSERT_EQ(gezeigt->breite, f.breite);
            ASSERT_EQ(gezeigt->hoehe, f.hoehe);
            EXPECT_TRUE(gezeigt->pixel == frisch.pixel) << "picture differs from a fresh conversion";
        }
    }
}

// The card lost for good during a session: the window falls back to the
// software frame buffer, and a card the user chose says so in the status
// line; when not even the frame buffer can be made, the window says that
// the card is lost, in the status line and its title.
TEST_F(Gpuweg, RueckfallZurLaufzeitSagtEsDemNutzer) {
    const struct {
        const char* was;
        AnzeigeWahl wahl;
        bool puffer_scheitert;
        std::optional<TextKennung> meldung;
        Anzeigeart danach;
    } faelle[] = {
        {"gewaehlte Karte", AnzeigeWahl::Gpu, false, TextKennung::ErrorGpuDisplay, Anzeigeart::Software},
        {"zweite Karte", AnzeigeWahl::Gpu2, false, TextKennung::ErrorGpuDisplay, Anzeigeart::Software},
        {"warp", AnzeigeWahl::Warp, false, std::nullopt, Anzeigeart::Software},
        {"ohne Puffer", AnzeigeWahl::Gpu, true, TextKennung::ErrorGpuLost, Anzeigeart::Keine},
        {"warp ohne Puffer", AnzeigeWahl::Warp, true, TextKennung::ErrorGpuLost, Anzeigeart::Keine},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        neue_app(f.wahl);
        fenster_anlegen(*app_);
        ASSERT_EQ(app_->anzeige, Anzeigeart::Gl) << testing::PrintToString(protokoll_abholen());
        app_->ui.seite = Seite::Sitzung;
        zeichnen(testbild(320, 180));
        protokoll_abholen();

        test::fensterpuffer_scheitert(f.puffer_scheitert);
        gl::test::karte_verlieren(true);
        for (int i = 0; i < 4 && app_->anzeige == Anzeigeart::Gl; ++i) zeichnen(testbild(320, 180));
        gl::test::karte_verlieren(false);
        test::fensterpuffer_scheitert(false);
        const auto zeilen = protokoll_abholen();
        ASSERT_EQ(app_->anzeige, f.danach) << testing::PrintToString(zeilen);
        EXPECT_EQ(app_->anzeige_in_gebrauch, uint8_t(AnzeigeWahl::Cpu));
        std::optional<Meldung> hinweis;
        {
            std::lock_guard lock(app_->sitzung->sperre);
            hinweis = app_->sitzung->hinweis;
        }
        EXPECT_EQ(hinweis ? std::optional(hinweis->kennung) : std::nullopt, f.meldung) << testing::PrintToString(zeilen);
        if (f.danach == Anzeigeart::Software) {
            EXPECT_TRUE(gemeldet(zeilen, "Anzeige: Software")) << testing::PrintToString(zeilen);
            if (hinweis) {
                EXPECT_EQ(hinweis->detail.rfind("OpenGL nicht nutzbar, Anzeige ueber Software: Grafikkarte verloren", 0), 0u)
                    << hinweis->detail;
            }
            // The fallback is drawn: the picture comes through the software display.
            EXPECT_TRUE(app_->ganz_neu_zeichnen);
        } else {
            EXPECT_TRUE(gemeldet(zeilen, "Anzeige: Software-Anzeige am selben Fenster gescheitert: "))
                << testing::PrintToString(zeilen);
            EXPECT_TRUE(gemeldet(zeilen, "Anzeige: Grafikkarte verloren - bitte mit --anzeige cpu neu starten"))
                << testing::PrintToString(zeilen);
            EXPECT_EQ(fenstertitel_bauen(*app_), "Vexandrial - Graphics card lost \u2013 please restart with --anzeige cpu");
            app_->ui.seite = Seite::Start;
            EXPECT_EQ(fenstertitel_bauen(*app_), "Vexandrial - Graphics card lost \u2013 please restart with --anzeige cpu");
            // Later redraws have nothing to draw with and do no harm.
            zeichnen(testbild(320, 180));
        }
    }
}

// Rows of a screenshot scene drawn at the window's size.
std::vector<uint32_t> szenenzeilen(Szene& szene, int oben, int hoehe) {
    const auto bild = test::szene_zeichnen(szene, FENSTER_BREITE, FENSTER_HOEHE);
    return std::vector<uint32_t>(bild.pixel.begin() + oben * FENSTER_BREITE,
                                 bild.pixel.begin() + (oben + hoehe) * FENSTER_BREITE);
}

// Pixels in the colour of the panels' letters.
long schriftpunkte(const std::vector<uint32_t>& px) {
    return long(std::count_if(px.begin(), px.end(), [](uint32_t p) { return test::farbe_nahe(p, 0xD7E3EC, 8); }));
}

// The host says it has no sound device: the loop step puts the panel that
// says so over the picture, and takes it away when the device is back.
TEST_F(Gpuweg, HostOhneTonZeigtDieTafelUeberDemBild) {
    constexpr int OBEN = 96, HOEHE = 44;
    {
        // A session the loop step keeps (no supervisor runs here).
        std::lock_guard lock(app_->sitzung->sperre);
        app_->sitzung->verbindungsziel = "127.0.0.1:9";
    }
    ASSERT_NO_FATAL_FAILURE(sitzung_mit_bild());

    auto szene = test::szene_bauen("verbinden", sprache_englisch());
    szene->app.bild_gezeigt = true;
    szene->app.kein_ton = true;
    const auto tafel = szenenzeilen(*szene, OBEN, HOEHE);
    const auto schritte = [&] {
        for (int i = 0; i < 3; ++i) {
            schleifenschritt(*app_);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    };
    for (const bool ohne_ton : {true, false, true}) {
        SCOPED_TRACE(ohne_ton);
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->host_ohne_ton = ohne_ton;
        }
        schritte();
        EXPECT_EQ(app_->ui.kein_ton, ohne_ton);
        const auto schirm = test::fensterzeilen(app_->fenster->sdl_fenster(), OBEN, HOEHE);
        if (ohne_ton)
            EXPECT_TRUE(test::gleiche_schrift(schirm, tafel, 0xD7E3EC));
        else
            EXPECT_EQ(schriftpunkte(schirm), 0) << "the panel went with the sound device's return";
    }
}

// Capturing the mouse puts its hint over the host's pictures for two
// seconds, also when nothing else covers them; then only the picture shows.
TEST_F(Gpuweg, GefangeneMausZeigtIhrenHinweisUeberDemBild) {
    constexpr int OBEN = 40, HOEHE = 44;
    ASSERT_NO_FATAL_FAILURE(sitzung_mit_bild());

    auto szene = test::szene_bauen("verbinden", sprache_englisch());
    szene->app.bild_gezeigt = true;
    szene->app.maus_gefangen = true;
    szene->app.maus_hinweis_seit = szene->dienste.jetzt_;
    const auto tafel = szenenzeilen(*szene, OBEN, HOEHE);

    // Each new picture is drawn as the loop step draws it; the capture
    // itself stays on throughout.
    maus_einfangen(*app_, "Test");
    zeichnen(testbild(320, 180));
    // The cyan panel tints the edges of the letters differently over the
    // test picture than over the scene's backdrop: the letters are compared
    // by their count.
    const long gezeichnet = schriftpunkte(tafel);
    ASSERT_GT(gezeichnet, 20);
    EXPECT_NEAR(double(schriftpunkte(test::fensterzeilen(app_->fenster->sdl_fenster(), OBEN, HOEHE))), double(gezeichnet),
                double(gezeichnet) / 10)
        << "the hint over the picture";

    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    zeichnen(testbild(320, 180));
    zeichnen(testbild(320, 180));
    EXPECT_EQ(schriftpunkte(test::fensterzeilen(app_->fenster->sdl_fenster(), OBEN, HOEHE)), 0) << "the hint stays two seconds";
    EXPECT_FALSE(app_->ui.maus_hinweis_seit);
    EXPECT_TRUE(app_->ui.maus_gefangen);
    maus_freigeben(*app_, "Test");
}

// This run's adapter number picks among the EGL devices the computer
// lists. Mesa's software device draws on the processor, so with it the
// display takes the software frame buffer even where a graphics card was
// chosen; a number the computer does not list is logged and changes nothing.
TEST_F(Gpuweg, AdapternummerWaehltDasGeraetDerAnzeige) {
    const std::vector<std::string> geraete = gl::egl_geraete();
    ASSERT_FALSE(geraete.empty()) << "Mesa lists at least its software device";
    const uint32_t software = uint32_t(std::find(geraete.begin(), geraete.end(), "Software") - geraete.begin());
    ASSERT_LT(software, geraete.size()) << testing::PrintToString(geraete);
    const struct {
        std::optional<uint32_t> adapter;
        std::string zeile;
        Anzeigeart art;
    } faelle[] = {
        {std::nullopt, "Anzeige: OpenGL", Anzeigeart::Gl},
        {software, "Anzeige: Adapter " + std::to_string(software) + ": Software", Anzeigeart::Software},
        {uint32_t(geraete.size()), "Anzeige: Adapter " + std::to_string(geraete.size()) + " gibt es nicht", Anzeigeart::Gl},
        {4294967295u, "Anzeige: Adapter 4294967295 gibt es nicht", Anzeigeart::Gl},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        neue_app(AnzeigeWahl::Gpu);
        app_->vorgaben.adapter = f.adapter;
        protokoll_abholen();
        fenster_anlegen(*app_);
        const auto zeilen = protokoll_abholen();
        EXPECT_EQ(app_->anzeige, f.art) << testing::PrintToString(zeilen);
        EXPECT_TRUE(gemeldet(zeilen, f.zeile)) << testing::PrintToString(zeilen);
        EXPECT_EQ(app_->anzeige_in_gebrauch,
                  uint8_t(f.art == Anzeigeart::Gl ? AnzeigeWahl::Gpu : AnzeigeWahl::Cpu));
    }
}

// On an X server without GLX no window with GL can be made: the window is
// made without it and shows through the software frame buffer; a card the
// user chose says so in the title of the session page, the automatic
// choice does not.
class GpuwegOhneGlx : public test::Fenstertest {
protected:
    GpuwegOhneGlx() : test::Fenstertest({"-extension", "GLX"}) {}
    void TearDown() override { app_.reset(); }
    test::TestHeim heim_;
    std::unique_ptr<App> app_;
};

TEST_F(GpuwegOhneGlx, FensterOhneGlMitSoftwareAnzeige) {
    const struct {
        AnzeigeWahl wahl;
        bool rueckfall;
        std::optional<TextKennung> meldung;
    } faelle[] = {
        {AnzeigeWahl::Auto, true, std::nullopt},
        {AnzeigeWahl::Gpu, true, TextKennung::ErrorGpuDisplay},
        {AnzeigeWahl::Integriert, true, TextKennung::ErrorGpuDisplay},
        {AnzeigeWahl::Cpu, false, std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(int(f.wahl));
        app_ = test::fensterapp(f.wahl);
        app_->ui.oberflaeche = schriften_laden();
        protokoll_abholen();
        fenster_anlegen(*app_);
        const auto zeilen = protokoll_abholen();
        ASSERT_TRUE(app_->fenster) << testing::PrintToString(zeilen);
        EXPECT_EQ(app_->anzeige, Anzeigeart::Software) << testing::PrintToString(zeilen);
        EXPECT_EQ(gemeldet(zeilen, "Anzeige: Rueckfall auf Software: SDL_CreateWindow: "), f.rueckfall)
            << testing::PrintToString(zeilen);
        std::optional<Meldung> hinweis;
        {
            std::lock_guard lock(app_->sitzung->sperre);
            hinweis = app_->sitzung->hinweis;
        }
        EXPECT_EQ(hinweis ? std::optional(hinweis->kennung) : std::nullopt, f.meldung);
        // Started with a target (no supervisor connects here): the loop
        // draws the session page and titles the window.
        {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->verbindungsziel = "127.0.0.1:9001";
        }
        app_->ui.seite = Seite::Sitzung;
        schleifenschritt(*app_);
        neu_zeichnen(*app_);
        EXPECT_EQ(app_->titel == "Vexandrial - Graphics card not usable, display runs in software",
                  f.meldung.has_value())
            << app_->titel;
    }
}

}  // namespace
}  // namespace vx
