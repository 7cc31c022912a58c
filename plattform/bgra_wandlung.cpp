#include "plattform/bgra_wandlung.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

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
    PqFarbe pq_farbe;
    // Per sRGB code of one source channel: its linear light (white 1) times
    // that channel's column of the primaries matrix, so each target channel
    // of a pixel is the sum of three table entries.
    std::array<std::array<float, 3>, 256> anteil_r{}, anteil_g{}, anteil_b{};
    // Linear light -> PQ signal, interpolated in steps of its square root
    // (the curve is steep near black; this keeps the error below 0.01 of a
    // 10-bit code everywhere).
    std::array<float, 4097> pq_kurve{};
    float kr = 0, kg = 0, kb = 0, cb_faktor = 0, cr_faktor = 0;  // the Y'CbCr matrix
    // A scaled HDR10 stream: the BGRX scaled to the stream size first.
    SwsContext* pq_ctx = nullptr;
    uint32_t pq_vb = 0, pq_vh = 0, pq_nb = 0, pq_nh = 0;
    std::vector<uint8_t> pq_skaliert;
    ~Zustand() {
        sws_freeContext(ctx);
        sws_freeContext(pq_ctx);
    }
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

constexpr size_t PQ_STUFEN = 4096;

// One colour's HDR10 codes; `farbe` is 24-bit BGR, so the empty mark never matches.
struct PqWert {
    uint32_t farbe = 0xFFFFFFFF;
    uint16_t y = 0, cb = 0, cr = 0;
};
constexpr int PQ_GEMERKT_BITS = 12;
constexpr size_t PQ_GEMERKT = size_t(1) << PQ_GEMERKT_BITS;

float pq_kurve(const BgraWandlung::Zustand& z, float lin) {
    const float x = std::sqrt(std::clamp(lin, 0.0f, 1.0f)) * float(PQ_STUFEN);
    const size_t i = std::min(size_t(x), PQ_STUFEN - 1);
    return z.pq_kurve[i] + (x - float(i)) * (z.pq_kurve[i + 1] - z.pq_kurve[i]);
}

uint16_t wort10(float v) { return uint16_t(int(std::clamp(v, 0.0f, 1.0f) * 1023.0f + 0.5f) << 6); }

// Linear BT.709 light into the target primaries (rows: R, G, B).
using Matrix3 = std::array<std::array<double, 3>, 3>;
constexpr Matrix3 BT709_NACH_BT2020 = {{{0.627403914928, 0.329283038378, 0.043313046694},
                                        {0.069097289358, 0.919540395076, 0.011362315566},
                                        {0.016391438875, 0.088013307877, 0.895595253248}}};
constexpr Matrix3 BT709_NACH_P3 = {{{0.822461969, 0.177538031, 0.0},
                                    {0.033194199, 0.966805801, 0.0},
                                    {0.017082631, 0.072397441, 0.910519928}}};

// BGRX rows into full-range 10-bit PQ Y'CbCr 4:4:4 ('xf44': a luma plane
// and an interleaved chroma plane of 16-bit words, value in the high bits).
void pq_wandeln(const BgraWandlung::Zustand& z, const uint8_t* bgra, size_t zeilenbytes, Pixelpuffer& ziel) {
    auto pixel = [&](const uint8_t* p, PqWert& aus) {
        const auto &b = z.anteil_b[p[0]], &g = z.anteil_g[p[1]], &r = z.anteil_r[p[2]];
        const float r2 = pq_kurve(z, r[0] + g[0] + b[0]);
        const float g2 = pq_kurve(z, r[1] + g[1] + b[1]);
        const float b2 = pq_kurve(z, r[2] + g[2] + b[2]);
        const float yy = z.kr * r2 + z.kg * g2 + z.kb * b2;
        aus.y = wort10(yy);
        aus.cb = wort10(0.5f + (b2 - yy) * z.cb_faktor);
        aus.cr = wort10(0.5f + (r2 - yy) * z.cr_faktor);
    };
    // A desktop has few colours: each band remembers the last ones it
    // computed (direct-mapped by colour), so most pixels are a look-up.
    auto band = [&](uint32_t von, uint32_t bis) {
        std::vector<PqWert> gemerkt(PQ_GEMERKT);
        for (uint32_t y = von; y < bis; ++y) {
            const uint8_t* q = bgra + y * zeilenbytes;
            auto* luma = reinterpret_cast<uint16_t*>(ziel.ebene(0) + y * ziel.zeilenbytes(0));
            auto* chroma = reinterpret_cast<uint16_t*>(ziel.ebene(1) + y * ziel.zeilenbytes(1));
            for (uint32_t x = 0; x < ziel.breite(); ++x) {
                const uint32_t farbe = uint32_t(q[4 * x]) | uint32_t(q[4 * x + 1]) << 8 | uint32_t(q[4 * x + 2]) << 16;
                PqWert& w = gemerkt[(farbe * 2654435761u) >> (32 - PQ_GEMERKT_BITS)];
                if (w.farbe != farbe) {
                    pixel(q + 4 * x, w);
                    w.farbe = farbe;
                }
                luma[x] = w.y;
                chroma[2 * x] = w.cb;
                chroma[2 * x + 1] = w.cr;
            }
        }
    };
    plattform::in_baendern(ziel.hoehe(), 16, band);
}

