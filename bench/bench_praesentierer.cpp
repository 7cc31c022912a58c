// The GPU picture path per 1920 x 1080 picture on llvmpipe (EGL, no
// window): upload + stage 1, stage 2 into a window-sized target, and both
// together, against the processor path (to_rgb + blit) in the same run.
// Card time is CPU time around glFinish: llvmpipe has no GPU timer.
#include <benchmark/benchmark.h>

#include <random>

#include "src/anzeige/blit.h"
#include "src/anzeige/gl_anzeige.h"
#include "src/anzeige/sps.h"

namespace vx {
namespace {

DecoderBild zufallsbild(uint32_t format) {
    PixelpufferRef p;
    pixelpuffer_anlegen(1920, 1080, format, p);
    std::mt19937 z(1);
    for (size_t e = 0; e < p->ebenenzahl(); ++e)
        for (size_t i = 0; i < p->ebenengroesse(e); ++i) p->ebene(e)[i] = uint8_t(z());
    return DecoderBild(p, 0, format, farbwort(1, 1, 1, 1));
}

std::unique_ptr<GlAnzeige> anzeige() {
    auto a = GlAnzeige::shader_bauen();
    if (!a) return nullptr;
    (*a)->protokoll = nullptr;
    return std::move(*a);
}

void stufe1(benchmark::State& st, uint32_t format) {
    auto a = anzeige();
    if (!a) return st.SkipWithError("kein GL");
    DecoderBild b = zufallsbild(format);
    for (auto _ : st) {
        a->decoderbild_zeichnen(b, false);
        a->fertigstellen();
    }
}

void stufe2(benchmark::State& st) {
    auto a = anzeige();
    if (!a) return st.SkipWithError("kein GL");
    a->decoderbild_zeichnen(zufallsbild(FORMAT_420F), false);
    for (auto _ : st) {
        a->stufe2_ohne_auslesen(2560, 1440, Bildrechteck{0, 0, 2560, 1440});
        a->fertigstellen();
    }
}

void beide(benchmark::State& st, uint32_t format) {
    auto a = anzeige();
    if (!a) return st.SkipWithError("kein GL");
    DecoderBild b = zufallsbild(format);
    for (auto _ : st) {
        a->decoderbild_zeichnen(b, false);
        a->stufe2_ohne_auslesen(2560, 1440, Bildrechteck{0, 0, 2560, 1440});
        a->fertigstellen();
    }
}

void prozessor(benchmark::State& st, uint32_t format) {
    DecoderBild b = zufallsbild(format);
    std::vector<uint32_t> ziel(size_t(2560) * 1440);
    for (auto _ : st) {
        auto rgb = to_rgb(b);
        blit(ziel, 2560, 1440, *rgb, false);
    }
}

BENCHMARK_CAPTURE(stufe1, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(stufe1, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stufe2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(beide, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(beide, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(prozessor, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(prozessor, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vx
