// The presenter on a real window under Xvfb: the decoded picture read back
// from the X server, resizing, a paused window, and the fall back to the
// software frame buffer when the GL path fails; the picture still shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "src/anzeige/blit.h"
#include "src/anzeige/neuzeichnen.h"
#include "src/anzeige/sps.h"
#include "tests/anzeige/ebenen.h"
#include "tests/werkzeug/xserver.h"

// Xlib's macros (Status among them) come after every header of ours.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace vx {
namespace {

class Fenster : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        heim_ = new test::Heim();
        heim_->fuer_diesen_prozess();
        x_ = new test::Xvfb(1024, 768);
        setenv("DISPLAY", x_->anzeige().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_SHUTDOWN_DBUS_ON_QUIT", "1", 1);
        // The screens report headroom while this file exists.
        setenv("VX_EDR_TEST", edr_datei().c_str(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        SDL_Quit();
        delete x_;
        delete heim_;
    }
    void SetUp() override {
        fenster_ = SDL_CreateWindow("vx", 0, 0, 640, 360, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_TRUE(fenster_) << SDL_GetError();
        SDL_PumpEvents();
    }
    void TearDown() override {
        gl::test::karte_verlieren(false);
        gl::test::anlegen_scheitert(false);
        gl::test::bilder_bleiben_aus(false);
        SDL_DestroyWindow(fenster_);
    }

    // The window's pixels as the X server holds them.
    std::vector<uint32_t> vom_xserver(uint32_t& w, uint32_t& h) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_TRUE(SDL_GetWindowWMInfo(fenster_, &info));
        Display* d = info.info.x11.display;
        XSync(d, False);
        XWindowAttributes at;
        XGetWindowAttributes(d, info.info.x11.window, &at);
        w = uint32_t(at.width);
        h = uint32_t(at.height);
        XImage* bild = XGetImage(d, info.info.x11.window, 0, 0, w, h, AllPlanes, ZPixmap);
        std::vector<uint32_t> aus(size_t(w) * h);
        if (!bild) return aus;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) aus[size_t(y) * w + x] = uint32_t(XGetPixel(bild, int(x), int(y))) & 0xFFFFFF;
        XDestroyImage(bild);
        return aus;
    }

    std::function<void(const std::string&)> protokoll() {
        return [this](const std::string& z) { zeilen_.push_back(z); };
    }
    bool gemeldet(const std::string& teil) const {
        for (const auto& z : zeilen_)
            if (z.find(teil) != std::string::npos) return true;
        return false;
    }

    static std::filesystem::path edr_datei() { return heim_->heim() / "edr"; }

    static test::Heim* heim_;
    static test::Xvfb* x_;
    SDL_Window* fenster_ = nullptr;
    std::vector<std::string> zeilen_;
};
test::Heim* Fenster::heim_ = nullptr;
test::Xvfb* Fenster::x_ = nullptr;

DecoderBild testbild(uint32_t w, uint32_t h) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_420F, p);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p->ebene(0)[y * p->zeilenbytes(0) + x] = uint8_t((x * 7 + y * 3) & 0xFF);
    for (uint32_t y = 0; y < (h + 1) / 2; ++y)
        for (uint32_t k = 0; k < (w + 1) / 2; ++k) {
            p->ebene(1)[y * p->zeilenbytes(1) + 2 * k] = uint8_t(64 + (k & 127));
            p->ebene(1)[y * p->zeilenbytes(1) + 2 * k + 1] = uint8_t(200 - (y & 127));
        }
    return DecoderBild(p, 0, FORMAT_420F, farbwort(1, 1, 1, 1));
}

// The same samples in the decoder's separate layout.
DecoderBild getrennt(const DecoderBild& b) {
    return DecoderBild(test::getrennter_puffer(*b.puffer), 0, b.format, b.farbe);
}

// What the window must show: the processor's picture fitted by the blit.
std::vector<uint32_t> erwartet(const DecoderBild& b, uint32_t w, uint32_t h) {
    std::vector<uint32_t> aus(size_t(w) * h);
    blit(aus, w, h, *to_rgb(b), false);
    return aus;
}

Redrawauftrag auftrag(std::optional<DecoderBild> bild) {
    Redrawauftrag a;
    if (bild) {
        a.bild.bild = *bild;
        a.bild.bildstempel = anzeige_jetzt_us();
    }
    a.seite_sitzung = true;
    a.oberflaeche_noetig = false;
    return a;
}