// The PQ pass works at the target size: a scaled stream gets its BGRX
// scaled first (in the desktop's sRGB codes, as the SDR path scales) into
// scratch rows of the state. False when libswscale refuses.
bool pq_skalieren(BgraWandlung::Zustand& z, const uint8_t*& bgra, size_t& zeilenbytes, uint32_t breite,
                  uint32_t hoehe, uint32_t nb, uint32_t nh) {
    if (!z.pq_ctx || z.pq_vb != breite || z.pq_vh != hoehe || z.pq_nb != nb || z.pq_nh != nh) {
        sws_freeContext(z.pq_ctx);
        z.pq_ctx = kontext_bauen(breite, hoehe, AV_PIX_FMT_BGR0, nb, nh);
        if (!z.pq_ctx) return false;
        z.pq_vb = breite;
        z.pq_vh = hoehe;
        z.pq_nb = nb;
        z.pq_nh = nh;
        z.pq_skaliert.assign(size_t(nb) * nh * 4, 0);
    }
    const uint8_t* q[4] = {bgra, nullptr, nullptr, nullptr};
    int qz[4] = {int(zeilenbytes), 0, 0, 0};
    uint8_t* d[4] = {z.pq_skaliert.data(), nullptr, nullptr, nullptr};
    int dz[4] = {int(nb * 4), 0, 0, 0};
    if (sws_scale(z.pq_ctx, q, qz, 0, int(hoehe), d, dz) <= 0) return false;
    bgra = z.pq_skaliert.data();
    zeilenbytes = size_t(nb) * 4;
    return true;
}

Farbanhang pq_anhang(PqFarbe f) {
    return Farbanhang{f.primaer == PqPrimaer::P3 ? farbe::P3_D65 : farbe::ITU_R_2020, farbe::SMPTE_ST_2084_PQ,
                      f.matrix == PqMatrix::Bt709 ? farbe::ITU_R_709_2 : farbe::ITU_R_2020};
}

}  // namespace

void BgraWandlung::pq_setzen(bool an, uint32_t sdr_weiss, PqFarbe farbe) {
    Zustand& z = *z_;
    z.pq = an;
    z.pq_farbe = farbe;
    if (!an) return;
    const Matrix3& m = farbe.primaer == PqPrimaer::P3 ? BT709_NACH_P3 : BT709_NACH_BT2020;
    for (size_t i = 0; i < z.anteil_r.size(); ++i) {
        const double c = double(i) / 255.0;
        const double lin = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        for (size_t k = 0; k < 3; ++k) {
            z.anteil_r[i][k] = float(m[k][0] * lin);
            z.anteil_g[i][k] = float(m[k][1] * lin);
            z.anteil_b[i][k] = float(m[k][2] * lin);
        }
    }
    for (size_t i = 0; i <= PQ_STUFEN; ++i) {
        const double wurzel = double(i) / double(PQ_STUFEN);
        z.pq_kurve[i] = float(pq_signal(wurzel * wurzel * sdr_weiss));
    }
    const double kr = farbe.matrix == PqMatrix::Bt709 ? 0.2126 : 0.2627;
    const double kb = farbe.matrix == PqMatrix::Bt709 ? 0.0722 : 0.0593;
    z.kr = float(kr);
    z.kb = float(kb);
    z.kg = float(1 - kr - kb);
    z.cb_faktor = float(1 / (2 * (1 - kb)));
    z.cr_faktor = float(1 / (2 * (1 - kr)));
}

void BgraWandlung::skalierer_erzwingen(bool an) { z_->nur_skalierer = an; }

BgraWandlung::BgraWandlung() : z_(std::make_unique<Zustand>()) {}
BgraWandlung::~BgraWandlung() = default;

int32_t BgraWandlung::wandeln(const uint8_t* bgra, size_t zeilenbytes, uint32_t breite, uint32_t hoehe,
                              Pixelpuffer& ziel) {
    if (bgra == nullptr || breite == 0 || hoehe == 0) return codec::PARAMETER_FEHLER;
    // Every way below writes Cb, Cr pairs.
    if (ziel.lage() != Ebenenlage::Verschraenkt) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
    if (z_->pq) {
        if (ziel.format() != FORMAT_XF44) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
        if ((ziel.breite() != breite || ziel.hoehe() != hoehe) &&
            !pq_skalieren(*z_, bgra, zeilenbytes, breite, hoehe, ziel.breite(), ziel.hoehe()))
            return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
        pq_wandeln(*z_, bgra, zeilenbytes, ziel);
        ziel.farbe() = pq_anhang(z_->pq_farbe);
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
