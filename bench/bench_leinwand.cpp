// The redraw path of the drawn interface: fills, blends, glyph fetches and
// text on a 900 x 700 canvas.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"

namespace {

constexpr int B = 900, H = 700;

// The canvas l is built from px, and members are initialised in declaration order, so px must stay
// declared before l.
struct Seite {
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(B) * H, vx::PIXEL_KLAR);
    vx::Leinwand l{px, B, H};
};

// The fonts load on the first call and the object then lives until the program ends. The
// benchmarks that call this share one glyph cache, so a glyph drawn by one can already be present
// for the next.
vx::Oberflaeche& oberflaeche() {
    static vx::Oberflaeche o = vx::schriften_laden();
    return o;
}

void fuellen_exakt(benchmark::State& s) {
    Seite seite;
    const auto deckkraft = uint32_t(s.range(0));
    for (auto _ : s) {
        vx::rechteck_fuellen(seite.l, 0, 0, B, H, 0x080C14, deckkraft);
        // Makes the compiler treat the pixels as read, so the fill is not removed as a dead store.
        benchmark::ClobberMemory();
    }
    // Counts pixels, 900 * 700 = 630,000 per iteration. The product starts with the 64-bit
    // iteration count and so is not computed in int.
    s.SetItemsProcessed(s.iterations() * B * H);
}
BENCHMARK(fuellen_exakt)->Arg(255)->Arg(200);

void fuellen_schnell(benchmark::State& s) {
    Seite seite;
    for (auto _ : s) {
        vx::rechteck_fuellen_schnell(seite.l, 0, 0, B, H, 0x080C14, 225);
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * B * H);
}
BENCHMARK(fuellen_schnell);

// The plain per-pixel form of the fast fill, for comparison.
void fuellen_schnell_einzeln(benchmark::State& s) {
    Seite seite;
    const uint32_t quelle = vx::schnell_quelle(0x080C14, 225);
    for (auto _ : s) {
        // 256 - 225 = 31 is the complement of the opacity 225 given to schnell_quelle above, so
        // both numbers must change together.
        for (uint32_t& p : seite.px) p = vx::mischen_schnell(p, quelle, 256 - 225);
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * B * H);
}
BENCHMARK(fuellen_schnell_einzeln);