TEST_F(Fenster, BildErscheintUndFolgtDerGroesse) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl) << (zeilen_.empty() ? "" : zeilen_.back());
    Redrawstand s;
    DecoderBild b = testbild(320, 180);
    Redrawauftrag a = auftrag(b);
    neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
    EXPECT_TRUE(a.bild.leer());  // the slot's picture is consumed
    uint32_t w = 0, h = 0;
    auto x = vom_xserver(w, h);
    ASSERT_EQ(w, 640u);
    EXPECT_TRUE(x == erwartet(b, 640, 360)) << "Fenster zeigt nicht das Bild";
    Redrawauftrag drei = auftrag(getrennt(b));
    neu_zeichnen(weg, s, drei, protokoll(), &anzeige_jetzt_us);
    EXPECT_TRUE(vom_xserver(w, h) == erwartet(b, 640, 360)) << "Fenster zeigt das getrennte Bild nicht";

    SDL_SetWindowSize(fenster_, 500, 400);
    // The redraw follows the size SDL reports once the server's event came.
    for (int i = 0; i < 200; ++i) {
        SDL_PumpEvents();
        int gw = 0, gh = 0;
        SDL_GL_GetDrawableSize(fenster_, &gw, &gh);
        if (gw == 500 && gh == 400) break;
        SDL_Delay(10);
    }
    Redrawauftrag wieder = auftrag(std::nullopt);
    neu_zeichnen(weg, s, wieder, protokoll(), &anzeige_jetzt_us);
    x = vom_xserver(w, h);
    ASSERT_EQ(w, 500u);
    ASSERT_EQ(h, 400u);
    {
        auto e = erwartet(b, 500, 400);
        size_t falsch = 0, erstes = 0;
        for (size_t i = 0; i < e.size(); ++i)
            if (x[i] != e[i] && falsch++ == 0) erstes = i;
        EXPECT_EQ(falsch, 0u) << "nach der Groessenaenderung, erstes " << erstes << ": " << std::hex << x[erstes]
                              << " statt " << e[erstes];
    }
    EXPECT_EQ(s.leinwand_breite, 500u);

    // An interface pixel over the picture.
    Redrawauftrag mit = auftrag(std::nullopt);
    mit.oberflaeche_noetig = true;
    mit.oberflaeche_zeichnen = [](std::span<uint32_t> p, uint32_t bw, uint32_t) {
        p[10 * bw + 10] = 0x00FF00FF;
        return std::optional<Bildrechteck>(Bildrechteck{10, 10, 1, 1});
    };
    neu_zeichnen(weg, s, mit, protokoll(), &anzeige_jetzt_us);
    x = vom_xserver(w, h);
    EXPECT_EQ(x[10 * 500 + 10], 0xFF00FFu);
    EXPECT_TRUE(s.oberflaeche_sichtbar);
}

// A PQ picture whose samples reach up to SDR white: 4:4:4 10 bit, limited
// range, its luma rising from black across the width, no colour.
DecoderBild pq_bis_weiss(uint32_t w, uint32_t h) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_X444, p);
    for (uint32_t y = 0; y < h; ++y) {
        auto* luma = reinterpret_cast<uint16_t*>(p->ebene(0) + y * p->zeilenbytes(0));
        auto* chroma = reinterpret_cast<uint16_t*>(p->ebene(1) + y * p->zeilenbytes(1));
        for (uint32_t x = 0; x < w; ++x) {
            luma[x] = uint16_t((64 + x * 496 / (w - 1)) << 6);  // 560: about 190 nit
            chroma[2 * x] = chroma[2 * x + 1] = uint16_t(512 << 6);
        }
    }
    return DecoderBild(p, 0, FORMAT_X444, farbwort(0, 16, 9, 9));
}

int kanalabstand(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return 256;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 24; k += 8) m = std::max(m, std::abs(int((a[i] >> k) & 255) - int((b[i] >> k) & 255)));
    return m;
}

