// Milliseconds per 1920x1080 picture to encode and to decode, per format the
// codec candidates use, against the same work done by the ffmpeg command
// with equal settings in the same run. Ours encodes straight from the
// pixel buffers of the test picture and decodes through the viewer's
// decoder straight into pooled planar buffers; ffmpeg reads raw pictures in
// the planar format its encoder takes and decodes into its own frames.
//
// Each side does three passes of 240 pictures (nine when decoding),
// taking turns, and counts its best pass (the machine is shared, so a pass can be slowed by others).
// Both split each picture the same way across `faeden` threads (x264
// slices, x265 wavefront rows; no frame threads).
// Counters: ms_je_bild (ours), ffmpeg_ms_je_bild, verhaeltnis (ours / ffmpeg);
// for encoding also latenz_ms, the median time from handing one picture
// over until it came back encoded, beside latenz_ein_faden_ms, the same on
// one thread, and their ratio latenz_verhaeltnis. The time column is one
// pass. Both latencies are also measured with split and one-thread
// pictures taking turns, which holds up better when the machine's load
// changes: latenz_wechselnd_ms, latenz_wechselnd_ein_faden_ms,
// latenz_wechselnd_verhaeltnis. The test picture is cheap to encode (flat
// bars, a ramp, stripes in one third), so a picture's fixed costs outweigh
// what can be split; for the formats fed 4:2:0 the turn-taking pair is also
// measured on desktop-like content, a panning photo-like picture beside a
// block of text: latenz_foto_ms, latenz_foto_ein_faden_ms,
// latenz_foto_verhaeltnis.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "host/kodierung/encoder.h"
#include "host/kodierung/kandidaten.h"
#include "host/capture/testbild.h"
#include "plattform/kompression.h"
#include "src/kern/protokoll.h"
#include "src/anzeige/vt_decoder.h"
#include "tests/codec/codechilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t BREITE = 1920, HOEHE = 1080;
constexpr int FFMPEG_BILDER = 240;
constexpr uint32_t KBIT = 20'000;

struct Format {
    int kandidat;
    const char* ffmpeg_codec;     // libx264 / libx265
    const char* ffmpeg_pixfmt;    // the planar format the encoder takes
    const char* ffmpeg_profil;
    bool zehn_bit;
    bool voll444;
};

const Format FORMATE[] = {
    {4, "libx264", "nv12", "high", false, false},
    {3, "libx265", "yuv420p", "main", false, false},
    {1, "libx265", "yuv444p", "main444-8", false, true},
    {0, "libx265", "yuv444p10le", "main444-10", true, true},
};

// A private folder for the raw pictures and streams, removed at the end.
char g_ordner[256];

void ordner_entfernen() {
    std::error_code ec;
    fs::remove_all(g_ordner, ec);
}

fs::path arbeitsordner() {
    if (!g_ordner[0]) {
        std::snprintf(g_ordner, sizeof g_ordner, "%s/vx-bench-codec-XXXXXX", fs::temp_directory_path().c_str());
        if (!::mkdtemp(g_ordner)) std::abort();
        std::atexit(ordner_entfernen);
    }
    return g_ordner;
}

KompressionRef sitzung_fuer(int kandidat, std::vector<Kodierprobe>* ziel, uint32_t faeden = 0) {
    const host::CodecKandidat& k = host::codec_kandidat(kandidat);
    KompressionRef s;
    Kodierrueckruf rueckruf = [ziel](uint64_t, int32_t status, uint32_t, const Kodierprobe* p) {
        if (ziel && status == 0 && p) ziel->push_back(*p);
        benchmark::DoNotOptimize(p);
    };
    if (Kompressionssitzung::anlegen(BREITE, HOEHE, k.codec, true, rueckruf, s) != 0) return nullptr;
    s->faeden_je_bild_setzen(faeden);
    s->setzen(KEigenschaft::ProfileLevel, *profil_konstante_suchen(k.profilname));
    s->setzen(KEigenschaft::RealTime, true);
    s->setzen(KEigenschaft::AllowFrameReordering, false);
    s->setzen(KEigenschaft::AllowOpenGOP, false);
    for (auto e : {KEigenschaft::ColorPrimaries, KEigenschaft::TransferFunction, KEigenschaft::YCbCrMatrix})
        s->setzen(e, std::string(farbe::ITU_R_709_2));
    s->setzen(KEigenschaft::MaxFrameDelayCount, int64_t(1));
    host::encoder_raten_setzen(*s, 0, host::raten_packen(60, KBIT), true);
    s->vorbereiten();
    return s;
}

