/*
 * Converts one pixel buffer into another through libswscale. The format and plane layout of both
 * buffers are first mapped to libav formats, and an unmapped one ends the call before any state
 * changes. The swscale context lives in the state object and is rebuilt only when a format or size
 * differs from the last call. Matrix and ranges are not part of that comparison, so they are set
 * again on each call. The state changes without a lock, so two threads must not use one object at
 * the same time.
 */
#include "plattform/pixeltransfer.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "plattform/codecstatus.h"
#include "plattform/formatbeschreibung.h"

namespace vx {

namespace {

int sws_matrix(const Farbanhang& farbe) {
    // A buffer without a matrix attachment is treated as BT.709, like a code the switch does not
    // list.
    if (!farbe.matrix) return SWS_CS_ITU709;
    switch (matrix_code(*farbe.matrix)) {
        case 5: case 6: return SWS_CS_ITU601;
        case 9: return SWS_CS_BT2020;
        default: return SWS_CS_ITU709;
    }
}

// Full range for RGB and the 'f' formats.
int voller_bereich(uint32_t format) {
    const Formatangaben* f = formatangaben(format);
    // A format missing from the table counts as limited range.
    return f && !f->begrenzt ? 1 : 0;
}

AVPixelFormat av_format(const Pixelpuffer& p) { return AVPixelFormat(av_pixelformat(p.format(), p.lage())); }

}  // namespace

int av_pixelformat(uint32_t format, Ebenenlage lage) {
    if (lage == Ebenenlage::Getrennt) {
        switch (format) {
            // Full and limited range variants share one libav format, so the range has to reach
            // swscale separately, through voller_bereich.
            case FORMAT_420F: case FORMAT_420V: return AV_PIX_FMT_YUV420P;
            case FORMAT_444F: case FORMAT_444V: return AV_PIX_FMT_YUV444P;
            case FORMAT_XF20: case FORMAT_X420: return AV_PIX_FMT_YUV420P10LE;
            case FORMAT_XF44: case FORMAT_X444: return AV_PIX_FMT_YUV444P10LE;
            default: return AV_PIX_FMT_NONE;
        }
    }
    switch (format) {
        case FORMAT_420F: case FORMAT_420V: return AV_PIX_FMT_NV12;
        case FORMAT_444F: case FORMAT_444V: return AV_PIX_FMT_NV24;
        case FORMAT_XF20: case FORMAT_X420: return AV_PIX_FMT_P010LE;
        case FORMAT_XF44: case FORMAT_X444: return AV_PIX_FMT_P410LE;
        // BGR0 rather than BGRA: the fourth byte is padding to swscale, not alpha.
        case FORMAT_BGRA: return AV_PIX_FMT_BGR0;
        default: return AV_PIX_FMT_NONE;
    }
}

struct Pixeltransfer::Zustand {
    SwsContext* ctx = nullptr;
    AVPixelFormat von = AV_PIX_FMT_NONE, nach = AV_PIX_FMT_NONE;
    uint32_t vb = 0, vh = 0, nb = 0, nh = 0;
    ~Zustand() { sws_freeContext(ctx); }
};

Pixeltransfer::Pixeltransfer() : z_(std::make_unique<Zustand>()) {}
// Defined here because unique_ptr needs the complete Zustand to delete it.
Pixeltransfer::~Pixeltransfer() = default;

int32_t Pixeltransfer::uebertragen(const Pixelpuffer& quelle, Pixelpuffer& ziel) {
    AVPixelFormat von = av_format(quelle), nach = av_format(ziel);
    if (von == AV_PIX_FMT_NONE || nach == AV_PIX_FMT_NONE) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
    Zustand& z = *z_;
    if (!z.ctx || z.von != von || z.nach != nach || z.vb != quelle.breite() || z.vh != quelle.hoehe() ||
        z.nb != ziel.breite() || z.nh != ziel.hoehe()) {
        // The freed pointer is overwritten at once, with null if creation fails. A null context
        // forces a new attempt on the next call, whatever formats and sizes are still stored.
        sws_freeContext(z.ctx);
        z.ctx = sws_getContext(int(quelle.breite()), int(quelle.hoehe()), von, int(ziel.breite()),
                               int(ziel.hoehe()), nach, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                               nullptr, nullptr);
        if (!z.ctx) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
        z.von = von;
        z.nach = nach;
        z.vb = quelle.breite();
        z.vh = quelle.hoehe();
        z.nb = ziel.breite();
        z.nh = ziel.hoehe();
    }
    const Farbanhang& farbe = quelle.farbe();
    // One coefficient set serves both sides: the target takes over the source's colour attachments
    // below, so its matrix must match them.
    const int* koeff = sws_getCoefficients(sws_matrix(farbe));
    // Brightness 0, and contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed point: the
    // picture is not adjusted.
    sws_setColorspaceDetails(z.ctx, koeff, voller_bereich(quelle.format()), koeff,
                             voller_bereich(ziel.format()), 0, 1 << 16, 1 << 16);
    const uint8_t* q[4] = {quelle.ebene(0), quelle.ebene(1), quelle.ebene(2), nullptr};
    int qz[4] = {int(quelle.zeilenbytes(0)), int(quelle.zeilenbytes(1)), int(quelle.zeilenbytes(2)), 0};
    uint8_t* d[4] = {ziel.ebene(0), ziel.ebene(1), ziel.ebene(2), nullptr};
    int dz[4] = {int(ziel.zeilenbytes(0)), int(ziel.zeilenbytes(1)), int(ziel.zeilenbytes(2)), 0};
    int zeilen = sws_scale(z.ctx, q, qz, 0, int(quelle.hoehe()), d, dz);
    if (zeilen <= 0) return codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
    // Copied only after a successful conversion; a failed call leaves the target's attachments as
    // they were.
    ziel.farbe() = farbe;
    return codec::OK;
}

}  // namespace vx
