// Whole pages of the drawn interface through the page frame, as every
// redraw draws them: the home screen (with 2 and with 1000 hosts), the
// status panel under the password dialog, and the wizard's terms page, at
// 900 x 700 and 1920 x 1080.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/oberflaeche/seitenrahmen.h"

namespace {

// Feeds the page frame fixed data. The clock stands still at t, so ages and remaining times come
// out the same in each iteration.
struct Dienste : vx::Seitendienste {
    vx::Zeitpunkt jetzt() override { return t; }
    vx::Sitzungsstand* sitzung() override { return &s; }
    vx::Geraeteliste* geraeteliste() override { return &g; }
    std::optional<vx::Hostrolle> hostrolle() override { return vx::Hostrolle{true, true, 734021956}; }
    vx::Zeitpunkt t = vx::Zeitpunkt{} + std::chrono::hours(1);
    vx::Sitzungsstand s;
    vx::Geraeteliste g;
};

vx::Oberflaeche& schriften() {
    static vx::Oberflaeche o = vx::schriften_laden();
    return o;
}

void hosts(Dienste& d, int n) {
    for (int i = 0; i < n; ++i) {
        vx::GefundenesGeraet e;
        e.name = "Rechner " + std::to_string(i);
        // The index is spread over the last two bytes, so i = 999 becomes 10.0.3.231. Addresses
        // stay distinct up to 65,536 hosts, which matters because their text is the key in the
        // list.
        e.adresse.ip = {10, 0, uint8_t(i >> 8), uint8_t(i)};
        e.adresse.port = 9001;
        e.geraete_id = 100000000u + uint32_t(i);
        e.zuletzt = d.t;
        e.seit = d.t;
        d.g.geraete[e.adresse.text()] = e;
    }
}

enum Seite { Start, Start1000, Dialog, Erststart };

void seite(benchmark::State& st) {
    const int32_t b = int32_t(st.range(1)), h = int32_t(st.range(2));
    vx::Fensterstand app;
    Dienste d;
    // Lends the loaded fonts and their glyph cache to this window state instead of loading them
    // for each run. The swap at the end must give them back, or the next run would start with the
    // empty instance.
    std::swap(app.oberflaeche, schriften());
    switch (st.range(0)) {
        // The two start cases leave app.seite at its default and differ only in the number of
        // hosts.
        case Start: hosts(d, 2); break;
        case Start1000: hosts(d, 1000); break;
        case Dialog: {
            app.seite = vx::Seite::Sitzung;
            vx::Zugangsfrage f;
            f.hostname = "Arbeitszimmer-PC";
            f.vergleichscode = "318 604";
            f.phase = vx::Zugangsschritt::Falsch;
            // Since the clock does not move, the question keeps exactly 20 seconds left and never
            // expires during the run.
            f.frist = d.t + std::chrono::seconds(20);
            d.s.zugangsfrage = f;
            app.passwort = "geheim1";
            break;
        }
        case Erststart: app.erststart_stand = vx::Erststartstand{}; break;
    }
    std::vector<uint32_t> px(size_t(b) * size_t(h));
    for (auto _ : st) {
        // The canvas is rebuilt for each frame over the same pixels, which are not cleared in
        // between.
        vx::Leinwand l(px, uint64_t(b), uint64_t(h));
        auto a = vx::oberflaeche_zeichnen(app, d, l, b, h);
        benchmark::DoNotOptimize(a);
        ++app.oberflaeche.takt;
    }
    std::swap(app.oberflaeche, schriften());
}
BENCHMARK(seite)
    ->ArgNames({"seite", "b", "h"})
    ->Args({Start, 900, 700})
    ->Args({Start, 1920, 1080})
    ->Args({Start1000, 900, 700})
    ->Args({Dialog, 900, 700})
    ->Args({Dialog, 1920, 1080})
    ->Args({Erststart, 900, 700})
    ->Args({Erststart, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace
