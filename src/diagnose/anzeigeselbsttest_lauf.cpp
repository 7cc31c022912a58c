// The real run of the windowed display self-test: an SDL window of the
// shell with the GL presenter behind the step machine's two interfaces.
// What the other platform reads from its layers is read here from SDL and
// GL: the presenter's layer is the area it draws (its drawable size over
// the GL drawable's scale), the window's own layer is the inner area in
// points, and a picture is on the screen once the GPU passed the fence
// after its swap.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "plattform/fensterauskunft.h"
#include "plattform/fensterpuffer.h"
#include "plattform/fensterschale.h"
#include "plattform/pixelpuffer.h"
#include "src/diagnose/anzeigeselbsttest.h"
#include "src/diagnose/testbild.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

// Every instant in the run comes from this steady clock: event times, the arrival of a held
// picture and, through jetzt_us, the presenter's watchdog. It does not jump when the wall clock is
// set, so differences between two readings stay meaningful.
uint64_t jetzt_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The presenter's clock is the step machine's, in microseconds, so that its
// watchdog instant compares with the steps' instants.
uint64_t jetzt_us() { return jetzt_ns() / 1000; }

// In flight at most, as the redraw allows outside game mode.
constexpr size_t UNTERWEGS_GRENZE = 2;

// Adapter that owns the presenter and only borrows the window pointer, which belongs to
// SdlSelbsttestFenster. Beyond forwarding calls it adds two things: the fence that stands in for a
// held drawable, and the layer sizes worked out from SDL and GL.
class GlSelbsttestAnzeige : public SelbsttestAnzeige {
public:
    GlSelbsttestAnzeige(std::unique_ptr<GlAnzeige> gl, SDL_Window* fenster) : gl_(std::move(gl)), fenster_(fenster) {
        gl_->uhr = &jetzt_us;
    }
    uint64_t praesentiert() const override { return gl_->praesentiert; }
    uint32_t versuche() const override { return gl_->versuche_ohne_bild; }
    std::optional<uint64_t> waechter_seit() const override {
        // Microseconds go back to nanoseconds, so up to 999 ns are lost on the way: an attempt at
        // 1234567890 ns is kept as 1234567 us and reported as 1234567000 ns. Without a first
        // attempt there is no instant at all, which differs from an instant of 0.
        if (!gl_->erster_versuch_us) return std::nullopt;
        return *gl_->erster_versuch_us * 1000;
    }
    std::pair<uint32_t, uint32_t> puffergroesse() const override { return {gl_->fensterbreite(), gl_->fensterhoehe()}; }
    size_t unterwegs() const override { return gl_->ausstehend_zahl(); }
    size_t unterwegs_grenze() const override { return UNTERWEGS_GRENZE; }
    bool verdeckt_markiert() const override { return gl_->pausiert; }
    void verdeckt_markieren(bool an) override { gl_->pausiert = an; }
    bool ausgelassen() const override { return gl_->ausgelassen; }
    Status schicht_anpassen(uint32_t breite, uint32_t hoehe) override { return gl_->schicht_anpassen(breite, hoehe); }
    Status oberflaeche_hochladen(const std::vector<uint32_t>& pixel, uint32_t breite, uint32_t hoehe) override {
        return gl_->oberflaeche_hochladen(pixel, breite, hoehe, {0, 0, int32_t(breite), int32_t(hoehe)});
    }
    void praesentiert_zaehlen() override { gl_->praesentiert_zaehlen(); }
    Praesentationsergebnis praesentieren(std::optional<Bildrechteck> rechteck) override {
        return gl_->bild_praesentieren(rechteck, true);
    }
    bool neuestes_festhalten() override {
        // With nothing in flight no new fence is set, and one held earlier stays as it was.
        if (gl_->ausstehend_zahl() == 0) return false;
        // A fence after everything submitted stands behind the newest swap.
        festgehalten_ = gl_->zaun_setzen();
        // The arrival time belongs to the previous fence. If it stayed, festgehalten_zeit would
        // report the old picture's time for the new one.
        angekommen_.reset();
        return bool(festgehalten_);
    }
    // Polls the fence and remembers the instant of the first poll that finds it passed, so the
    // result is as exact as the polling is frequent. Polled at 2.0 s with the fence still open it
    // gives 0; polled at 2.1 s with the fence passed it gives 2.1, and later polls repeat 2.1
    // until the picture is released or another is held.
    double festgehalten_zeit() override {
        if (!angekommen_ && festgehalten_ && festgehalten_.fertig()) angekommen_ = double(jetzt_ns()) / 1e9;
        return angekommen_.value_or(0.0);
    }
    void festgehalten_loslassen() override {
        festgehalten_ = {};
        angekommen_.reset();
    }
    bool hat_wurzelschicht() const override { return fenster_ != nullptr; }
    std::optional<Schichtmasse> schichten() const override {
        // Window of 640 x 360 points with 1280 pixels across: both scales are 2.0, and a 1280 x
        // 720 drawable gives a frame of 640 x 360, equal to the bounds. A drawable left at 640 x
        // 360 would give a frame of 320 x 180 and show the mismatch.
        const plattform::Fenstermasse f = plattform::fenstermasse(fenster_);
        const int ww = f.punkte_breite, wh = f.punkte_hoehe;
        Schichtmasse m;
        m.ansicht_massstab = ww > 0 ? double(f.pixel_breite) / ww : 0;
        m.schicht_massstab = ww > 0 ? double(f.gl_breite) / ww : 0;
        m.puffer = {double(gl_->fensterbreite()), double(gl_->fensterhoehe())};
        // A window without width has scale 0; the frame then stays all zero instead of dividing by
        // it. The height uses the scale taken from the width too.
        if (m.schicht_massstab > 0)
            m.rahmen = {0, 0, m.puffer.w / m.schicht_massstab, m.puffer.h / m.schicht_massstab};
        m.grenzen = {0, 0, double(ww), double(wh)};
        return m;
    }

private:
    std::unique_ptr<GlAnzeige> gl_;
    SDL_Window* fenster_;
    // Declared after gl_, so it is destroyed before the presenter whose GL context it came from.
    gl::Zaun festgehalten_;
    std::optional<double> angekommen_;
};

