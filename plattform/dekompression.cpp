#include "plattform/dekompression.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "plattform/codecstatus.h"
#include "plattform/kompression.h"
#include "plattform/pixeltransfer.h"

namespace vx {

namespace {

// Decoded pictures a session may have out at once (display slot, pacing
// queue and the decoder's newest picture), plus the pictures the decoder
// itself keeps as references (at most 16) and the one it decodes into;
// bounds the memory a stream takes. Buffers are made only when needed.
constexpr size_t AUSGABE_VORRAT = 8;
constexpr size_t DECODER_REFERENZEN = 17;

// What libavcodec may write beyond the picture: its coded size, rounded up
// to blocks (at most 64 rows and columns, 2 more rows for H.264), and up to
// 16 + 63 bytes past the end of a plane. Every plane of a pool buffer
// carries the rows; the columns fit in rows rounded up to 64 bytes, and
// each lending checks both against the buffer.
constexpr uint32_t RAND_ZEILEN = 72;
constexpr size_t RAND_BYTES = 16 + 64 - 1;

// avcC / hvcC records, so that libavcodec reads length-prefixed samples as
// they come, without rewriting them into start codes. None when a count
// does not fit its field (avcC: 31 SPS, 255 PPS; hvcC: 65,535 a kind):
// a record must not drop or wrap what the description holds.
std::optional<Bytes> avcc_bauen(const Formatbeschreibung& f) {
    if (f.sps.size() > 31 || f.pps.size() > 255) return std::nullopt;
    Bytes b;
    ByteSchreiber s(b);
    const Bytes& sps = f.sps.front();
    s.u8(1);
    s.u8(sps.size() > 1 ? sps[1] : 0);
    s.u8(sps.size() > 2 ? sps[2] : 0);
    s.u8(sps.size() > 3 ? sps[3] : 0);
    s.u8(uint8_t(0xFC | (f.nal_laenge - 1)));
    s.u8(uint8_t(0xE0 | f.sps.size()));
    for (const Bytes& satz : f.sps) {
        s.u16be(uint16_t(satz.size()));
        s.bytes(satz);
    }
    s.u8(uint8_t(f.pps.size()));
    for (const Bytes& satz : f.pps) {
        s.u16be(uint16_t(satz.size()));
        s.bytes(satz);
    }
    return b;
}

std::optional<Bytes> hvcc_bauen(const Formatbeschreibung& f) {
    for (const auto* saetze : {&f.vps, &f.sps, &f.pps})
        if (saetze->size() > UINT16_MAX) return std::nullopt;
    Bytes b(21, 0);
    b[0] = 1;
    ByteSchreiber s(b);
    s.u8(uint8_t(0xFC | (f.nal_laenge - 1)));
    s.u8(3);
    auto feld = [&](uint8_t typ, const std::vector<Bytes>& saetze) {
        s.u8(typ);
        s.u16be(uint16_t(saetze.size()));
        for (const Bytes& satz : saetze) {
            s.u16be(uint16_t(satz.size()));
            s.bytes(satz);
        }
    };
    feld(32, f.vps);
    feld(33, f.sps);
    feld(34, f.pps);
    return b;
}

bool saetze_passen(const Formatbeschreibung& f) {
    auto kurz = [](const std::vector<Bytes>& v) {
        for (const Bytes& b : v)
            if (b.size() > 65535) return false;
        return true;
    };
    return kurz(f.vps) && kurz(f.sps) && kurz(f.pps);
}

// The planar layout libavcodec writes for each of the decoder's formats:
// luma, Cb, Cr in planes of their own, 10-bit values in the low bits.
AVPixelFormat av_zielformat(uint32_t format) {
    return AVPixelFormat(av_pixelformat(format, Ebenenlage::Getrennt));
}

// A decoded layout that is the target's as it stands: the yuvj formats
// differ from their twins only in the range they state.
bool wie_ziel(int f, uint32_t format) {
    if (f == AV_PIX_FMT_YUVJ420P) f = AV_PIX_FMT_YUV420P;
    if (f == AV_PIX_FMT_YUVJ444P) f = AV_PIX_FMT_YUV444P;
    return f != AV_PIX_FMT_NONE && f == av_zielformat(format);
}

bool ist_voll_j(int f) {
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P ||
           f == AV_PIX_FMT_YUVJ411P;
}

// The converter squeezes a full-range source (the yuvj formats) into video
// range by default; the output is labelled with the stream's own range, so
// the values must pass unchanged.
void bereich_behalten(SwsContext* sws, bool voll) {
    if (!sws) return;
    const int* tabelle = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws, tabelle, voll, tabelle, voll, 0, 1 << 16, 1 << 16);
}

// What the session hangs on its codec context (its opaque pointer).
struct Begleiter {
    using Ausfuehren = int (*)(AVCodecContext*, int (*)(AVCodecContext*, void*), void*, int*, int, int);
    Ausfuehren ausfuehren = nullptr;  // libavcodec's own slice-thread runner
    // A slice of the sample being decoded failed.
    std::atomic<bool> scheibenfehler{false};
    // The pool the decoder's pictures are lent from.
    Pixelpuffervorrat* vorrat = nullptr;
};

// libavcodec's H.264 decoder drops the results of slices it decodes on
// several threads, so a damaged slice would pass as a good picture. The
// runner is wrapped (the context lets its user replace it) to keep them.
int scheiben_ausfuehren(AVCodecContext* ctx, int (*f)(AVCodecContext*, void*), void* arg, int* ergebnisse, int anzahl,
                        int groesse) {
    auto* b = static_cast<Begleiter*>(ctx->opaque);
    // A picture has a few slices: their results fit on the stack.
    std::array<int, 64> auf_dem_stapel;
    std::vector<int> eigene;
    if (!ergebnisse && anzahl > 0) {
        if (size_t(anzahl) <= auf_dem_stapel.size()) {
            auf_dem_stapel.fill(0);
            ergebnisse = auf_dem_stapel.data();
        } else {
            eigene.assign(size_t(anzahl), 0);
            ergebnisse = eigene.data();
        }
    }
    int r = b->ausfuehren(ctx, f, arg, ergebnisse, anzahl, groesse);
    for (int i = 0; i < anzahl; ++i)
        if (ergebnisse[i] < 0) b->scheibenfehler.store(true, std::memory_order_relaxed);
    return r;
}

// A pool buffer lent to libavcodec: it keeps the buffer as long as it keeps
// the picture (as output or as a reference for later pictures).
struct Leihpuffer {
    PixelpufferRef puffer;
};

void leihpuffer_freigeben(void* opaque, uint8_t*) { delete static_cast<Leihpuffer*>(opaque); }

// Hands libavcodec a pool buffer for a picture of the pool's layout: the
// decoded picture is the buffer. Every size libavcodec will write (its
// coded size rounded to blocks, the stride alignment it wants, the bytes
// past a plane's end) is checked against each plane's room first; false
// leaves the frame untouched for libavcodec's own buffers.
bool pool_belegen(AVCodecContext* ctx, AVFrame* f, Pixelpuffervorrat& vorrat) {
    if (vorrat.lage() != Ebenenlage::Getrennt || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1)) return false;
    if (!wie_ziel(f->format, vorrat.format()) || f->width <= 0 || f->height <= 0) return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!d) return false;
    int w = f->width, h = f->height;
    int ausrichtung[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(ctx, &w, &h, ausrichtung);
    PixelpufferRef p;
    if (vorrat.puffer_holen(p) != PufferStatus::Ok) return false;
    const size_t bytes = formatangaben(vorrat.format())->bytes_je_wert;
    for (int i = 0; i < 3; ++i) {
        const unsigned sx = i ? d->log2_chroma_w : 0, sy = i ? d->log2_chroma_h : 0;
        const size_t zeile = ((size_t(w) + (1u << sx) - 1) >> sx) * bytes;
        const size_t zeilen = (size_t(h) + (1u << sy) - 1) >> sy;
        const size_t schritt = p->zeilenbytes(i);
        if (ausrichtung[i] <= 0 || 64 % ausrichtung[i] != 0 || schritt < zeile || schritt % 64 != 0 ||
            schritt * zeilen + RAND_BYTES > p->ebenenplatz(i))
            return false;
    }
    auto* leih = new Leihpuffer{p};
    f->buf[0] = av_buffer_create(p->ebene(0), p->speichergroesse(), leihpuffer_freigeben, leih, 0);
    if (!f->buf[0]) {
        delete leih;
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        f->data[i] = p->ebene(size_t(i));
        f->linesize[i] = int(p->zeilenbytes(size_t(i)));
    }
    f->extended_data = f->data;
    f->opaque = leih;
    return true;
}

