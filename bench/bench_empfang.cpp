// The viewer's picture path per 1920x1080 picture: from a received AUS_BILD
// message (as the reader queues it) through the receive loop's dispatch,
// decoding and pacing to the picture waiting in the display slot, for
// H.264 and HEVC 4:4:4 10-bit. With the graphics-card presenter the
// decoded picture goes on without conversion; the processor path adds the
// colour conversion, into memory the window hands back (as the software
// display does) or, for comparison in the same run, into a fresh picture
// each time; `wandlung_ms` is the receive thread's conversion time.
#include <benchmark/benchmark.h>

#include <optional>

#include "host/kodierung/encoder.h"
#include "host/kodierung/kandidaten.h"
#include "host/capture/testbild.h"
#include "draht/draht.h"
#include "plattform/kompression.h"
#include "src/kern/protokoll.h"
#include "src/verbindung/empfang.h"
#include "tests/codec/codechilfe.h"

namespace vx {
namespace {

constexpr uint32_t B = 1920, H = 1080;

struct Strom {
    std::vector<Bytes> einheiten;  // the first is a key picture, the rest not
};

Strom strom_bauen(int kandidat, uint32_t format, int bilder, uint32_t b = B, uint32_t h = H) {
    const host::CodecKandidat& k = host::codec_kandidat(kandidat);
    std::vector<Kodierprobe> proben;
    KompressionRef s;
    Kompressionssitzung::anlegen(b, h, k.codec, true,
                                 [&](uint64_t, int32_t status, uint32_t, const Kodierprobe* p) {
                                     if (status == 0 && p) proben.push_back(*p);
                                 },
                                 s);
    s->setzen(KEigenschaft::ProfileLevel, *profil_konstante_suchen(k.profilname));
    s->setzen(KEigenschaft::RealTime, true);
    s->setzen(KEigenschaft::AllowFrameReordering, false);
    s->setzen(KEigenschaft::MaxFrameDelayCount, int64_t(1));
    host::encoder_raten_setzen(*s, 0, host::raten_packen(60, 20000), true);
    s->vorbereiten();
    host::Testbild tb;
    tb.start(b, h, format, false);
    for (int i = 0; i < bilder; ++i) s->bild_codieren(tb.naechstes(), {i, 60}, {1, 60}, false, uint64_t(i), nullptr);
    s->abschliessen();
    Strom st;
    for (const auto& p : proben) st.einheiten.push_back(test::annexb(p));
    return st;
}

// With `gefaltet` the 4:4:4 picture of B x H travels folded in a 4:2:0
// stream of twice the size.
Bytes strominfo(bool h264, uint8_t format, bool gefaltet = false) {
    Bytes b(gefaltet ? 29 : 8);
    u16le_setzen(&b[0], B);
    u16le_setzen(&b[2], H);
    u16le_setzen(&b[4], 60);
    b[6] = h264 ? 2 : 1;
    b[7] = format;
    if (gefaltet) {
        b[24] = 1;
        u16le_setzen(&b[25], 2 * B);
        u16le_setzen(&b[27], 2 * H);
    }
    return b;
}

// What the window does with a picture it takes: a processor picture
// replaces the one shown, which goes back to the receive side or is freed.
void fenster_nimmt(Sitzungsstand& stand, std::optional<RgbBild>& gezeigt, bool zurueck) {
    std::lock_guard lock(stand.sperre);
    benchmark::DoNotOptimize(stand.anzeige_bild);
    if (auto* r = std::get_if<RgbBild>(&stand.anzeige_bild.bild)) {
        if (gezeigt) std::swap(*r, *gezeigt);
        else gezeigt = std::move(*r);
    }
    if (zurueck) stand.rgb_rueckgabe.abgeben(stand.anzeige_bild);
    else stand.anzeige_bild.leeren();
}

BildschlangenEintrag eintrag(uint8_t art, const Bytes& n, uint8_t flags, uint16_t extra) {
    BildschlangenEintrag e;
    e.kopf = draht::kopf_kodieren({art, flags, extra, uint32_t(n.size())});
    e.nutzlast = n;  // the reader's decrypted buffer; copied here outside the timing
    e.bild = art == draht::AUS_BILD;
    return e;
}

void bildweg(benchmark::State& state, int kandidat, uint32_t eingabe, bool h264, uint8_t format, bool gpu,
             bool zurueck = true, bool gefaltet = false) {
    const uint32_t faktor = gefaltet ? 2 : 1;
    const Strom strom = strom_bauen(kandidat, eingabe, 24, faktor * B, faktor * H);
    Sitzungsstand stand;
    Eingabekanal kanal;
    Bildschlange schlange;
    Empfangsdienste dienste;
    Umfeld u{stand, kanal, schlange, dienste};
    stand.verbindungsziel = "127.0.0.1:9001";
    stand.gpu_anzeige = gpu;
    LaufendeSitzung l;
    l.ziel = "127.0.0.1:9001";
    auto e = std::move(std::get<std::unique_ptr<Empfang>>(empfang_vorbereiten(l, u)));
    nachricht_verteilen(*e, u, eintrag(draht::AUS_STROMINFO, strominfo(h264, format, gefaltet), 0, 0), 0);
    uint16_t nummer = 0;
    size_t i = 0;
    std::optional<RgbBild> gezeigt;
    double wandlung_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Start again with the key picture after the last one.
        if (i == strom.einheiten.size()) i = 0;
        BildschlangenEintrag n = eintrag(draht::AUS_BILD, strom.einheiten[i], i == 0 ? 1 : 0, nummer++);
        ++i;
        state.ResumeTiming();
        nachricht_verteilen(*e, u, n, jetzt_us());
        {
            std::lock_guard lock(stand.sperre);
            wandlung_ms += stand.wandelzeit_ms;
        }
        fenster_nimmt(stand, gezeigt, zurueck);
    }
    protokoll_abholen();
    std::lock_guard lock(stand.sperre);
    state.counters["bilder"] = double(stand.bilder_eingereiht);
    state.counters["wandlung_ms"] = stand.bilder_eingereiht ? wandlung_ms / double(stand.bilder_eingereiht) : 0;
}

// Candidate 4: H.264 4:2:0 8-bit; candidate 0: HEVC 4:4:4 10-bit.
BENCHMARK_CAPTURE(bildweg, h264_gpu, 4, FORMAT_420F, true, 3, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bildweg, hevc444_10_gpu, 0, FORMAT_XF44, false, 2, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bildweg, h264_prozessor, 4, FORMAT_420F, true, 3, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bildweg, h264_prozessor_ohne_rueckgabe, 4, FORMAT_420F, true, 3, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 4:4:4 of 1920x1080 folded into H.264 of 3840x2160.
BENCHMARK_CAPTURE(bildweg, gefaltet_prozessor, 4, FORMAT_420F, true, 3, false, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(bildweg, gefaltet_prozessor_ohne_rueckgabe, 4, FORMAT_420F, true, 3, false, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vx
