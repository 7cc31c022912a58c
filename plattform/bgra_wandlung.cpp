#include "plattform/bgra_wandlung.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "plattform/bgra_direkt.h"
#include "plattform/codecstatus.h"
#include "plattform/parallel.h"
#include "plattform/pixeltransfer.h"

namespace vx {

struct BgraWandlung::Zustand {
    SwsContext* ctx = nullptr;
    AVPixelFormat nach = AV_PIX_FMT_NONE;
    uint32_t vb = 0, vh = 0, nb = 0, nh = 0;
    bool pq = false;
    bool nur_skalierer = false;
    std::array<float, 256> linear{};      // sRGB code -> linear light (white 1)
    std::array<float, 4096> pq_kurve{};   // linear light (white 1) in 1/4095 steps -> PQ signal
    ~Zustand() { sws_freeContext(ctx); }
};

namespace {

// Slices on a few threads: the pass is the largest processor cost of the
// picture path after the encoder.
int faeden() {
    unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n / 2, 1u, 4u));
}

SwsContext* kontext_bauen(uint32_t vb, uint32_t vh, AVPixelFormat nach, uint32_t nb, uint32_t nh) {
    SwsContext* c = sws_alloc_context();
    if (!c) return nullptr;
    av_opt_set_int(c, "srcw", vb, 0);
    av_opt_set_int(c, "srch", vh, 0);
    av_opt_set_int(c, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(c, "dstw", nb, 0);
    av_opt_set_int(c, "dsth", nh, 0);
    av_opt_set_int(c, "dst_format", nach, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "threads", faeden(), 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

double pq_signal(double nit) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::clamp(nit / 10000.0, 0.0, 1.0);
    const double a = std::pow(y, m1);
    return std::pow((c1 + c2 * a) / (1 + c3 * a), m2);
}

uint16_t wort10(double v) { return uint16_t(std::clamp(std::lround(v * 1023.0), 0L, 1023L) << 6); }

// BGRX rows into full-range 10-bit BT.2020 PQ Y'CbCr 4:4:4 ('xf44': a luma
// plane and an interleaved chroma plane of 16-bit words, value in the high
// bits).
void pq_wandeln(const BgraWandlung::Zustand& z, const uint8_t* bgra, size_t zeilenbytes, Pixelpuffer& ziel) {
    // BT.709 to BT.2020 primaries on linear light.
    static constexpr double M[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
    auto kurve = [&z](double lin) {
        const double i = std::clamp(lin, 0.0, 1.0) * 4095.0;
        return double(z.pq_kurve[size_t(std::lround(i))]);
    };
    auto zeile = [&](uint32_t y) {
        const uint8_t* q = bgra + y * zeilenbytes;
        auto* luma = reinterpret_cast<uint16_t*>(ziel.ebene(0) + y * ziel.zeilenbytes(0));
        auto* chroma = reinterpret_cast<uint16_t*>(ziel.ebene(1) + y * ziel.zeilenbytes(1));
        for (uint32_t x = 0; x < ziel.breite(); ++x) {
            const double b = z.linear[q[4 * x]], g = z.linear[q[4 * x + 1]], r = z.linear[q[4 * x + 2]];
            const double r2 = kurve(M[0][0] * r + M[0][1] * g + M[0][2] * b);
            const double g2 = kurve(M[1][0] * r + M[1][1] * g + M[1][2] * b);
            const double b2 = kurve(M[2][0] * r + M[2][1] * g + M[2][2] * b);
            const double yy = 0.2627 * r2 + 0.6780 * g2 + 0.0593 * b2;
            luma[x] = wort10(yy);
            chroma[2 * x] = wort10(0.5 + (b2 - yy) / 1.8814);
            chroma[2 * x + 1] = wort10(0.5 + (r2 - yy) / 1.4746);
        }
    };
    plattform::parallel_faeden_benennen();
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ziel.hoehe(), 16), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t y = r.begin(); y < r.end(); ++y) zeile(y);
    });
}

}  // namespace

void BgraWandlung::pq_setzen(bool an, uint32_t sdr_weiss) {
    Zustand& z = *z_;
    z.pq = an;
    if (!an) return;
    for (size_t i = 0; i < z.linear.size(); ++i) {
        const double c = double(i) / 255.0;
        z.linear[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    for (size_t i = 0; i < z.pq_kurve.size(); ++i)
        z.pq_kurve[i] = float(pq_signal(double(i) / 4095.0 * sdr_weiss));
}

void BgraWandlung::skalierer_erzwingen(bool an) { z_->nur_skalierer = an; }

BgraWandlung::BgraWandlung() : z_(std::make_unique<Zustand>()) {}
BgraWandlung::~BgraWandlung() = default;

int32_t BgraWandlung::wandeln(const uint8_t* bgra, size_t zeilenbytes, uint32_t breite, uint32_t hoehe,
                              Pixelpuffer& ziel) {
    if (bgra == nullptr || breite == 0 || hoehe == 0) return codec::PARAMETER_FEHLER;
    if (z_->pq) {
        if (ziel.format() != FORMAT_XF44 || ziel.breite() != breite || ziel.hoehe() != hoehe)
            return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
        pq_wandeln(*z_, bgra, zeilenbytes, ziel);
        ziel.farbe() = Farbanhang{farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ, farbe::ITU_R_2020};
        return codec::OK;
    }
    if (!z_->nur_skalierer && ziel.breite() == breite && ziel.hoehe() == hoehe &&
        direkt_wandeln(bgra, zeilenbytes, ziel)) {
        ziel.farbe() = Farbanhang{farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2};
        return codec::OK;
    }
    auto nach = AVPixelFormat(av_pixelformat(ziel.format()));
    if (nach == AV_PIX_FMT_NONE) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
    Zustand& z = *z_;
    if (!z.ctx || z.nach != nach || z.vb != breite || z.vh != hoehe || z.nb != ziel.breite() || z.nh != ziel.hoehe()) {
        sws_freeContext(z.ctx);
        z.ctx = kontext_bauen(breite, hoehe, nach, ziel.breite(), ziel.hoehe());
        if (!z.ctx) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
        z.nach = nach;
        z.vb = breite;
        z.vh = hoehe;
        z.nb = ziel.breite();
        z.nh = ziel.hoehe();
        const Formatangaben* f = formatangaben(ziel.format());
        const int* koeff = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(z.ctx, koeff, 1, koeff, f && f->begrenzt ? 0 : 1, 0, 1 << 16, 1 << 16);
    }
    const uint8_t* q[4] = {bgra, nullptr, nullptr, nullptr};
    int qz[4] = {int(zeilenbytes), 0, 0, 0};
    uint8_t* d[4] = {ziel.ebene(0), ziel.ebene(1), nullptr, nullptr};
    int dz[4] = {int(ziel.zeilenbytes(0)), int(ziel.zeilenbytes(1)), 0, 0};
    if (sws_scale(z.ctx, q, qz, 0, int(hoehe), d, dz) <= 0) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
    ziel.farbe() = Farbanhang{farbe::ITU_R_709_2, farbe::ITU_R_709_2, farbe::ITU_R_709_2};
    return codec::OK;
}

}  // namespace vx