// The window's screen with and without headroom (X11 has it only under the
// platform's test switch): an HDR10 picture takes the EDR path into the
// window when the screen can show more than SDR white, and what lies up to
// SDR white shows there as an SDR screen shows it. The presenter says it
// shows HDR only while the screen's headroom now is above 1.
TEST_F(Fenster, PqAufEinemSchirmMitKopfraum) {
    struct Fall {
        const char* schirm;  // the switch file's text; none: no file
        bool edr, hdr;
    };
    const Fall faelle[] = {
        {nullptr, false, false}, {"4,2.5", true, true}, {"4", true, true}, {"4,1", true, false}, {"1", false, false},
    };
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    const DecoderBild b = pq_bis_weiss(640, 360);
    const auto e = erwartet(b, 640, 360);
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.schirm ? f.schirm : "ohne Datei");
        if (f.schirm)
            std::ofstream(edr_datei()) << f.schirm;
        else
            std::filesystem::remove(edr_datei());
        Redrawauftrag a = auftrag(b);
        a.strom_hdr = StromHdr{0, 16, 9, 9};
        neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
        ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl) << (zeilen_.empty() ? "" : zeilen_.back());
        EXPECT_EQ(weg.gl()->zwischen_edr(), f.edr);
        EXPECT_EQ(weg.gl()->hdr_aktiv, f.hdr);
        EXPECT_FALSE(s.praesentation_noetig) << (zeilen_.empty() ? "" : zeilen_.back());
        uint32_t w = 0, h = 0;
        EXPECT_LE(kanalabstand(vom_xserver(w, h), e), 1);
    }
    EXPECT_TRUE(gemeldet("Anzeige: Schicht auf EDR umgestellt"));

    // An SDR picture on the screen with headroom is no HDR.
    std::ofstream(edr_datei()) << "4,2.5";
    Redrawauftrag sdr = auftrag(testbild(320, 180));
    neu_zeichnen(weg, s, sdr, protokoll(), &anzeige_jetzt_us);
    EXPECT_FALSE(weg.gl()->hdr_aktiv);
    EXPECT_TRUE(gemeldet("Anzeige: Schicht zurueck auf SDR (BGRA8)"));
    std::filesystem::remove(edr_datei());
}

TEST_F(Fenster, PausiertUeberspringt) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    weg.gl()->pausiert = true;
    Redrawauftrag a = auftrag(testbild(64, 64));
    neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
    EXPECT_TRUE(weg.gl()->ausgelassen);
    EXPECT_FALSE(s.praesentation_noetig);
    weg.gl()->pausiert = false;
    Redrawauftrag b = auftrag(std::nullopt);
    neu_zeichnen(weg, s, b, protokoll(), &anzeige_jetzt_us);
    EXPECT_FALSE(weg.gl()->ausgelassen);
}

TEST_F(Fenster, VerloreneKarteFaelltAufSoftwareZurueck) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    DecoderBild b = testbild(320, 180);
    Redrawauftrag a = auftrag(b);
    neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
    gl::test::karte_verlieren(true);
    // The first loss rebuilds, the second within 10 s gives up the GL path.
    for (int i = 0; i < 3 && weg.art() == Anzeigeweg::Art::Gl; ++i) {
        Redrawauftrag n = auftrag(b);
        neu_zeichnen(weg, s, n, protokoll(), &anzeige_jetzt_us);
    }
    EXPECT_TRUE(gemeldet("Anzeige: Grafikkarte verloren: "));
    EXPECT_TRUE(gemeldet("Anzeige: Karte neu aufgebaut"));
    EXPECT_TRUE(gemeldet("Anzeige: Rueckfall auf Software: Grafikkarte verloren, kein Neubau: "));
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Software) << (zeilen_.empty() ? "" : zeilen_.back());
    Redrawauftrag n = auftrag(b);
    neu_zeichnen(weg, s, n, protokoll(), &anzeige_jetzt_us);
    uint32_t w = 0, h = 0;
    auto x = vom_xserver(w, h);
    EXPECT_TRUE(x == erwartet(b, w, h)) << "das Bild kommt ueber die Software-Anzeige";
}

// The watchdog's clock, moved by the test.
uint64_t g_uhr_us = 0;
uint64_t testuhr() { return g_uhr_us; }

