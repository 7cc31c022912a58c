#include "plattform/bgra_wandlung.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "plattform/codecstatus.h"
#include "plattform/pixeltransfer.h"

namespace vx {

struct BgraWandlung::Zustand {
    SwsContext* ctx = nullptr;
    AVPixelFormat nach = AV_PIX_FMT_NONE;
    uint32_t vb = 0, vh = 0, nb = 0, nh = 0;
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

}  // namespace

BgraWandlung::BgraWandlung() : z_(std::make_unique<Zustand>()) {}
BgraWandlung::~BgraWandlung() = default;

int32_t BgraWandlung::wandeln(const uint8_t* bgra, size_t zeilenbytes, uint32_t breite, uint32_t hoehe,
                              Pixelpuffer& ziel) {
    if (bgra == nullptr || breite == 0 || hoehe == 0) return codec::PARAMETER_FEHLER;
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
