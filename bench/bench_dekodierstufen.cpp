// Where the viewer's decode spends its time against libavcodec alone at
// the same settings, in one process. Each picture of one 1920x1080 stream
// is decoded two ways, in a random order per picture so that a busy
// machine slows both alike:
//   eigen       the viewer's decoder: parameter sets, pictures decoded
//               straight into pool buffers;
//   libavcodec  libavcodec alone with its own buffers, slice threads and
//               low delay, as the ffmpeg command decodes.
// Counters: medians per picture in ms (eigen_ms, libavcodec_ms), rest_ms =
// eigen - libavcodec (what the viewer adds), verhaeltnis = eigen / libavcodec.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/kodierung/encoder.h"
#include "host/kodierung/kandidaten.h"
#include "host/capture/testbild.h"
#include "plattform/kompression.h"
#include "src/anzeige/vt_decoder.h"
#include "src/kern/protokoll.h"
#include "tests/codec/codechilfe.h"
#include "tests/werkzeug/dekoder.h"

namespace vx {
namespace {

constexpr uint32_t BREITE = 1920, HOEHE = 1080;
constexpr int BILDER = 120, RUNDEN = 6;

// The stream as Annex B access units, the first with its parameter sets.
std::vector<Bytes> strom(int kandidat) {
    host::Testbild tb;
    tb.start(BREITE, HOEHE, host::kandidat_eingabeformat(kandidat), false);
    std::vector<Kodierprobe> proben;
    KompressionRef s = test::kandidat_sitzung(kandidat, BREITE, HOEHE, 20'000, false, proben);
    if (!s) return {};
    for (int i = 0; i < BILDER; ++i) s->bild_codieren(tb.naechstes(), {i, 60}, {}, false, uint64_t(i), nullptr);
    std::vector<Bytes> einheiten;
    for (const Kodierprobe& p : proben) einheiten.push_back(test::annexb(p));
    return einheiten;
}

// libavcodec alone, set up as the ffmpeg command decodes.
class Bibliothek {
public:
    explicit Bibliothek(bool h264) : d_(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, true) {}
    bool decodieren(const Bytes& einheit) {
        if (!d_.senden(einheit)) return false;
        while (d_.empfangen()) {
        }
        return true;
    }

private:
    test::Dekoder d_;
};

double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void stufen(benchmark::State& st, int kandidat) {
    std::vector<Bytes> einheiten = strom(kandidat);
    if (einheiten.size() != size_t(BILDER)) {
        st.SkipWithError("kein Strom");
        return;
    }
    bool h264 = kandidat == 4;
    auto eigen = vt_decoder_neu(h264 ? 1 : 0, 1);
    Bibliothek allein(h264);
    std::vector<DecoderBild> bilder;
    // The key picture opens every decoder before any time is taken.
    vt_sitzung(*eigen, einheiten[0], 0, bilder);
    allein.decodieren(einheiten[0]);
    bilder.clear();

    std::vector<double> ms[2];
    std::mt19937 zufall(1);
    for (auto _ : st) {
        for (int runde = 0; runde < RUNDEN; ++runde)
            for (size_t i = 1; i < einheiten.size(); ++i) {
                int reihe[2] = {0, 1};
                std::shuffle(reihe, reihe + 2, zufall);
                for (int art : reihe) {
                    auto beginn = std::chrono::steady_clock::now();
                    bool ok = art == 0 ? !vt_sitzung(*eigen, einheiten[i], i, bilder) : allein.decodieren(einheiten[i]);
                    ms[art].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beginn).count());
                    bilder.clear();
                    if (!ok) st.SkipWithError("Decodierfehler");
                }
            }
    }
    protokoll_abholen();
    double e = median(ms[0]), a = median(ms[1]);
    st.counters["eigen_ms"] = e;
    st.counters["libavcodec_ms"] = a;
    st.counters["rest_ms"] = e - a;
    st.counters["verhaeltnis"] = a > 0 ? e / a : 0;
}

[[maybe_unused]] const bool angemeldet = [] {
    const std::pair<int, const char*> formate[] = {
        {4, "H264_420_8"}, {3, "HEVC_420_8"}, {1, "HEVC_444_8"}, {0, "HEVC_444_10"}};
    for (auto [kandidat, name] : formate)
        benchmark::RegisterBenchmark((std::string("Stufen/") + name).c_str(), stufen, kandidat)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

}  // namespace
}  // namespace vx
