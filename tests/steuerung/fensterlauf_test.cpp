// The window loop's own figures and states in a real window under Xvfb:
// the load of the statistics measured from the application's start, the
// presenting clock of the GL display, a hidden window that stops drawing
// and catches up when it shows again, and the interface left out over a
// plain picture.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

#include "plattform/fensterschale.h"
#include "plattform/pixelpuffer.h"
#include "src/anzeige/vt_decoder.h"
#include "src/kern/protokoll.h"
#include "src/oberflaeche/texte.h"
#include "src/steuerung/app.h"
#include "src/steuerung/ereignis.h"
#include "src/steuerung/fensterleben.h"
#include "src/steuerung/schleifenschritt.h"
#include "src/steuerung/zeichnen.h"
#include "tests/kern/hilfe.h"
#include "tests/werkzeug/fensterapp.h"
#include "tests/werkzeug/szenen.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

DecoderBild testbild(uint32_t w, uint32_t h) {
    PixelpufferRef p;
    pixelpuffer_anlegen(w, h, FORMAT_420F, p);
    for (uint32_t y = 0; y < h; ++y) std::fill_n(p->ebene(0) + y * p->zeilenbytes(0), w, uint8_t(150));
    for (uint32_t y = 0; y < p->ebenenhoehe(1); ++y)
        std::fill_n(p->ebene(1) + y * p->zeilenbytes(1), p->zeilenbytes(1), uint8_t(100));
    return DecoderBild(p, 0, FORMAT_420F, farbwort(1, 1, 1, 1));
}

double faden_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Fensterlauf : public test::Fenstertest {
protected:
    void TearDown() override { app_.reset(); }
    void neue_app(AnzeigeWahl wahl) { app_ = test::fensterapp(wahl); }
    void zeichnen(std::optional<DecoderBild> b) {
        if (b) {
            std::lock_guard lock(app_->sitzung->sperre);
            app_->sitzung->anzeige_bild.bild = std::move(*b);
        }
        neu_zeichnen(*app_);
    }
    // The window's events go through the application until one says
    // whether the window is covered.
    bool verdeckung_abwarten(bool verdeckt) {
        const auto ende = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < ende) {
            for (const auto& e : schale_->warten(std::chrono::steady_clock::now() + 100ms)) {
                ereignis_behandeln(*app_, e);
                if (auto* v = std::get_if<fensterschale::Verdeckt>(&e); v && v->verdeckt == verdeckt) return true;
            }
        }
        return false;
    }

    test::TestHeim heim_;
    std::unique_ptr<App> app_;
};

// The first statistics after the start measure the load since the
// application began: work done in that time shows, however long the
// computer has been running.
TEST_F(Fensterlauf, LastZaehltAbDemStartDerAnwendung) {
    const auto beginn = std::chrono::steady_clock::now();
    neue_app(AnzeigeWahl::Cpu);
    app_->ui.oberflaeche = schriften_laden();
    fenster_anlegen(*app_);
    app_->ui.seite = Seite::Sitzung;
    zeichnen(testbild(320, 180));  // the first period begins
    // A third of a second of this thread's own processor time.
    const double start = faden_cpu_s();
    volatile uint64_t x = 0;
    while (faden_cpu_s() - start < 0.3) x = x + 1;
    std::this_thread::sleep_for(1100ms);
    zeichnen(testbild(320, 180));
    ASSERT_EQ(app_->statistik.bildraten.size(), 1u) << "the statistics ran";
    const double wand = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    const long kerne = std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L);
    // At least that third of a second over the whole time on every core.
    const double mindestens = 0.3 / (wand * double(kerne)) * 100.0;
    EXPECT_GE(app_->statistik.rechnerlast, mindestens * 0.99) << "Client-CPU seit wann?";
}

