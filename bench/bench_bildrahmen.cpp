// The framing the host writes around every encoded picture: the picture-times
// payload and both message heads, as the encoder's output callback builds
// them once per picture.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "draht/draht.h"
#include "host/kodierung/encoderausgabe.h"

namespace {

void BM_Bildinfo(benchmark::State& state) {
    uint32_t nummer = 0;
    uint64_t zeit = 1'000'000;
    for (auto _ : state) {
        auto info = vx::host::bildinfo_kodieren(nummer++, false, zeit, zeit + 4'000);
        benchmark::DoNotOptimize(info.data());
        benchmark::ClobberMemory();
        zeit += 16'667;
    }
}
BENCHMARK(BM_Bildinfo);

void BM_Bildrahmen(benchmark::State& state) {
    uint32_t nummer = 0;
    uint64_t zeit = 1'000'000;
    for (auto _ : state) {
        auto info = vx::host::bildinfo_kodieren(nummer, false, zeit, zeit + 4'000);
        auto kopf_info = vx::draht::kopf_kodieren({vx::draht::AUS_BILDINFO, 0, 0, uint32_t(info.size())});
        auto kopf_bild = vx::draht::kopf_kodieren({vx::draht::AUS_BILD, 0, uint16_t(nummer & 0xFFFF), 40'000});
        benchmark::DoNotOptimize(info.data());
        benchmark::DoNotOptimize(kopf_info.data());
        benchmark::DoNotOptimize(kopf_bild.data());
        benchmark::ClobberMemory();
        ++nummer;
        zeit += 16'667;
    }
}
BENCHMARK(BM_Bildrahmen);

}  // namespace
