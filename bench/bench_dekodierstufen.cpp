// Where the viewer's decode spends its time against libavcodec alone at
// the same settings, in one process. Each picture of one 1920x1080 stream
// is decoded three ways, in a random order per picture so that a busy
// machine slows all three alike:
//   eigen       the viewer's decoder: parameter sets, pool, the pass into
//               the bi-planar format;
//   libavcodec  libavcodec alone with its own buffers, slice threads and
//               low delay, as the ffmpeg command decodes;
//   mit_pass    libavcodec alone, then the rows a bi-planar buffer needs
//               moved (chroma interleaved; 10-bit luma shifted as well), in
//               bands across the data-parallel pool as the viewer does (on
//               the calling thread below 2 MiB written, as the viewer does).
// Counters: medians per picture in ms (eigen_ms, libavcodec_ms, mit_pass_ms),
// pass_ms = mit_pass - libavcodec, rest_ms = eigen - mit_pass (what the
// viewer adds beyond the pass), verhaeltnis = eigen / libavcodec.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/capture/encoder.h"
#include "host/capture/kandidaten.h"
#include "host/capture/testbild.h"
#include "plattform/ebenen.h"
#include "plattform/kompression.h"
#include "plattform/parallel.h"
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

// libavcodec alone, set up as the ffmpeg command decodes; `pass` also
// moves each picture into a bi-planar buffer.
class Bibliothek {
public:
    Bibliothek(bool h264, bool pass) : d_(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, true), pass_(pass) {}
    bool decodieren(const Bytes& einheit) {
        if (!d_.senden(einheit)) return false;
        while (d_.empfangen())
            if (pass_) umsetzen(d_.bild());
        return true;
    }

private:
    // 8-bit pictures decode straight into the viewer's pool, so only their
    // chroma moves; 10-bit ones move whole.
    void umsetzen(const AVFrame& f) {
        bool zehn = f.format == AV_PIX_FMT_YUV420P10LE || f.format == AV_PIX_FMT_YUV444P10LE;
        bool halb = f.format == AV_PIX_FMT_YUV420P || f.format == AV_PIX_FMT_YUVJ420P ||
                    f.format == AV_PIX_FMT_YUV420P10LE;
        uint32_t b = uint32_t(f.width), h = uint32_t(f.height);
        uint32_t cb = halb ? (b + 1) / 2 : b, ch = halb ? (h + 1) / 2 : h;
        size_t wert = zehn ? 2 : 1;
        luma_.resize(size_t(b) * h * wert);
        chroma_.resize(size_t(cb) * ch * 2 * wert);
        auto baender = [&](uint32_t von, uint32_t bis) {
            for (uint32_t y = von; y < bis; ++y) {
                const uint8_t* u = f.data[1] + ptrdiff_t(y) * f.linesize[1];
                const uint8_t* v = f.data[2] + ptrdiff_t(y) * f.linesize[2];
                uint8_t* z = chroma_.data() + size_t(y) * cb * 2 * wert;
                if (!zehn) {
                    ebenen::verschraenken8(u, v, z, cb);
                    continue;
                }
                ebenen::verschraenken10(reinterpret_cast<const uint16_t*>(u), reinterpret_cast<const uint16_t*>(v),
                                        reinterpret_cast<uint16_t*>(z), cb);
                for (uint32_t l = y * (halb ? 2 : 1); l < std::min(h, (y + 1) * (halb ? 2 : 1)); ++l)
                    ebenen::hochschieben10(reinterpret_cast<const uint16_t*>(f.data[0] + ptrdiff_t(l) * f.linesize[0]),
                                           reinterpret_cast<uint16_t*>(luma_.data() + size_t(l) * b * 2), b);
            }
        };
        size_t geschrieben = chroma_.size() + (zehn ? luma_.size() : 0);
        if (geschrieben < (size_t(2) << 20)) baender(0, ch);
        else plattform::in_baendern(ch, 32, baender);
    }

    test::Dekoder d_;
    bool pass_;
    std::vector<uint8_t> luma_, chroma_;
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
    Bibliothek allein(h264, false), mit_pass(h264, true);
    std::vector<DecoderBild> bilder;
    // The key picture opens every decoder before any time is taken.
    vt_sitzung(*eigen, einheiten[0], 0, bilder);
    allein.decodieren(einheiten[0]);
    mit_pass.decodieren(einheiten[0]);
    bilder.clear();

    std::vector<double> ms[3];
    std::mt19937 zufall(1);
    for (auto _ : st) {
        for (int runde = 0; runde < RUNDEN; ++runde)
            for (size_t i = 1; i < einheiten.size(); ++i) {
                int reihe[3] = {0, 1, 2};
                std::shuffle(reihe, reihe + 3, zufall);
                for (int art : reihe) {
                    auto beginn = std::chrono::steady_clock::now();
                    bool ok = art == 0   ? !vt_sitzung(*eigen, einheiten[i], i, bilder)
                              : art == 1 ? allein.decodieren(einheiten[i])
                                         : mit_pass.decodieren(einheiten[i]);
                    ms[art].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beginn).count());
                    bilder.clear();
                    if (!ok) st.SkipWithError("Decodierfehler");
                }
            }
    }
    protokoll_abholen();
    double e = median(ms[0]), a = median(ms[1]), p = median(ms[2]);
    st.counters["eigen_ms"] = e;
    st.counters["libavcodec_ms"] = a;
    st.counters["mit_pass_ms"] = p;
    st.counters["pass_ms"] = p - a;
    st.counters["rest_ms"] = e - p;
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