void tafel(benchmark::State& s) {
    Seite seite;
    for (auto _ : s) {
        vx::tafel_zeichnen(seite.l, 20, 20, B - 40, H - 40, 0x00E5FF);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(tafel);

// A cached glyph: "g" from font 0, an ideograph after a walk to font 1; the
// second argument 1 fetches the copy that glyphe_holen hands out.
void glyphe_treffer(benchmark::State& s) {
    vx::Oberflaeche& o = oberflaeche();
    const auto z = char32_t(s.range(0));
    // One untimed fetch fills the cache, so that the loops below measure hits.
    vx::glyphe_finden(o, z, 13);
    if (s.range(1) == 0) {
        for (auto _ : s) benchmark::DoNotOptimize(vx::glyphe_finden(o, z, 13));
    } else {
        for (auto _ : s) benchmark::DoNotOptimize(vx::glyphe_holen(o, z, 13));
    }
}
BENCHMARK(glyphe_treffer)->Args({'g', 0})->Args({0x6F22, 0})->Args({'g', 1});

// Every fetch a new ideograph: rasterising plus the amortised eviction.
void glyphe_fehlschlag(benchmark::State& s) {
    // A private instance, loaded outside the timed loop, keeps the stream of new glyphs out of the
    // shared cache.
    vx::Oberflaeche o = vx::schriften_laden();
    char32_t z = 0x4E00;
    for (auto _ : s) {
        benchmark::DoNotOptimize(vx::glyphe_finden(o, z, uint32_t(s.range(0))));
        // The range offers 0x5200 = 20,992 code points before it starts over.
        if (++z > 0x9FFF) z = 0x4E00;
    }
}
BENCHMARK(glyphe_fehlschlag)->Arg(13)->Arg(46);

// Letters at many sizes, cycling through more entries than the cache holds,
// so every fetch rasterises.
void glyphe_fehlschlag_latein(benchmark::State& s) {
    vx::Oberflaeche o = vx::schriften_laden();
    char32_t z = U'A';
    uint32_t groesse = 9;
    for (auto _ : s) {
        benchmark::DoNotOptimize(vx::glyphe_finden(o, z, groesse));
        // A to z spans 58 code points, counting the six signs between Z and a, and the sizes run
        // from 9 to 130, so one cycle asks for 58 * 122 = 7,076 different entries.
        if (++z > U'z') {
            z = U'A';
            if (++groesse > 130) groesse = 9;
        }
    }
}
BENCHMARK(glyphe_fehlschlag_latein);

const std::string ZEILE = "Verbunden mit Büro-Mac · HEVC 4:4:4 10 bit · 59.9 fps · Latenz 18.2 ±1.4 ms";

void textzeile(benchmark::State& s) {
    Seite seite;
    vx::Oberflaeche& o = oberflaeche();
    for (auto _ : s) benchmark::DoNotOptimize(vx::text_zeichnen(o, seite.l, 10, 40, ZEILE, 13, 0xD7E3EC, 1));
    // Counts decoded characters rather than bytes, since ü, · and ± take two bytes each in UTF-8.
    s.SetItemsProcessed(s.iterations() * int64_t(vx::zeichen_lesen(ZEILE).size()));
}
BENCHMARK(textzeile);

void textbreite_messen(benchmark::State& s) {
    vx::Oberflaeche& o = oberflaeche();
    for (auto _ : s) benchmark::DoNotOptimize(vx::textbreite(o, ZEILE, 13, 1));
}
BENCHMARK(textbreite_messen);

// A full page: background, panel and 700 / 16 lines of 110 characters.
void ganze_seite(benchmark::State& s) {
    Seite seite;
    vx::Oberflaeche& o = oberflaeche();
    const bool cjk = s.range(0) != 0;
    std::string zeile;
    while (vx::zeichen_lesen(zeile).size() < 110) zeile += cjk ? "画面共有の設定、日本語と中文。" : ZEILE + " ";
    // The loop above appends whole phrases and can overshoot, so the line is cut to exactly 110
    // characters, or to 55 for the CJK text.
    zeile = vx::zeichen_schreiben(vx::zeichen_lesen(zeile).substr(0, cjk ? 55 : 110));
    int64_t zeichen = 0;
    for (auto _ : s) {
        vx::rechteck_fuellen_schnell(seite.l, 0, 0, B, H, 0x05070D, 255);
        vx::tafel_zeichnen(seite.l, 10, 10, B - 20, H - 20, 0x00E5FF);
        for (int y = 30; y < H - 10; y += 16) vx::text_zeichnen(o, seite.l, 20, y, zeile, 12, 0xD7E3EC, 1);
        benchmark::ClobberMemory();
        // Matches the loop above for H = 700: y runs from 30 to 686 in steps of 16, which is 42
        // lines, and 660 / 16 + 1 = 42.
        zeichen += (H - 40) / 16 + 1;
    }
    s.SetItemsProcessed(zeichen * int64_t(vx::zeichen_lesen(zeile).size()));
}
BENCHMARK(ganze_seite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void umbrechen(benchmark::State& s) {
    vx::Oberflaeche& o = oberflaeche();
    const std::string hinweis =
        "A step passes when at least 95 % of the target frame rate arrives, under 1 % of the frames are dropped "
        "and the whole chain stays within 30 ms – regardless of the frame rate. 日本語のテキストは句読点を正しく折り返します。";
    for (auto _ : s) benchmark::DoNotOptimize(vx::zeilen_umbrechen(o, hinweis, 360, 11));
}
BENCHMARK(umbrechen);

}  // namespace