// Owns the SDL window and, once the fallback step asks for it, the software frame buffer over it.
class SdlSelbsttestFenster : public SelbsttestFenster {
public:
    explicit SdlSelbsttestFenster(std::unique_ptr<fensterschale::Fenster> f) : fenster_(std::move(f)) {}
    SDL_Window* sdl() const { return fenster_->sdl_fenster(); }

    std::pair<uint32_t, uint32_t> pixelgroesse() const override {
        const auto [w, h] = fenster_->pixelgroesse();
        // A negative size becomes 0 before the cast; -1 would otherwise turn into 4294967295.
        return {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
    }
    double massstab() const override {
        const plattform::Fenstermasse f = plattform::fenstermasse(sdl());
        return f.punkte_breite > 0 ? double(f.pixel_breite) / f.punkte_breite : 0;
    }
    void groesse_anfordern(uint32_t breite, uint32_t hoehe) override {
        fenster_->groesse_setzen(int(breite), int(hoehe));
    }
    void verbergen() override { fenster_->verbergen(); }
    void zeigen() override { fenster_->zeigen(); }
    // A minimised window counts as not visible even if the shell still calls it shown.
    bool sichtbar() const override { return fenster_->sichtbar() && !fenster_->minimiert(); }
    std::string bericht() const override {
        const bool sicht = sichtbar();
        const plattform::Bildschirmauskunft b = plattform::bildschirm_des_fensters(sdl());
        // Three of the fields come from the one answer of sichtbar(): the state number (2 or 0),
        // the word behind it and the active space. isVisible leaves out the minimised test, so it
        // can say true while the others say false. Without a screen the scale is printed as 0.
        return "occlusionState " + std::to_string(sicht ? 2 : 0) + " (sichtbar " + (sicht ? "true" : "false") +
               "), isVisible " + (fenster_->sichtbar() ? "true" : "false") + ", aktiver Space " +
               (sicht ? "true" : "false") + ", Bildschirm \"" + b.name + "\" bei Massstab " +
               kurzzahl(b.gefunden ? massstab() : 0) + ", " + std::to_string(b.anzahl) + " Bildschirm(e)";
    }
    Schichtzahl schichten_zaehlen() const override {
        // A window with its GL context and no frame buffer counts {1, 1}; once the context is gone
        // and the frame buffer stands it is {0 + 1, 0}, and {2, 1} means both are there.
        const uint32_t gl = plattform::gl_kontext_am_fenster(sdl()) ? 1 : 0;
        return {gl + (puffer_ ? 1u : 0u), gl};
    }
    Status flaeche_anlegen(uint32_t breite, uint32_t hoehe) override {
        auto p = Fensterpuffer::anlegen(sdl());
        if (!p) return p.fehler();
        puffer_ = std::move(*p);
        // The size is kept only after the frame buffer was made; flaeche_fuellen_zeigen asks for
        // its picture in this size.
        breite_ = breite;
        hoehe_ = hoehe;
        return erfolg();
    }
    Status flaeche_fuellen_zeigen(uint32_t farbe) override {
        // flaeche_anlegen must have succeeded first; otherwise this is an error and nothing is
        // drawn.
        if (!puffer_) return Fehler{"keine Flaeche"};
        const std::span<uint32_t> px = puffer_->bild(breite_, hoehe_, false);
        std::fill(px.begin(), px.end(), farbe);
        return puffer_->zeigen();
    }

private:
    std::unique_ptr<fensterschale::Fenster> fenster_;
    // The frame buffer goes before the window it draws into.
    std::unique_ptr<Fensterpuffer> puffer_;
    uint32_t breite_ = 0, hoehe_ = 0;
};

Ergebnis<std::unique_ptr<SelbsttestFenster>> fenster_anlegen() {
    const fensterschale::Symbolbild symbol{};
    auto f = fensterschale::Fenster::anlegen("Vexandrial Anzeige-Selbsttest", 640, 360, symbol, true);
    if (!f) return f.fehler();
    // Shown before the presenter is built, since the first step waits for a picture in a visible
    // window. At 640 x 360 the 320 x 180 test picture fits exactly twice in each direction.
    f.wert()->zeigen();
    return std::unique_ptr<SelbsttestFenster>(std::make_unique<SdlSelbsttestFenster>(std::move(*f)));
}

// The presenter for the window, with the test picture drawn once into its
// intermediate texture.
Ergebnis<std::unique_ptr<SelbsttestAnzeige>> anzeige_anlegen(SelbsttestFenster& f) {
    // The cast is unchecked and holds because fenster_anlegen, set up beside this function, makes
    // exactly this type. Another window factory in the same set-up would make it undefined
    // behaviour.
    SDL_Window* sdl = static_cast<SdlSelbsttestFenster&>(f).sdl();
    auto gl = GlAnzeige::fuer_fenster(sdl);
    if (!gl) return gl.fehler();
    auto bild = testbild_puffer_anlegen(FORMAT_XF44, 320, 180, false, false);
    if (!bild) return bild.fehler();
    // SelbsttestAnzeige has no call for drawing a decoder picture, so this has to happen before
    // the presenter is wrapped and handed over.
    if (Status s = (*gl)->decoderbild_zeichnen(*bild, false); !s) return s.fehler();
    return std::unique_ptr<SelbsttestAnzeige>(std::make_unique<GlSelbsttestAnzeige>(std::move(*gl), sdl));
}

// Only a close request and a change of occlusion reach the step machine as events; the rest gives
// none and is skipped by the loop.
std::optional<SelbsttestEreignis> ereignis(const fensterschale::Ereignis& e) {
    if (std::holds_alternative<fensterschale::SchliessenGewuenscht>(e))
        return SelbsttestEreignis{SelbsttestEreignisart::Schliessen};
    if (const auto* v = std::get_if<fensterschale::Verdeckt>(&e))
        return SelbsttestEreignis{SelbsttestEreignisart::Verdeckt, v->verdeckt};
    return std::nullopt;
}

}  // namespace

