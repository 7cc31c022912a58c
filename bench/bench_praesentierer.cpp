// The GPU picture path per 1920 x 1080 picture on llvmpipe (EGL, no
// window): upload + stage 1, stage 2 into a window-sized target, and both
// together, against the processor path (to_rgb + blit) in the same run.
// With a display (DISPLAY set, e.g. under xvfb-run), the whole redraw into
// a 2560 x 1440 window (and the default 1280 x 720, and 1920 x 1080 as a
// full screen of the picture's size): upload, stage 1, stage 2, present on
// the GL path; conversion, blit, present on the software frame buffer.
// Card time is CPU time around glFinish: llvmpipe has no GPU timer.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/bench_hilfe.h"
#include "src/anzeige/blit.h"
#include "src/anzeige/gl_anzeige.h"
#include "src/anzeige/neuzeichnen.h"
#include "src/anzeige/sps.h"

#include <SDL2/SDL.h>

namespace vx {
namespace {

// A decoded picture, by default in the layout the decoder hands out.
DecoderBild zufallsbild(uint32_t format, Ebenenlage lage = Ebenenlage::Getrennt) {
    return DecoderBild(bench::zufallsbild(format, 1920, 1080, lage), 0, format, farbwort(1, 1, 1, 1));
}

std::unique_ptr<GlAnzeige> anzeige() {
    auto a = GlAnzeige::shader_bauen();
    if (!a) return nullptr;
    (*a)->protokoll = nullptr;
    return std::move(*a);
}

// A failed step ends the run with its cause; true while the steps succeed.
bool gelungen(benchmark::State& st, const Status& s) {
    if (!s) st.SkipWithError(s.fehler().text.c_str());
    return s.ok();
}

void stufe1(benchmark::State& st, uint32_t format, Ebenenlage lage = Ebenenlage::Getrennt) {
    auto a = anzeige();
    if (!a) return st.SkipWithError("kein GL");
    DecoderBild b = zufallsbild(format, lage);
    for (auto _ : st) {
        if (!gelungen(st, a->decoderbild_zeichnen(b, false))) break;
        a->fertigstellen();
    }
}

void stufe2(benchmark::State& st) {
    auto a = anzeige();
    if (!a) return st.SkipWithError("kein GL");
    if (!gelungen(st, a->decoderbild_zeichnen(zufallsbild(FORMAT_420F), false))) return;
    for (auto _ : st) {
        if (!gelungen(st, a->stufe2_ohne_auslesen(2560, 1440, Bildrechteck{0, 0, 2560, 1440}))) break;
        a->fertigstellen();
    }
}

void beide(benchmark::State& st, uint32_t format) {
    auto a = anzeige();
    if (!a) return st.SkipWithError("kein GL");
    DecoderBild b = zufallsbild(format);
    for (auto _ : st) {
        if (!gelungen(st, a->decoderbild_zeichnen(b, false))) break;
        if (!gelungen(st, a->stufe2_ohne_auslesen(2560, 1440, Bildrechteck{0, 0, 2560, 1440}))) break;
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

// The software redraw's stages one by one: the conversion into the kept
// picture (its memory reused), the scaling blit into a window-sized frame,
// and the frame buffer's present into a window.
void software_to_rgb(benchmark::State& st, uint32_t format, Ebenenlage lage = Ebenenlage::Getrennt) {
    DecoderBild b = zufallsbild(format, lage);
    RgbBild rgb;
    for (auto _ : st) (void)to_rgb_in(rgb, b);
}

void software_blit(benchmark::State& st, uint32_t breite, uint32_t hoehe) {
    auto rgb = to_rgb(zufallsbild(FORMAT_420F));
    std::vector<uint32_t> ziel(size_t(breite) * hoehe);
    for (auto _ : st) blit(ziel, breite, hoehe, *rgb, false);
}

void software_zeigen(benchmark::State& st) {
    if (!std::getenv("DISPLAY")) return st.SkipWithError("kein DISPLAY");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return st.SkipWithError(SDL_GetError());
    SDL_Window* w = SDL_CreateWindow("vx", 0, 0, 2560, 1440, SDL_WINDOW_SHOWN);
    if (!w) return st.SkipWithError(SDL_GetError());
    {
        auto fp = Fensterpuffer::anlegen(w);
        if (!fp) return st.SkipWithError(fp.fehler().text.c_str());
        uint32_t bw = 0, bh = 0;
        (*fp)->groesse(bw, bh);
        for (auto _ : st) {
            (*fp)->bild(bw, bh, false);
            (void)(*fp)->zeigen();
        }
    }
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// One redraw per picture into a window, waiting until the card is done.
void fenster(benchmark::State& st, uint32_t format, bool software, int breite = 2560, int hoehe = 1440) {
    if (!std::getenv("DISPLAY")) return st.SkipWithError("kein DISPLAY");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return st.SkipWithError(SDL_GetError());
    SDL_Window* w = SDL_CreateWindow("vx", 0, 0, breite, hoehe, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!w) return st.SkipWithError(SDL_GetError());
    {
        const auto still = [](const std::string&) {};
        Anzeigeweg weg = Anzeigeweg::fuer_fenster(w, still);
        if (software) {
            Redrawstand leer;
            auf_software_zurueckfallen(weg, leer, "Messung", still);
        }
        Redrawstand s;
        DecoderBild b = zufallsbild(format);
        for (auto _ : st) {
            Redrawauftrag a;
            a.bild.bild = b;
            a.seite_sitzung = true;
            a.oberflaeche_noetig = false;
            neu_zeichnen(weg, s, a, still, &anzeige_jetzt_us);
            if (weg.gl()) weg.gl()->fertigstellen();
        }
        if ((weg.art() == Anzeigeweg::Art::Gl) == software) st.SkipWithError("falscher Anzeigeweg");
    }
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

BENCHMARK_CAPTURE(stufe1, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(stufe1, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
// The bi-planar layout of the same formats, for comparison.
constexpr Ebenenlage VERSCHRAENKT = Ebenenlage::Verschraenkt;
BENCHMARK_CAPTURE(stufe1, 420f_verschraenkt, FORMAT_420F, VERSCHRAENKT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(stufe1, xf44_verschraenkt, FORMAT_XF44, VERSCHRAENKT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stufe2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(beide, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(beide, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(prozessor, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(prozessor, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(software_to_rgb, 420f, FORMAT_420F)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(software_to_rgb, xf44, FORMAT_XF44)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(software_to_rgb, 420f_verschraenkt, FORMAT_420F, VERSCHRAENKT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(software_to_rgb, xf44_verschraenkt, FORMAT_XF44, VERSCHRAENKT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(software_blit, 2560x1440, 2560, 1440)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(software_blit, 1280x720, 1280, 720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(software_zeigen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fenster, 420f_gl, FORMAT_420F, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fenster, xf44_gl, FORMAT_XF44, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fenster, 420f_software, FORMAT_420F, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fenster, xf44_software, FORMAT_XF44, true)->Unit(benchmark::kMillisecond)->UseRealTime();
// The window's default size, and a full-screen window of the picture's size.
BENCHMARK_CAPTURE(fenster, 420f_gl_1280x720, FORMAT_420F, false, 1280, 720)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fenster, 420f_software_1280x720, FORMAT_420F, true, 1280, 720)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fenster, 420f_software_1920x1080, FORMAT_420F, true, 1920, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vx