int puffer_fuer_decoder(AVCodecContext* ctx, AVFrame* f, int flags) {
    auto* b = static_cast<Begleiter*>(ctx->opaque);
    if (b && b->vorrat && pool_belegen(ctx, f, *b->vorrat)) return 0;
    return avcodec_default_get_buffer2(ctx, f, flags);
}

// The pool buffer a decoded picture is, or none (libavcodec's own buffers,
// or a crop that moved the first row or column).
const Leihpuffer* geliehen(const AVFrame& f) {
    auto* leih = static_cast<const Leihpuffer*>(f.opaque);
    if (!leih) return nullptr;
    for (size_t i = 0; i < 3; ++i)
        if (f.data[i] != leih->puffer->ebene(i) || size_t(f.linesize[i]) != leih->puffer->zeilenbytes(i))
            return nullptr;
    return leih;
}

// A picture of the target's layout in libavcodec's own memory: its rows
// into a pool buffer.
void rahmenzeilen_kopieren(const AVFrame& f, Pixelpuffer& b) {
    const size_t bytes = formatangaben(b.format())->bytes_je_wert;
    for (size_t i = 0; i < 3; ++i) {
        const size_t zeile = b.ebenenbreite(i) * bytes;
        for (uint32_t y = 0; y < b.ebenenhoehe(i); ++y)
            std::memcpy(b.ebene(i) + y * b.zeilenbytes(i), f.data[i] + ptrdiff_t(y) * f.linesize[i], zeile);
    }
}

}  // namespace