// The test picture's loop as raw planar pictures for ffmpeg.
fs::path rohdatei(const Format& f, host::Testbild& tb) {
    fs::path pfad = arbeitsordner() / (std::string("roh-") + f.ffmpeg_pixfmt + ".yuv");
    if (fs::exists(pfad)) return pfad;
    std::ofstream aus(pfad, std::ios::binary);
    for (int i = 0; i < host::Testbild::BILDER; ++i) {
        PixelpufferRef b = tb.naechstes();
        for (uint32_t y = 0; y < HOEHE; ++y) {
            const uint8_t* z = b->ebene(0) + y * b->zeilenbytes(0);
            if (f.zehn_bit) {
                const uint16_t* w = reinterpret_cast<const uint16_t*>(z);
                for (uint32_t x = 0; x < BREITE; ++x) {
                    uint16_t v = uint16_t(w[x] >> 6);
                    aus.write(reinterpret_cast<const char*>(&v), 2);
                }
            } else if (f.voll444) {
                const uint16_t* w = reinterpret_cast<const uint16_t*>(z);
                for (uint32_t x = 0; x < BREITE; ++x) aus.put(char(w[x] >> 8));
            } else {
                aus.write(reinterpret_cast<const char*>(z), BREITE);
            }
        }
        if (std::string(f.ffmpeg_pixfmt) == "nv12") {
            for (uint32_t y = 0; y < b->ebenenhoehe(1); ++y)
                aus.write(reinterpret_cast<const char*>(b->ebene(1) + y * b->zeilenbytes(1)), BREITE);
            continue;
        }
        for (int ebene = 0; ebene < 2; ++ebene)
            for (uint32_t y = 0; y < b->ebenenhoehe(1); ++y) {
                const uint8_t* z = b->ebene(1) + y * b->zeilenbytes(1);
                for (uint32_t x = 0; x < b->ebenenbreite(1); ++x) {
                    if (f.zehn_bit) {
                        uint16_t v = uint16_t(reinterpret_cast<const uint16_t*>(z)[2 * x + ebene] >> 6);
                        aus.write(reinterpret_cast<const char*>(&v), 2);
                    } else if (f.voll444) {
                        aus.put(char(reinterpret_cast<const uint16_t*>(z)[2 * x + ebene] >> 8));
                    } else {
                        aus.put(char(z[2 * x + ebene]));
                    }
                }
            }
    }
    return pfad;
}

// Runs ffmpeg with -benchmark and returns its real time in seconds.
double ffmpeg_laufen(const std::string& argumente) {
    fs::path log = arbeitsordner() / "ffmpeg.log";
    std::string befehl = "ffmpeg -hide_banner -nostdin -loglevel info -benchmark " + argumente + " > '" +
                         log.string() + "' 2>&1";
    if (std::system(befehl.c_str()) != 0) return -1;
    std::ifstream ein(log);
    std::string zeile;
    double rtime = -1;
    while (std::getline(ein, zeile)) {
        auto p = zeile.find("rtime=");
        if (p != std::string::npos) rtime = std::atof(zeile.c_str() + p + 6);
    }
    return rtime;
}

// The same split of each picture as the layer chooses.
std::string x264_parameter() {
    uint32_t n = faeden_nach_kernen();
    return "threads=" + std::to_string(n) + ":sliced-threads=" + (n > 1 ? "1" : "0") +
           ":8x8dct=1:keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:"
           "bitrate=" + std::to_string(KBIT) + ":vbv-maxrate=" + std::to_string(KBIT) + ":vbv-bufsize=" +
           std::to_string(KBIT) + ":fullrange=on:colorprim=bt709:transfer=bt709:colormatrix=bt709:repeat-headers=0";
}

std::string x265_parameter() {
    uint32_t n = faeden_nach_kernen();
    return "pools=" + (n > 1 ? std::to_string(n) : std::string("none")) + ":wpp=" + (n > 1 ? "1" : "0") +
           ":frame-threads=1:bframes=0:rc-lookahead=0:scenecut=0:keyint=-1:open-gop=0:repeat-headers=0:info=0:"
           "bitrate=" + std::to_string(KBIT) + ":range=full:colorprim=bt709:transfer=bt709:colormatrix=bt709";
}

