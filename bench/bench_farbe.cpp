// The processor picture path per 1920 x 1080 picture: to_rgb for 8-bit
// 4:2:0 and 10-bit 4:4:4 (on the pool and on one thread) in both plane
// layouts, the PQ rows, the receive path's conversion before and after it
// reused its pictures, the fitted blit, and libswscale doing the same
// conversions in the same run as the speed anchor.
#include <benchmark/benchmark.h>

#include <random>

#include <tbb/task_arena.h>

#include "bench/bench_hilfe.h"
#include "plattform/pixeltransfer.h"
#include "src/anzeige/blit.h"
#include "src/anzeige/falten.h"
#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/sps.h"

namespace vx {
namespace {

using bench::zufallsbild;

void to_rgb_lauf(benchmark::State& st, uint32_t format, Farbwort farbe, bool ein_faden,
                 Ebenenlage lage = Ebenenlage::Verschraenkt) {
    DecoderBild b(zufallsbild(format, 1920, 1080, lage), 0, format, farbe);
    tbb::task_arena arena(ein_faden ? 1 : tbb::task_arena::automatic);
    for (auto _ : st)
        arena.execute([&] { benchmark::DoNotOptimize(to_rgb(b)); });
}

// Into a reused picture on one thread, as the software display converts:
// the rows alone, without the allocation of a new picture.
void to_rgb_in_lauf(benchmark::State& st, uint32_t format, Farbwort farbe, Ebenenlage lage) {
    DecoderBild b(zufallsbild(format, 1920, 1080, lage), 0, format, farbe);
    tbb::task_arena arena(1);
    RgbBild rgb;
    for (auto _ : st)
        arena.execute([&] { benchmark::DoNotOptimize(to_rgb_in(rgb, b)); });
}

void swscale_lauf(benchmark::State& st, uint32_t format) {
    PixelpufferRef q = zufallsbild(format), z;
    pixelpuffer_anlegen(1920, 1080, FORMAT_BGRA, z);
    Pixeltransfer t;
    for (auto _ : st) benchmark::DoNotOptimize(t.uebertragen(*q, *z));
}

constexpr Farbwort SDR = farbwort(1, 1, 1, 1);
constexpr Farbwort PQ = farbwort(0, 16, 9, 9);

BENCHMARK_CAPTURE(to_rgb_lauf, 420f_pool, FORMAT_420F, SDR, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, 420f_ein_faden, FORMAT_420F, SDR, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(swscale_lauf, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, xf44_pool, FORMAT_XF44, SDR, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, xf44_ein_faden, FORMAT_XF44, SDR, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(swscale_lauf, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, x444_pq_pool, FORMAT_X444, PQ, false)->Unit(benchmark::kMillisecond)->UseRealTime();
// The decoder's separate layout (Cb, Cr planes, 10-bit values in the low
// bits), against the interleaved rows above.
constexpr Ebenenlage GETRENNT = Ebenenlage::Getrennt;
BENCHMARK_CAPTURE(to_rgb_lauf, 420f_getrennt_pool, FORMAT_420F, SDR, false, GETRENNT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, 420f_getrennt_ein_faden, FORMAT_420F, SDR, true, GETRENNT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, xf20_ein_faden, FORMAT_XF20, SDR, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, xf20_getrennt_ein_faden, FORMAT_XF20, SDR, true, GETRENNT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, xf44_getrennt_pool, FORMAT_XF44, SDR, false, GETRENNT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, xf44_getrennt_ein_faden, FORMAT_XF44, SDR, true, GETRENNT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_in_lauf, 420f, FORMAT_420F, SDR, Ebenenlage::Verschraenkt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_in_lauf, 420f_getrennt, FORMAT_420F, SDR, GETRENNT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_in_lauf, xf20, FORMAT_XF20, SDR, Ebenenlage::Verschraenkt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_in_lauf, xf20_getrennt, FORMAT_XF20, SDR, GETRENNT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_in_lauf, xf44, FORMAT_XF44, SDR, Ebenenlage::Verschraenkt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_in_lauf, xf44_getrennt, FORMAT_XF44, SDR, GETRENNT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(to_rgb_lauf, x444_pq_getrennt_pool, FORMAT_X444, PQ, false, GETRENNT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The receive path's conversion of a 1920x1080 picture on the pool, as
// before (a fresh picture each time; folded ones through unfolded planes)
// and now (into a reused picture; folded ones row by row).
void empfangswandlung(benchmark::State& st, uint32_t format, Ebenenlage lage, bool gefaltet, bool wiederverwendet) {
    const uint32_t faktor = gefaltet ? 2 : 1;
    DecoderBild b(zufallsbild(format, faktor * 1920, faktor * 1080, lage), 0, format, SDR);
    RgbBild rgb;
    for (auto _ : st) {
        if (wiederverwendet) {
            benchmark::DoNotOptimize(gefaltet ? gefaltet_to_rgb_in(rgb, b) : to_rgb_in(rgb, b));
        } else {
            benchmark::DoNotOptimize(gefaltet ? gefaltet_to_rgb(b) : to_rgb(b));
        }
    }
}
#define VX_PAAR(NAME, FORMAT, LAGE, GEFALTET)                                                               \
    BENCHMARK_CAPTURE(empfangswandlung, NAME##_vorher, FORMAT, LAGE, GEFALTET, false)                     \
        ->Unit(benchmark::kMillisecond)                                                                    \
        ->UseRealTime();                                                                                   \
    BENCHMARK_CAPTURE(empfangswandlung, NAME##_jetzt, FORMAT, LAGE, GEFALTET, true)                       \
        ->Unit(benchmark::kMillisecond)                                                                    \
        ->UseRealTime()
VX_PAAR(420f_getrennt, FORMAT_420F, GETRENNT, false);
VX_PAAR(xf44_getrennt, FORMAT_XF44, GETRENNT, false);
VX_PAAR(gefaltet_420f_getrennt, FORMAT_420F, GETRENNT, true);
VX_PAAR(gefaltet_xf20_getrennt, FORMAT_XF20, GETRENNT, true);
#undef VX_PAAR

void blit_lauf(benchmark::State& st, bool ein_faden) {
    RgbBild b;
    b.breite = 1920;
    b.hoehe = 1080;
    b.pixel.resize(size_t(1920) * 1080);
    std::mt19937 z(2);
    for (auto& p : b.pixel) p = z() & 0xFFFFFF;
    std::vector<uint32_t> ziel(size_t(2560) * 1440);
    tbb::task_arena arena(ein_faden ? 1 : tbb::task_arena::automatic);
    for (auto _ : st) arena.execute([&] { blit(ziel, 2560, 1440, b, false); });
}
BENCHMARK_CAPTURE(blit_lauf, pool, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(blit_lauf, ein_faden, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void swscale_skalieren(benchmark::State& st) {
    PixelpufferRef q = zufallsbild(FORMAT_BGRA), z;
    pixelpuffer_anlegen(2560, 1440, FORMAT_BGRA, z);
    Pixeltransfer t;
    for (auto _ : st) benchmark::DoNotOptimize(t.uebertragen(*q, *z));
}
BENCHMARK(swscale_skalieren)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vx