bool hardware_decodierbar(uint32_t codec_typ) {
    return (codec_typ == CODEC_AVC1 || codec_typ == CODEC_HVC1) && !codec::hardware_abgeschaltet();
}

struct Dekompressionssitzung::Zustand {
    AVCodecContext* ctx = nullptr;
    AVFrame* bild = nullptr;
    AVPacket* paket = nullptr;
    SwsContext* sws = nullptr;
    int sws_von = AV_PIX_FMT_NONE;
    std::shared_ptr<Pixelpuffervorrat> vorrat;
    Begleiter begleiter;
    bool ungueltig = false;
    ~Zustand() {
        sws_freeContext(sws);
        av_packet_free(&paket);
        av_frame_free(&bild);
        avcodec_free_context(&ctx);
    }
};

int32_t Dekompressionssitzung::anlegen(FormatRef format, Hardwarewunsch hardware, uint32_t ausgabeformat,
                                       Dekodierrueckruf rueckruf,
                                       std::shared_ptr<Dekompressionssitzung>& aus) {
    if (!format || format->sps.empty() || format->pps.empty()) return codec::PARAMETER_FEHLER;
    if (hardware == Hardwarewunsch::Verlangt && codec::hardware_abgeschaltet())
        return codec::DECODER_NICHT_GEFUNDEN;
    if (ausgabeformat == 0) {
        bool tief = format->bittiefe_luma > 8;
        bool voll444 = format->chroma_format_idc == 3;
        bool voll = format->voller_bereich.value_or(false);
        ausgabeformat = voll444 ? (tief ? (voll ? FORMAT_XF44 : FORMAT_X444) : (voll ? FORMAT_444F : FORMAT_444V))
                                : (tief ? (voll ? FORMAT_XF20 : FORMAT_X420) : (voll ? FORMAT_420F : FORMAT_420V));
    }
    if (av_zielformat(ausgabeformat) == AV_PIX_FMT_NONE) return codec::PARAMETER_FEHLER;
    if (format->bittiefe_luma > 16 || !saetze_passen(*format) || format->nal_laenge != 4)
        return codec::DECODER_FORMAT_NICHT_UNTERSTUETZT;

    std::shared_ptr<Dekompressionssitzung> s(new Dekompressionssitzung());
    s->format_ = format;
    s->ausgabeformat_ = ausgabeformat;
    s->hardware_ = hardware;
    s->rueckruf_ = std::move(rueckruf);
    s->z_ = std::make_unique<Zustand>();
    Zustand& z = *s->z_;
    // libavcodec's own messages would reach standard error of every mode.
    static std::once_flag still;
    std::call_once(still, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* dec = avcodec_find_decoder(format->codec == Videocodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!dec) return codec::DECODER_NICHT_GEFUNDEN;
    z.ctx = avcodec_alloc_context3(dec);
    z.bild = av_frame_alloc();
    z.paket = av_packet_alloc();
    if (!z.ctx || !z.bild || !z.paket) return codec::SPEICHER_FEHLER;
    const std::optional<Bytes> extra = format->codec == Videocodec::H264 ? avcc_bauen(*format) : hvcc_bauen(*format);
    if (!extra) return FORMAT_ZU_VIELE_SAETZE;
    z.ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!z.ctx->extradata) return codec::SPEICHER_FEHLER;
    std::memcpy(z.ctx->extradata, extra->data(), extra->size());
    z.ctx->extradata_size = int(extra->size());
    // Zero delay: slice threads only, low delay, no frame threads.
    z.ctx->thread_type = FF_THREAD_SLICE;
    z.ctx->thread_count = 0;
    z.ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    z.ctx->max_pixels = int64_t(PUFFER_HOECHSTE_SEITE) * PUFFER_HOECHSTE_SEITE;
    // Damaged data is an error, as the other platform's decoder reports it,
    // not a picture quietly patched up.
    z.ctx->err_recognition |= AV_EF_EXPLODE;
    // Pictures are decoded straight into the pool's buffers, which have
    // libavcodec's planar layout; the pool outlives the codec context
    // (freed first).
    z.vorrat = Pixelpuffervorrat::anlegen(format->breite, format->hoehe, ausgabeformat,
                                          AUSGABE_VORRAT + DECODER_REFERENZEN, {RAND_ZEILEN, 0}, Ebenenlage::Getrennt);
    if (!z.vorrat) return codec::SPEICHER_FEHLER;
    z.begleiter.vorrat = z.vorrat.get();
    z.ctx->get_buffer2 = puffer_fuer_decoder;
    z.ctx->opaque = &z.begleiter;
    if (avcodec_open2(z.ctx, dec, nullptr) < 0) return codec::DECODER_FORMAT_NICHT_UNTERSTUETZT;
    if (z.ctx->execute) {
        z.begleiter.ausfuehren = z.ctx->execute;
        z.ctx->execute = scheiben_ausfuehren;
    }
    aus = std::move(s);
    return codec::OK;
}