// Milliseconds per picture of one pass; the pass's time goes to the report.
double durchgang_ms(benchmark::State& st, std::chrono::steady_clock::time_point beginn) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    st.SetIterationTime(s);
    return s * 1000.0 / FFMPEG_BILDER;
}

// Best pass of ours and best ffmpeg run, in milliseconds per picture.
struct Vergleich {
    double eigen_ms = 1e9, ffmpeg_ms = 1e9;
    void eigen(double ms) { eigen_ms = std::min(eigen_ms, ms); }
    void ffmpeg(const std::string& befehl) {
        double r = ffmpeg_laufen(befehl);
        if (r > 0) ffmpeg_ms = std::min(ffmpeg_ms, r * 1000.0 / FFMPEG_BILDER);
    }
    void zaehlen(benchmark::State& st) const {
        bool da = ffmpeg_ms < 1e9;
        st.counters["ms_je_bild"] = eigen_ms;
        st.counters["ffmpeg_ms_je_bild"] = da ? ffmpeg_ms : 0;
        st.counters["verhaeltnis"] = da ? eigen_ms / ffmpeg_ms : 0;
    }
};

// Median milliseconds from handing a picture to the session until its
// encoded picture came back (the call is synchronous).
struct Latenz {
    std::vector<double> ms;
    bool bild(const KompressionRef& s, host::Testbild& tb, int64_t n) {
        auto beginn = std::chrono::steady_clock::now();
        bool ok = s->bild_codieren(tb.naechstes(), {n, 60}, {}, false, uint64_t(n), nullptr) == 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beginn).count());
        return ok;
    }
    double median() {
        if (ms.empty()) return 0;
        std::nth_element(ms.begin(), ms.begin() + ptrdiff_t(ms.size() / 2), ms.end());
        return ms[ms.size() / 2];
    }
};

// Desktop-like 4:2:0 pictures: a photo-like picture (smooth noise of
// several scales, in colour) panning a few pixels per picture, its left
// third covered by a still block of glyph-like marks.
class Fotobild {
public:
    static constexpr int BILDER = 24;

    Fotobild() {
        constexpr int RAND = 128;
        const int tb = int(BREITE) + RAND, th = int(HOEHE) + RAND;
        std::vector<float> hell(size_t(tb) * th), cb(hell.size()), cr(hell.size());
        std::mt19937 z(5);
        for (int zelle = 256, staerke = 64; zelle >= 2; zelle /= 2, staerke = staerke * 2 / 3 + 1)
            rauschen(hell, tb, th, zelle, float(staerke), z);
        for (int zelle = 128; zelle >= 8; zelle /= 2) rauschen(cb, tb, th, zelle, 18, z), rauschen(cr, tb, th, zelle, 18, z);
        for (int i = 0; i < BILDER; ++i) {
            PixelpufferRef b;
            pixelpuffer_anlegen(BREITE, HOEHE, FORMAT_420F, b);
            const int dx = (i * 5) % RAND, dy = (i * 3) % RAND;
            for (uint32_t y = 0; y < HOEHE; ++y) {
                uint8_t* zeile = b->ebene(0) + y * b->zeilenbytes(0);
                for (uint32_t x = 0; x < BREITE; ++x)
                    zeile[x] = im_text(x, y) ? glyphe(x, y) : wert(128 + hell[size_t(y + dy) * tb + x + dx]);
            }
            for (uint32_t y = 0; y < b->ebenenhoehe(1); ++y) {
                uint8_t* zeile = b->ebene(1) + y * b->zeilenbytes(1);
                for (uint32_t x = 0; x < b->ebenenbreite(1); ++x) {
                    const size_t q = size_t(2 * y + dy) * tb + 2 * x + dx;
                    const bool text = im_text(2 * x, 2 * y);
                    zeile[2 * x] = text ? 128 : wert(128 + cb[q]);
                    zeile[2 * x + 1] = text ? 128 : wert(128 + cr[q]);
                }
            }
            bilder_.push_back(std::move(b));
        }
    }
    PixelpufferRef naechstes() { return bilder_[naechstes_++ % bilder_.size()]; }

private:
    static uint8_t wert(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }
    static bool im_text(uint32_t x, uint32_t y) { return x < BREITE / 3 && y >= 96 && y < HOEHE - 96; }
    // Dark marks on light ground in cells of 9x18 pixels, as a small font.
    static uint8_t glyphe(uint32_t x, uint32_t y) {
        const uint32_t gx = x % 9, gy = y % 18;
        const uint32_t h = (x / 9) * 2654435761u ^ (y / 18) * 40503u;
        return gy > 3 && gy < 14 && gx < 7 && ((h >> (gx + gy)) & 1) ? 24 : 232;
    }
    // Adds one scale of smooth noise: random values on a grid of cells,
    // blended between them.
    static void rauschen(std::vector<float>& ziel, int w, int h, int zelle, float staerke, std::mt19937& z) {
        const int gw = w / zelle + 2, gh = h / zelle + 2;
        std::vector<float> gitter(size_t(gw) * gh);
        std::uniform_real_distribution<float> v(-1, 1);
        for (float& g : gitter) g = v(z);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int ix = x / zelle, iy = y / zelle;
                float ax = float(x % zelle) / zelle, ay = float(y % zelle) / zelle;
                ax = ax * ax * (3 - 2 * ax);
                ay = ay * ay * (3 - 2 * ay);
                const float* o = &gitter[size_t(iy) * gw + ix];
                const float* u = o + gw;
                ziel[size_t(y) * w + x] += staerke * ((o[0] + (o[1] - o[0]) * ax) * (1 - ay) + (u[0] + (u[1] - u[0]) * ax) * ay);
            }
    }

    std::vector<PixelpufferRef> bilder_;
    size_t naechstes_ = 0;
};