TEST_F(Fenster, WaechterGibtGlAufWennKeinBildAnkommt) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    gl::test::bilder_bleiben_aus(true);
    Redrawstand s;
    DecoderBild b = testbild(320, 180);
    // A frame every 50 ms, none confirmed (an unconfirmed frame stops
    // counting as in flight after 50 ms): the 60th attempt comes at 2.95 s,
    // so the GL path is given up only at the 61st, once 3 s have passed.
    g_uhr_us = 1'000'000;
    for (int i = 1; i <= 60; ++i) {
        Redrawauftrag a = auftrag(b);
        neu_zeichnen(weg, s, a, protokoll(), &testuhr);
        ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl) << "nach Versuch " << i;
        g_uhr_us += 50'000;
    }
    EXPECT_EQ(weg.gl()->versuche_ohne_bild, 60u);
    EXPECT_EQ(weg.gl()->praesentiert, 0u);
    Redrawauftrag a = auftrag(b);
    neu_zeichnen(weg, s, a, protokoll(), &testuhr);
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Software);
    EXPECT_TRUE(gemeldet("Anzeige: Rueckfall auf Software: OpenGL zeigt nichts - am sichtbaren Fenster kam kein "
                         "Bild auf dem Schirm an"));
    Redrawauftrag n = auftrag(b);
    neu_zeichnen(weg, s, n, protokoll(), &testuhr);
    uint32_t w = 0, h = 0;
    auto x = vom_xserver(w, h);
    EXPECT_TRUE(x == erwartet(b, w, h)) << "das Bild kommt ueber die Software-Anzeige";
}

TEST_F(Fenster, BestaetigteBilderHaltenDenWaechterRuhig) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    DecoderBild b = testbild(320, 180);
    g_uhr_us = 1'000'000;
    for (int i = 0; i < 80; ++i) {
        Redrawauftrag a = auftrag(b);
        neu_zeichnen(weg, s, a, protokoll(), &testuhr);
        weg.gl()->fertigstellen();
        g_uhr_us += 100'000;
    }
    EXPECT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    EXPECT_GT(weg.gl()->praesentiert, 0u);
}