Dekompressionssitzung::~Dekompressionssitzung() = default;

int32_t Dekompressionssitzung::echtzeit_setzen(bool) { return z_->ungueltig ? codec::SITZUNG_UNGUELTIG : codec::OK; }

std::optional<bool> Dekompressionssitzung::hardware_in_gebrauch() const {
    if (z_->ungueltig) return std::nullopt;
    return hardware_ != Hardwarewunsch::Abgeschaltet && !codec::hardware_abgeschaltet();
}

void Dekompressionssitzung::ungueltig_machen() {
    z_ = std::make_unique<Zustand>();
    z_->ungueltig = true;
}

int32_t Dekompressionssitzung::bild_decodieren(ByteSpan probe, uint64_t bild_refcon, uint32_t* infoflags) {
    if (infoflags) *infoflags = 0;
    Zustand& z = *z_;
    if (z.ungueltig || !z.ctx) return codec::SITZUNG_UNGUELTIG;
    if (probe.empty() || probe.size() > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return codec::PARAMETER_FEHLER;
    if (av_new_packet(z.paket, int(probe.size())) < 0) return codec::SPEICHER_FEHLER;
    std::memcpy(z.paket->data, probe.data(), probe.size());
    z.begleiter.scheibenfehler.store(false, std::memory_order_relaxed);
    int r = avcodec_send_packet(z.ctx, z.paket);
    av_packet_unref(z.paket);
    if (r == AVERROR(ENOMEM)) return codec::SPEICHER_FEHLER;
    if (r < 0 && r != AVERROR(EAGAIN)) return codec::DECODER_FEHLERHAFTE_DATEN;

    // A sample that gave no picture counts as dropped, as every decode
    // call answers once.
    if (!bilder_abholen(bild_refcon)) {
        if (infoflags) *infoflags = codec::INFO_BILD_VERWORFEN;
        rueckruf_(bild_refcon, codec::OK, codec::INFO_BILD_VERWORFEN, nullptr);
    }
    return codec::OK;
}

int32_t Dekompressionssitzung::rest_ausgeben(uint64_t bild_refcon) {
    Zustand& z = *z_;
    if (z.ungueltig || !z.ctx) return codec::SITZUNG_UNGUELTIG;
    int r = avcodec_send_packet(z.ctx, nullptr);
    if (r < 0 && r != AVERROR_EOF) return codec::DECODER_FEHLERHAFTE_DATEN;
    bilder_abholen(bild_refcon);
    avcodec_flush_buffers(z.ctx);
    return codec::OK;
}

bool Dekompressionssitzung::bilder_abholen(uint64_t bild_refcon) {
    Zustand& z = *z_;
    bool geliefert = false;
    int r = 0;
    for (;;) {
        r = avcodec_receive_frame(z.ctx, z.bild);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        geliefert = true;
        if (r < 0) {
            rueckruf_(bild_refcon, r == AVERROR(ENOMEM) ? codec::SPEICHER_FEHLER : codec::DECODER_FEHLERHAFTE_DATEN, 0,
                      nullptr);
            continue;
        }
        int32_t status = codec::OK;
        PixelpufferRef puffer;
        const AVFrame& f = *z.bild;
        if (f.decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE) {
            status = codec::DECODER_REFERENZ_FEHLT;
        } else if (f.decode_error_flags || z.begleiter.scheibenfehler.load(std::memory_order_relaxed)) {
            status = codec::DECODER_FEHLERHAFTE_DATEN;
        } else if (uint32_t(f.width) != format_->breite || uint32_t(f.height) != format_->hoehe) {
            // A picture of another size than the parameter sets describe.
            status = codec::DECODER_FEHLERHAFTE_DATEN;
        } else if (const Leihpuffer* leih = geliehen(f)) {
            puffer = leih->puffer;
        } else if (z.vorrat->puffer_holen(puffer) != PufferStatus::Ok) {
            status = codec::SPEICHER_FEHLER;
        } else {
            if (wie_ziel(f.format, ausgabeformat_)) {
                rahmenzeilen_kopieren(f, *puffer);
            } else {
                // Other layouts (monochrome, 4:2:2, other depths) go through
                // the general converter, values kept as they are coded.
                if (!z.sws || z.sws_von != f.format) {
                    sws_freeContext(z.sws);
                    z.sws = sws_getContext(f.width, f.height, AVPixelFormat(f.format), f.width, f.height,
                                           av_zielformat(ausgabeformat_), SWS_POINT, nullptr, nullptr, nullptr);
                    z.sws_von = f.format;
                    bereich_behalten(z.sws, f.color_range == AVCOL_RANGE_JPEG || ist_voll_j(f.format));
                }
                uint8_t* d[4] = {puffer->ebene(0), puffer->ebene(1), puffer->ebene(2), nullptr};
                int dz[4] = {int(puffer->zeilenbytes(0)), int(puffer->zeilenbytes(1)), int(puffer->zeilenbytes(2)), 0};
                if (!z.sws || sws_scale(z.sws, f.data, f.linesize, 0, f.height, d, dz) <= 0) {
                    status = codec::UMWANDLUNG_NICHT_UNTERSTUETZT;
                    puffer.reset();
                }
            }
        }
        av_frame_unref(z.bild);
        if (puffer) puffer->farbe() = {format_->primaerfarben, format_->transfer, format_->matrix};
        rueckruf_(bild_refcon, status, 0, status == codec::OK ? std::move(puffer) : nullptr);
    }
    return geliefert;
}

}  // namespace vx