// Per-picture latency of a session on one thread: the figure the split
// is measured against.
double ein_faden_latenz(const Format& f, host::Testbild& tb) {
    KompressionRef s = sitzung_fuer(f.kandidat, nullptr, 1);
    if (!s) return 0;
    Latenz l;
    for (int64_t n = 0; n < 5; ++n) s->bild_codieren(tb.naechstes(), {n, 60}, {}, false, 0, nullptr);
    for (int64_t n = 5; n < 65; ++n) l.bild(s, tb, n);
    return l.median();
}

// Median latencies of a split and a one-thread session fed the same
// pictures, taking turns picture by picture so that both see the same load;
// the counters are named after `name`: NAME_ms, NAME_ein_faden_ms and
// NAME_verhaeltnis.
template <typename Quelle>
void wechselnd_latenz(benchmark::State& st, const Format& f, Quelle& quelle, const std::string& name) {
    KompressionRef geteilt = sitzung_fuer(f.kandidat, nullptr), einzeln = sitzung_fuer(f.kandidat, nullptr, 1);
    if (!geteilt || !einzeln) return;
    Latenz l_geteilt, l_einzeln;
    for (int64_t n = 0; n < 65; ++n) {
        const PixelpufferRef b = quelle.naechstes();
        auto codieren = [&](const KompressionRef& s, Latenz& l) {
            auto beginn = std::chrono::steady_clock::now();
            s->bild_codieren(b, {n, 60}, {}, false, uint64_t(n), nullptr);
            if (n >= 5)
                l.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - beginn).count());
        };
        if (n % 2) codieren(geteilt, l_geteilt), codieren(einzeln, l_einzeln);
        else codieren(einzeln, l_einzeln), codieren(geteilt, l_geteilt);
    }
    const double g = l_geteilt.median(), e = l_einzeln.median();
    st.counters[name + "_ms"] = g;
    st.counters[name + "_ein_faden_ms"] = e;
    st.counters[name + "_verhaeltnis"] = e > 0 ? g / e : 0;
}

