// Costs on the input path: the cursor image rendered and hashed by the
// 50 ms poll (at the stream's scale), the writer's merge of a full batch of
// pointer positions, and the host's coalescer taking a burst.
#include <benchmark/benchmark.h>

#include <cstring>

#include "draht/draht.h"
#include "host/service/zeiger.h"
#include "src/verbindung/eingabeschreiber.h"

namespace {

vx::plattform::Zeigerbild bild(int seite) {
    vx::plattform::Zeigerbild b;
    b.breite = b.hoehe = seite;
    b.pixel.resize(size_t(seite) * seite);
    for (size_t i = 0; i < b.pixel.size(); ++i) b.pixel[i] = (i % 3) ? 0xFF204060u : 0x80400000u;
    return b;
}

void Zeigerform(benchmark::State& state) {
    const auto b = bild(int(state.range(0)));
    const double massstab = double(state.range(1)) / 100;
    for (auto _ : state) {
        bool klein = false;
        auto f = vx::host::zeigerform_bauen(b, massstab, klein);
        benchmark::DoNotOptimize(vx::host::zeigerform_hash(*f, 1, 0));
    }
}
BENCHMARK(Zeigerform)->Args({32, 100})->Args({32, 200})->Args({128, 200});

void SchreiberStapel(benchmark::State& state) {
    std::vector<vx::Bytes> vorlage;
    for (int i = 0; i < 4096; ++i) {
        uint8_t n[8];
        const float x = float(i) / 4096, y = 0.5f;
        std::memcpy(n, &x, 4);
        std::memcpy(n + 4, &y, 4);
        vorlage.push_back(vx::nachricht_rahmen(state.range(0) ? vx::draht::IN_BEWEGUNG : vx::draht::IN_ZEIGER, n));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto stapel = vorlage;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vx::nachrichten_zusammenfassen(std::move(stapel)));
    }
}
BENCHMARK(SchreiberStapel)->Arg(0)->Arg(1);

void Zusammenfasser(benchmark::State& state) {
    uint8_t n[8] = {};
    for (auto _ : state) {
        vx::host::Zusammenfasser zf;
        vx::host::ZfNachricht aus;
        for (int i = 0; i < 1000; ++i) vx_zf_aufnehmen(&zf, vx::draht::IN_ZEIGER, n, 8, &aus);
        benchmark::DoNotOptimize(vx_zf_abgeben(&zf, &aus));
    }
}
BENCHMARK(Zusammenfasser);

}  // namespace