// The released picture's timing goes with it: the GL presenter reports
// (capture, on screen) for the moment its swap returned, both paths report
// the release time for the redraw's lead, and the interface frames are timed.
TEST_F(Fenster, FreigabezeitGehtMitDemBild) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    DecoderBild b = testbild(320, 180);
    g_uhr_us = 2'000'000;
    s.bildzeit_offen = Bildzeit{77'000, 2'016'000, 1'996'000};
    Redrawauftrag a = auftrag(b);
    a.oberflaeche_noetig = true;
    a.oberflaeche_zeichnen = [](std::span<uint32_t> p, uint32_t bw, uint32_t) {
        p[bw + 1] = 0x00FFFFFF;
        g_uhr_us += 300;
        return std::optional<Bildrechteck>(Bildrechteck{1, 1, 1, 1});
    };
    neu_zeichnen(weg, s, a, protokoll(), &testuhr);
    EXPECT_FALSE(s.bildzeit_offen);
    EXPECT_FALSE(s.bildzeit_gezeichnet);  // taken by the present
    ASSERT_TRUE(s.gezeigt);
    EXPECT_EQ(s.gezeigt->freigabe, std::optional<uint64_t>(1'996'000));
    EXPECT_EQ(s.gezeigt->jetzt, g_uhr_us);
    EXPECT_EQ(s.oberflaechen, 1u);
    EXPECT_EQ(s.oberflaeche_zeichnen_us, 300u);
    weg.gl()->fertigstellen();
    for (int i = 0; i < 100 && weg.gl()->anzeigezeiten.empty(); ++i) {
        Redrawauftrag leer = auftrag(std::nullopt);
        neu_zeichnen(weg, s, leer, protokoll(), &testuhr);
        SDL_Delay(10);
    }
    ASSERT_EQ(weg.gl()->anzeigezeiten.size(), 1u);
    EXPECT_EQ(weg.gl()->anzeigezeiten[0].first, 77'000u);

    // A redraw without a new picture reports nothing.
    s.gezeigt.reset();
    Redrawauftrag leer = auftrag(std::nullopt);
    neu_zeichnen(weg, s, leer, protokoll(), &testuhr);
    EXPECT_FALSE(s.gezeigt);

    // The software path pairs the capture time with the moment it drew.
    auf_software_zurueckfallen(weg, s, "Test", protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Software);
    s.bildzeit_offen = Bildzeit{78'000, 2'100'000, 2'090'000};
    g_uhr_us = 2'095'000;
    Redrawauftrag c = auftrag(b);
    neu_zeichnen(weg, s, c, protokoll(), &testuhr);
    ASSERT_TRUE(s.gezeigt);
    EXPECT_EQ(s.gezeigt->jetzt, 2'095'000u);
    EXPECT_EQ(s.gezeigt->freigabe, std::optional<uint64_t>(2'090'000));
    EXPECT_EQ(s.gezeigt->aufnahme, std::optional<uint64_t>(78'000));
}

// A second loss of the card within 10 whole seconds of the first is not
// rebuilt: the window goes over to the software frame buffer.
TEST_F(Fenster, ZweiterKartenverlustInZehnSekundenGibtGlAuf) {
    const struct {
        uint64_t abstand_us;
        Anzeigeweg::Art danach;
    } faelle[] = {
        {5'000'000, Anzeigeweg::Art::Software},
        {9'500'000, Anzeigeweg::Art::Software},
        {10'000'000, Anzeigeweg::Art::Gl},
    };
    const DecoderBild b = testbild(64, 64);
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.abstand_us);
        Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
        ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
        Redrawstand s;
        g_uhr_us = 1'000'000;
        for (uint64_t bei : {uint64_t(1'000'000), 1'000'000 + f.abstand_us}) {
            g_uhr_us = bei;
            gl::test::karte_verlieren(true);
            Redrawauftrag a = auftrag(b);
            neu_zeichnen(weg, s, a, protokoll(), &testuhr);
            gl::test::karte_verlieren(false);
            if (bei == 1'000'000) ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl) << "the first loss rebuilds";
        }
        EXPECT_EQ(weg.art(), f.danach);
    }
}

// The card lost while the interface goes up: what that interface frame
// asked for is dropped, and the loss is handled.
TEST_F(Fenster, KartenverlustBeimHochladenVerwirftDieAktionen) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    Redrawauftrag erst = auftrag(testbild(64, 64));
    neu_zeichnen(weg, s, erst, protokoll(), &anzeige_jetzt_us);
    Redrawauftrag a = auftrag(std::nullopt);
    a.oberflaeche_noetig = true;
    a.oberflaeche_zeichnen = [](std::span<uint32_t> p, uint32_t bw, uint32_t) {
        p[bw + 1] = 0x00FFFFFF;
        gl::test::karte_verlieren(true);  // gone before the upload
        return std::optional<Bildrechteck>(Bildrechteck{1, 1, 1, 1});
    };
    neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
    gl::test::karte_verlieren(false);
    EXPECT_TRUE(s.aktionen_verworfen);
    EXPECT_TRUE(gemeldet("Anzeige: Grafikkarte verloren: "));
    EXPECT_FALSE(s.oberflaeche_sichtbar);
    // The next redraw's interface counts again.
    Redrawauftrag c = auftrag(std::nullopt);
    neu_zeichnen(weg, s, c, protokoll(), &anzeige_jetzt_us);
    EXPECT_FALSE(s.aktionen_verworfen);
}

// The interface while it changes: drawn at most every 33 ms (unless it must
// be drawn whole), and what goes up is the union of the old and the new
// changed rectangle, so that what it drew last time leaves the screen.
TEST_F(Fenster, OberflaecheHoechstensAlle33msUndAltesUndNeuesGehenHoch) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    Redrawstand s;
    const DecoderBild b = testbild(640, 360);
    g_uhr_us = 1'000'000;
    Redrawauftrag erst = auftrag(b);
    neu_zeichnen(weg, s, erst, protokoll(), &testuhr);
    struct Schritt {
        uint64_t bei_us;
        Bildrechteck quadrat;
        bool ganz;
        bool gezeichnet;
    };
    const Bildrechteck a{10, 10, 4, 4}, z{100, 100, 4, 4};
    const Schritt schritte[] = {
        {1'000'000, a, false, true},   // the first frame
        {1'010'000, z, false, false},  // 10 ms later: the last frame stays
        {1'032'000, z, false, false},
        {1'033'000, z, false, true},   // 33 ms after the last: drawn
        {1'034'000, a, true, true},    // drawn whole: at once
    };
    uint32_t gerufen = 0;
    for (const Schritt& st : schritte) {
        g_uhr_us = st.bei_us;
        Redrawauftrag r = auftrag(std::nullopt);
        r.oberflaeche_noetig = true;
        r.oberflaeche_zeichnen = [&](std::span<uint32_t> p, uint32_t bw, uint32_t) {
            ++gerufen;
            for (int32_t y = st.quadrat.y; y < st.quadrat.y + st.quadrat.hoehe; ++y)
                for (int32_t x = st.quadrat.x; x < st.quadrat.x + st.quadrat.breite; ++x) p[size_t(y) * bw + x] = 0x00FF00FF;
            return std::optional<Bildrechteck>(st.quadrat);
        };
        if (st.ganz) s.ganz_zeichnen = true;
        const uint32_t vorher = gerufen;
        neu_zeichnen(weg, s, r, protokoll(), &testuhr);
        weg.gl()->fertigstellen();
        EXPECT_EQ(gerufen > vorher, st.gezeichnet) << "bei " << st.bei_us;
        if (st.bei_us == 1'033'000) {
            // The square of the frame before is gone from the screen.
            uint32_t w = 0, h = 0;
            const auto x = vom_xserver(w, h);
            const auto bild = erwartet(b, w, h);
            EXPECT_EQ(x[size_t(11) * w + 11], bild[size_t(11) * w + 11]) << "old square still on screen";
            EXPECT_EQ(x[size_t(101) * w + 101], 0xFF00FFu);
        }
    }
}