void kodieren(benchmark::State& st, const Format& f) {
    host::Testbild tb;
    tb.start(BREITE, HOEHE, host::kandidat_eingabeformat(f.kandidat), false);
    KompressionRef s = sitzung_fuer(f.kandidat, nullptr);
    if (!s) {
        st.SkipWithError("keine Sitzung");
        return;
    }
    int64_t n = 0;
    for (int i = 0; i < 5; ++i) s->bild_codieren(tb.naechstes(), {n, 60}, {}, false, 0, nullptr), ++n;
    fs::path roh = rohdatei(f, tb);
    std::string gemeinsam = "-f rawvideo -pix_fmt " + std::string(f.ffmpeg_pixfmt) + " -s 1920x1080 -r 60 -stream_loop " +
                            std::to_string(FFMPEG_BILDER / host::Testbild::BILDER - 1) + " -i '" + roh.string() +
                            "' -frames:v " + std::to_string(FFMPEG_BILDER) + " -c:v " + f.ffmpeg_codec +
                            " -preset ultrafast -tune zerolatency ";
    std::string befehl = std::string(f.ffmpeg_codec) == "libx264"
                             ? gemeinsam + "-profile:v high -x264-params " + x264_parameter() + " -f null -"
                             : gemeinsam + "-profile:v " + f.ffmpeg_profil + " -x265-params " + x265_parameter() +
                                   " -f null -";
    // One iteration is one pass of as many pictures as ffmpeg gets, then
    // one ffmpeg run, so that both see the same load of the machine.
    Vergleich v;
    Latenz geteilt;
    for (auto _ : st) {
        auto beginn = std::chrono::steady_clock::now();
        for (int k = 0; k < FFMPEG_BILDER; ++k, ++n)
            if (!geteilt.bild(s, tb, n)) st.SkipWithError("Encoder lehnt ab");
        v.eigen(durchgang_ms(st, beginn));
        v.ffmpeg(befehl);
    }
    v.zaehlen(st);
    double einzeln = ein_faden_latenz(f, tb);
    st.counters["faeden"] = faeden_nach_kernen();
    st.counters["latenz_ms"] = geteilt.median();
    st.counters["latenz_ein_faden_ms"] = einzeln;
    st.counters["latenz_verhaeltnis"] = einzeln > 0 ? geteilt.median() / einzeln : 0;
    wechselnd_latenz(st, f, tb, "latenz_wechselnd");
    if (host::kandidat_eingabeformat(f.kandidat) == FORMAT_420F) {
        Fotobild foto;
        wechselnd_latenz(st, f, foto, "latenz_foto");
    }
}

void decodieren(benchmark::State& st, const Format& f) {
    host::Testbild tb;
    tb.start(BREITE, HOEHE, host::kandidat_eingabeformat(f.kandidat), false);
    std::vector<Kodierprobe> proben;
    KompressionRef s = sitzung_fuer(f.kandidat, &proben);
    if (!s) {
        st.SkipWithError("keine Sitzung");
        return;
    }
    for (int i = 0; i < 120; ++i) s->bild_codieren(tb.naechstes(), {i, 60}, {}, false, uint64_t(i), nullptr);
    std::vector<Bytes> einheiten;
    fs::path datei = arbeitsordner() / (std::string("strom-") + std::to_string(f.kandidat) + (f.kandidat == 4 ? ".h264" : ".hevc"));
    {
        std::ofstream aus(datei, std::ios::binary);
        for (int runde = 0; runde < FFMPEG_BILDER / 120; ++runde)
            for (const Kodierprobe& p : proben) {
                // Every pass starts with the key picture and its parameter sets.
                const Bytes b = test::annexb(p);
                if (runde == 0) einheiten.push_back(b);
                aus.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
            }
    }
    auto decoder = vt_decoder_neu(f.kandidat == 4 ? 1 : 0, 1);
    std::vector<DecoderBild> bilder;
    size_t i = 0;
    for (; i < 5; ++i) vt_sitzung(*decoder, einheiten[i], i, bilder), bilder.clear();
    const std::string eingabe = "-flags low_delay -thread_type slice -threads 0 -i '" + datei.string() + "' ";
    Vergleich v;
    for (auto _ : st) {
        auto beginn = std::chrono::steady_clock::now();
        for (int k = 0; k < FFMPEG_BILDER; ++k, ++i) {
            if (vt_sitzung(*decoder, einheiten[i % einheiten.size()], i, bilder)) st.SkipWithError("Decodierfehler");
            bilder.clear();
        }
        v.eigen(durchgang_ms(st, beginn));
        v.ffmpeg(eingabe + "-f null -");
    }
    protokoll_abholen();
    v.zaehlen(st);
}

const char* formatname(const Format& f) {
    switch (f.kandidat) {
        case 4: return "H264_420_8";
        case 3: return "HEVC_420_8";
        case 1: return "HEVC_444_8";
        default: return "HEVC_444_10";
    }
}

[[maybe_unused]] const bool angemeldet = [] {
    for (const Format& f : FORMATE) {
        benchmark::RegisterBenchmark((std::string("Kodieren/") + formatname(f)).c_str(), kodieren, f)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        // A pass decodes in well under a second and the ffmpeg command's
        // runs swing by 10-25 % on this machine: more passes give the best
        // of each side a steadier ratio.
        benchmark::RegisterBenchmark((std::string("Decodieren/") + formatname(f)).c_str(), decodieren, f)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(9);
    }
    return true;
}();

}  // namespace
}  // namespace vx
