// Folding one 1920 x 1080 4:4:4 picture into its 3840 x 2160 4:2:0 picture:
// on the graphics card (Mesa's compute shader, upload and read-back
// included) and the processor reference; the self-check's comparison.
#include <benchmark/benchmark.h>

#include "bench/bench_hilfe.h"
#include "host/kodierung/faltung.h"
#include "plattform/faltkarte.h"

namespace vx {
namespace {

using bench::zufallsbild;

void BM_FaltungKarte(benchmark::State& st) {
    auto karte = Faltkarte::anlegen();
    if (!karte) {
        st.SkipWithError(karte.fehler().text.c_str());
        return;
    }
    st.SetLabel((*karte)->name());
    PixelpufferRef q = zufallsbild(FORMAT_XF44, 1920, 1080), z;
    pixelpuffer_anlegen(3840, 2160, FORMAT_XF20, z);
    for (auto _ : st) benchmark::DoNotOptimize((*karte)->falten(*q, *z));
}
BENCHMARK(BM_FaltungKarte)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaltungProzessor(benchmark::State& st) {
    PixelpufferRef q = zufallsbild(FORMAT_XF44, 1920, 1080), z;
    pixelpuffer_anlegen(3840, 2160, FORMAT_XF20, z);
    for (auto _ : st) benchmark::DoNotOptimize(host::falten_prozessor(*q, *z));
}
BENCHMARK(BM_FaltungProzessor)->Unit(benchmark::kMillisecond);

void BM_FaltungVergleichen(benchmark::State& st) {
    PixelpufferRef q = zufallsbild(FORMAT_XF44, 1920, 1080), z;
    pixelpuffer_anlegen(3840, 2160, FORMAT_XF20, z);
    host::falten_prozessor(*q, *z);
    size_t anders = 0;
    for (auto _ : st) benchmark::DoNotOptimize(host::vx_falten_vergleichen(*q, *z, anders));
}
BENCHMARK(BM_FaltungVergleichen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vx