// Presenting times: a frame due 3 s ahead is expected on screen at most 1 s
// ahead; later frames are never scheduled earlier than that due time; a
// frame never confirmed leaves the list 50 ms after its expected instant and
// is not counted. With one frame in flight (gaming mode) the list shows it.
TEST_F(Fenster, PraesentationszeitenUndUnbestaetigteBilder) {
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Gl);
    gl::test::bilder_bleiben_aus(true);
    Redrawstand s;
    const DecoderBild b = testbild(64, 64);
    g_uhr_us = 1'000'000;
    s.bildzeit_offen = Bildzeit{5'000, 4'000'000, 1'000'000};
    Redrawauftrag erst = auftrag(b);
    erst.spielmodus = true;
    neu_zeichnen(weg, s, erst, protokoll(), &testuhr);
    ASSERT_EQ(weg.gl()->ausstehend_zahl(), 1u);
    struct Schritt {
        uint64_t bei_us;
        std::optional<Bildzeit> wunsch;
        uint32_t uebersprungen;  // redraws that found the frame in flight
    };
    const Schritt schritte[] = {
        {2'049'000, std::nullopt, 1},  // expected at 2.0 s: still in flight
        // Gone at 2.05 s; the next frame, wished for 2.06 s, is scheduled
        // at the 4.0 s of the first, expected 1 s ahead: 3.05 s.
        {2'050'000, Bildzeit{6'000, 2'060'000, 2'050'000}, 1},
        {3'099'000, std::nullopt, 2},
        {3'100'000, std::nullopt, 2},  // then expected at 4.0 s
        {4'049'000, std::nullopt, 3},
        {4'050'000, std::nullopt, 3},
    };
    for (const Schritt& st : schritte) {
        g_uhr_us = st.bei_us;
        s.bildzeit_offen = st.wunsch;
        Redrawauftrag r = auftrag(st.wunsch ? std::optional(b) : std::nullopt);
        r.spielmodus = true;
        neu_zeichnen(weg, s, r, protokoll(), &testuhr);
        EXPECT_EQ(s.uebersprungen, st.uebersprungen) << st.bei_us;
        EXPECT_EQ(weg.gl()->ausstehend_zahl(), 1u) << st.bei_us;
    }
    EXPECT_EQ(weg.gl()->praesentiert, 0u);
    EXPECT_EQ(weg.art(), Anzeigeweg::Art::Gl);
}

TEST_F(Fenster, OhneGrafikGleichSoftware) {
    gl::test::anlegen_scheitert(true);
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Software);
    Redrawstand s;
    DecoderBild b = testbild(1280, 720);
    // The decoder's separate layout of the same samples shows the same.
    for (bool drei : {false, true}) {
        Redrawauftrag a = auftrag(drei ? getrennt(b) : b);
        neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
        uint32_t w = 0, h = 0;
        auto x = vom_xserver(w, h);
        EXPECT_TRUE(x == erwartet(b, w, h)) << (drei ? "getrennt" : "verschraenkt");
    }
}

// Counts what reaches the window on the X server, from a connection of its
// own: a put of the frame is damage.
class Schadenszaehler {
public:
    Schadenszaehler(const std::string& anzeige, SDL_Window* fenster) : d_(XOpenDisplay(anzeige.c_str())) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        SDL_GetWindowWMInfo(fenster, &info);
        sdl_ = info.info.x11.display;
        int fehler = 0;
        if (d_ && XDamageQueryExtension(d_, &basis_, &fehler))
            schaden_ = XDamageCreate(d_, info.info.x11.window, XDamageReportNonEmpty);
        XSync(d_, False);
    }
    ~Schadenszaehler() {
        if (schaden_) XDamageDestroy(d_, schaden_);
        if (d_) XCloseDisplay(d_);
    }
    bool bereit() const { return d_ && schaden_; }
    // Damage since the last call; the region is emptied for the next one.
    bool beschaedigt() {
        XSync(sdl_, False);
        XSync(d_, False);
        bool ja = false;
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == basis_ + XDamageNotify) ja = true;
        }
        XDamageSubtract(d_, schaden_, None, None);
        XSync(d_, False);
        return ja;
    }