// Both displays here show a frame when the loop draws it: the loop's
// presenting clock is the timer kind for the GL window too.
TEST_F(Fensterlauf, GlFensterZeigtWennDieSchleifeZeichnet) {
    neue_app(AnzeigeWahl::Gpu);
    fenster_anlegen(*app_);
    ASSERT_EQ(app_->anzeige, Anzeigeart::Gl) << testing::PrintToString(protokoll_abholen());
    schleifenschritt(*app_);
    ASSERT_TRUE(app_->taktgeber);
    EXPECT_EQ(app_->taktgeber->art, 2);
    EXPECT_EQ(taktgeber_text(*app_->taktgeber), "Zeitgeber");
}

// A hidden (minimised, covered) window draws nothing: the GL presenter
// skips its presents, the software frame buffer converts and puts nothing.
// Shown again, the window draws the newest picture at once.
TEST_F(Fensterlauf, VerdecktesFensterZeichntNichtUndHoltNachDemAufdeckenNach) {
    for (AnzeigeWahl wahl : {AnzeigeWahl::Gpu, AnzeigeWahl::Cpu}) {
        SCOPED_TRACE(wahl == AnzeigeWahl::Gpu ? "GL" : "Software");
        neue_app(wahl);
        fenster_anlegen(*app_);
        app_->fenster->zeigen();
        app_->ui.seite = Seite::Sitzung;
        zeichnen(testbild(320, 180));
        const bool gl = app_->anzeige == Anzeigeart::Gl;
        ASSERT_EQ(gl, wahl == AnzeigeWahl::Gpu);
        if (gl) EXPECT_FALSE(app_->anzeigeweg->gl()->ausgelassen);

        app_->fenster->verbergen();
        ASSERT_TRUE(verdeckung_abwarten(true));
        const uint64_t gezeichnet = app_->redraw.bilder_gesamt;
        for (int i = 0; i < 3; ++i) zeichnen(testbild(320, 180));
        {
            std::lock_guard lock(app_->sitzung->sperre);
            EXPECT_TRUE(app_->sitzung->anzeige_bild.leer()) << "the slot is still emptied";
        }
        if (gl) EXPECT_TRUE(app_->anzeigeweg->gl()->ausgelassen) << "presented while hidden";
        else EXPECT_EQ(app_->redraw.bilder_gesamt, gezeichnet) << "drawn while hidden";

        app_->ganz_neu_zeichnen = false;
        app_->fenster->zeigen();
        ASSERT_TRUE(verdeckung_abwarten(false));
        EXPECT_TRUE(app_->ganz_neu_zeichnen) << "no redraw asked for";
        zeichnen(std::nullopt);
        if (gl) EXPECT_FALSE(app_->anzeigeweg->gl()->ausgelassen) << "not presented again";
        else EXPECT_EQ(app_->redraw.bilder_gesamt, gezeichnet + 1) << "the held picture was not drawn";
        app_.reset();
    }
}

// Over the host's picture with nothing else to show the interface is not
// drawn at all; the open menu brings it back.
TEST_F(Fensterlauf, OberflaecheBleibtUeberDemBildAllein) {
    neue_app(AnzeigeWahl::Gpu);
    app_->ui.oberflaeche = schriften_laden();
    fenster_anlegen(*app_);
    ASSERT_EQ(app_->anzeige, Anzeigeart::Gl);
    app_->ui.seite = Seite::Sitzung;
    // The instant of the last interface frame tells whether one was drawn.
    for (int i = 0; i < 2; ++i) {
        app_->ganz_neu_zeichnen = true;
        zeichnen(testbild(320, 180));
        EXPECT_FALSE(app_->redraw.letzte_oberflaeche_us);
        EXPECT_FALSE(app_->redraw.oberflaeche_sichtbar);
    }
    app_->ui.menue_offen = true;
    app_->ganz_neu_zeichnen = true;
    zeichnen(std::nullopt);
    EXPECT_TRUE(app_->redraw.letzte_oberflaeche_us);
    EXPECT_TRUE(app_->redraw.oberflaeche_sichtbar);
}

}  // namespace
}  // namespace vx
