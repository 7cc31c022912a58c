// The session's interface over the picture at 1920 x 1080, as every redraw
// draws it while shown: the statistics panel alone (plain and nerd mode),
// and the panel under the open session menu on its Picture and Display
// tabs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "src/oberflaeche/seitenrahmen.h"

namespace {

struct Dienste : vx::Seitendienste {
    vx::Zeitpunkt jetzt() override { return t; }
    const vx::Einstellungen& einstellungen() override { return e; }
    vx::Sitzungsstand* sitzung() override { return &s; }
    // Returned by value, so each call also copies the two histories of 240 values that sitzung
    // fills in.
    vx::Fensterwerte fensterwerte() override { return f; }
    vx::Zeitpunkt t = vx::Zeitpunkt{} + std::chrono::hours(1);
    vx::Einstellungen e;
    vx::Sitzungsstand s;
    vx::Fensterwerte f;
};

vx::Oberflaeche& schriften() {
    static vx::Oberflaeche o = vx::schriften_laden();
    return o;
}

// Fills in a connected session with stream, codec candidates, host values and timings, so that the
// panel and the menu have data to show.
void sitzung(Dienste& d) {
    vx::Strombeschreibung b;
    b.breite = 1920;
    b.hoehe = 1080;
    b.bildrate = 60;
    b.codec = vx::draht::Codecklasse::H264;
    b.gefaltet = 0;
    d.s.strombeschreibung = b;
    d.s.verbunden = true;
    d.s.vergleichscode_text = "318 604";
    d.s.kandidaten = {{"HEVC 4:2:0 8 Bit", true, true, false, false, false, false, 2},
                      {"H.264 High", true, true, false, false, false, false, 3}};
    d.s.hostwerte = vx::Hostwerte{50, 60, 0, 0, 1, 1};
    d.s.hostwerte_bekannt = true;
    vx::Uhrabgleich u;
    u.gesamt_ms = 14;
    u.kodieren_ms = 4;
    u.netz_ms = 2;
    u.client_ms = 3;
    d.s.uhrabgleich = u;
    d.s.decoder_art = 4;
    d.s.hostlast_bekannt = true;
    for (int i = 0; i < 240; ++i) {
        // Smooth curves instead of constants: the frame rate swings between 58 and 62, the latency
        // between 17 and 23, with a period of about 44 and 69 samples.
        d.f.fps_verlauf.push_back(60.f + 2.f * float(std::sin(i / 7.0)));
        d.f.latenz_verlauf.push_back(20.f + 3.f * float(std::sin(i / 11.0)));
    }
    d.f.fps = 59.8f;
    d.f.monitor_hz = 60.f;
}

// The order matters: ueberlagerung opens the menu for MenueBild and everything after it, so a case
// without the menu belongs before MenueBild.
enum Fall { Statistik, Nerd, MenueBild, MenueAnzeige };

void ueberlagerung(benchmark::State& st) {
    vx::Fensterstand app;
    Dienste d;
    // Borrows the shared fonts with their warm glyph cache; the swap after the loop returns them
    // for the next case.
    std::swap(app.oberflaeche, schriften());
    sitzung(d);
    app.seite = vx::Seite::Sitzung;
    app.bild_gezeigt = true;
    app.statistik_an = true;
    // Only the Nerd case turns this on, so both menu cases have the plain panel beneath them.
    d.e.nerd = st.range(0) == Nerd;
    app.menue_offen = st.range(0) >= MenueBild;
    app.menue_reiter = st.range(0) == MenueAnzeige ? 1 : 0;
    std::vector<uint32_t> px(1920 * 1080);
    for (auto _ : st) {
        // Without this, each frame would blend over the one before. The clearing of 1920 * 1080 =
        // 2,073,600 pixels is part of the measured time.
        std::fill(px.begin(), px.end(), vx::PIXEL_KLAR);
        vx::Leinwand l(px, 1920, 1080);
        auto a = vx::oberflaeche_zeichnen(app, d, l, 1920, 1080);
        benchmark::DoNotOptimize(a);
        ++app.oberflaeche.takt;
    }
    std::swap(app.oberflaeche, schriften());
}

}  // namespace

BENCHMARK(ueberlagerung)->Arg(Statistik)->Arg(Nerd)->Arg(MenueBild)->Arg(MenueAnzeige)->Unit(benchmark::kMillisecond);