private:
    Display* d_;
    Display* sdl_ = nullptr;
    int basis_ = 0;
    Damage schaden_ = 0;
};

TEST_F(Fenster, SoftwareZeigtNurGeaenderteRahmen) {
    gl::test::anlegen_scheitert(true);
    Anzeigeweg weg = Anzeigeweg::fuer_fenster(fenster_, protokoll());
    ASSERT_EQ(weg.art(), Anzeigeweg::Art::Software);
    Schadenszaehler zaehler(x_->anzeige(), fenster_);
    ASSERT_TRUE(zaehler.bereit());
    Redrawstand s;
    const DecoderBild b = testbild(320, 180);
    struct Fall {
        const char* was;
        uint32_t farbe;  // the interface's square
        bool bild, ganz, geschaedigt;
    };
    const Fall faelle[] = {
        {"erster Rahmen", 0x336699, false, false, true},
        {"gleiche Oberflaeche", 0x336699, false, false, false},
        {"noch einmal gleich", 0x336699, false, false, false},
        {"Oberflaeche geaendert", 0x996633, false, false, true},
        {"freigelegt: alles neu", 0x996633, false, true, true},
        {"neues Bild", 0x996633, true, false, true},
        {"nach dem Bild", 0x996633, false, false, true},
        {"nach dem Bild gleich", 0x996633, false, false, false},
    };
    for (const Fall& f : faelle) {
        Redrawauftrag a = auftrag(f.bild ? std::optional(b) : std::nullopt);
        a.oberflaeche_zeichnen = [&](std::span<uint32_t> pixel, uint32_t w, uint32_t h) -> std::optional<Bildrechteck> {
            for (uint32_t y = 10; y < 40 && y < h; ++y)
                for (uint32_t x = 10; x < 40 && x < w; ++x) pixel[size_t(y) * w + x] = f.farbe;
            return Bildrechteck{10, 10, 30, 30};
        };
        if (f.ganz) s.ganz_zeichnen = true;
        neu_zeichnen(weg, s, a, protokoll(), &anzeige_jetzt_us);
        EXPECT_EQ(zaehler.beschaedigt(), f.geschaedigt) << f.was;
    }
    uint32_t w = 0, h = 0;
    auto x = vom_xserver(w, h);
    EXPECT_EQ(x[size_t(20) * w + 20], 0x996633u) << "der letzte Rahmen steht";
}

TEST(Bildrechteck, FensterTabelle) {
    struct Fall {
        uint32_t w, h, pw, ph;
        bool genau;
        Bildrechteck r;
    };
    const Fall faelle[] = {
        {1000, 1000, 1920, 1080, false, {0, 218, 1000, 563}},
        {1280, 720, 1920, 1080, false, {0, 0, 1280, 720}},
        {1280, 720, 3840, 2160, true, {0, 0, 3840, 2160}},
        {1000, 1000, 640, 480, true, {180, 260, 640, 480}},
        {100, 100, 0, 5, false, {0, 0, 0, 0}},
    };
    for (const Fall& f : faelle) {
        Bildrechteck r = bildrechteck(f.w, f.h, f.pw, f.ph, f.genau);
        EXPECT_EQ(r.x, f.r.x);
        EXPECT_EQ(r.y, f.r.y);
        EXPECT_EQ(r.breite, f.r.breite);
        EXPECT_EQ(r.hoehe, f.r.hoehe);
    }
}

}  // namespace
}  // namespace vx