int anzeige_selbsttest_starten(std::FILE* aus) {
    // Declared before the state `z`, so the shell outlives the window and presenter that `z`
    // holds, on the way out as well.
    auto schale = fensterschale::Schale::anlegen();
    if (!schale) {
        std::fprintf(aus, "Anzeige-Selbsttest: keine Ereignisschleife (%s)\n", schale.fehler().text.c_str());
        return 1;
    }
    SelbsttestAufbau aufbau;
    aufbau.fenster_anlegen = fenster_anlegen;
    aufbau.anzeige_anlegen = anzeige_anlegen;
    // Each line at once: whoever watches the run sees how far it got.
    aufbau.ausgabe = [aus](const std::string& t) {
        std::fputs(t.c_str(), aus);
        std::fflush(aus);
    };
    aufbau.protokoll = protokoll_abholen;
    aufbau.uhr = jetzt_ns;
    SelbsttestZustand z = selbsttest_zustand(std::move(aufbau), jetzt_ns());
    // The first step runs before the first wait. If it already asks to end, the loop is skipped
    // and only the verdict remains.
    Schleifenwunsch wunsch = anzeige_selbsttest_schritt(z, {SelbsttestEreignisart::Fortsetzen}, jetzt_ns());
    while (!wunsch.beenden) {
        // Stays empty when the machine named no wake-up time; the wait then has no deadline.
        std::optional<fensterschale::Uhr::time_point> bis;
        if (wunsch.wecken)
            bis = fensterschale::Uhr::time_point(
                std::chrono::duration_cast<fensterschale::Uhr::duration>(std::chrono::nanoseconds(*wunsch.wecken)));
        for (const auto& e : (*schale)->warten(bis)) {
            const auto s = ereignis(e);
            if (!s) continue;
            wunsch = anzeige_selbsttest_schritt(z, *s, jetzt_ns());
            // Events left in the batch must not reach a machine that has already ended.
            if (wunsch.beenden) break;
        }
        if (wunsch.beenden) break;
        // Runs after each wait, even one that brought no usable event, and so lets steps advance
        // by time alone. Its answer replaces those of the events, so the next deadline comes from
        // here.
        wunsch = anzeige_selbsttest_schritt(z, {SelbsttestEreignisart::VorDemWarten}, jetzt_ns());
    }
    return selbsttest_abschliessen(z, jetzt_ns());
}

}  // namespace vx
