#include "plattform/dekompression.h"

#include <algorithm>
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
#include "plattform/ebenen.h"
#include "plattform/kompression.h"
#include "plattform/parallel.h"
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
// 16 + 63 bytes past the end of a plane.
constexpr uint32_t RAND_ZEILEN = 72;
constexpr uint32_t RAND_SPALTEN = 64;
constexpr size_t RAND_BYTES = 16 + 64 - 1;

size_t auf64(size_t n) { return (n + 63) / 64 * 64; }

// The bytes one planar chroma plane of libavcodec takes in the side room.
size_t chromaplatz(size_t zeile, size_t zeilen) { return auf64(zeile * zeilen + RAND_BYTES); }

// The reserve of a pool whose buffers libavcodec decodes into directly
// (8-bit formats: luma in plane 0, planar chroma in the side room).
Pufferreserve direkt_reserve(uint32_t breite, uint32_t hoehe, uint32_t format) {
    const Formatangaben* f = formatangaben(format);
    if (!f || f->bytes_je_wert != 1) return {};
    unsigned s = f->unterabgetastet ? 1 : 0;
    size_t zeile = auf64((size_t(breite) + RAND_SPALTEN + s) >> s);
    size_t zeilen = (size_t(hoehe) + RAND_ZEILEN + s) >> s;
    return {RAND_ZEILEN, 2 * chromaplatz(zeile, zeilen)};
}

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

// The decoder's targets: the bi-planar YCbCr formats.
AVPixelFormat av_zielformat(uint32_t format) {
    return format == FORMAT_BGRA ? AV_PIX_FMT_NONE : AVPixelFormat(av_pixelformat(format));
}

// Rows of a picture in bands across the data-parallel pool: the pass is
// bound by memory, and one core alone does not reach the memory's speed.
// Small passes (the chroma of a 4:2:0 picture up to 1920x1080: 0.07 ms on
// one core) stay on the calling thread: waking the pool costs about as much,
// and its workers then spin on the cores the decoder's slice threads need.
template <typename F>
void zeilenweise(uint32_t zeilen, size_t bytes_je_zeile, F&& zeile) {
    constexpr uint32_t BAND = 32;
    constexpr size_t KLEIN = size_t(2) << 20;
    auto band = [&](uint32_t von, uint32_t bis) {
        for (uint32_t y = von; y < bis; ++y) zeile(y);
    };
    if (zeilen * bytes_je_zeile < KLEIN) return band(0, zeilen);
    plattform::in_baendern(zeilen, BAND, band);
}

// Cb, Cr of one row of the decoder's planar picture into plane 1.
template <bool ZEHN>
void chromazeile(const AVFrame& f, Pixelpuffer& b, uint32_t y) {
    const uint8_t* u = f.data[1] + ptrdiff_t(y) * f.linesize[1];
    const uint8_t* v = f.data[2] + ptrdiff_t(y) * f.linesize[2];
    uint8_t* z = b.ebene(1) + y * b.zeilenbytes(1);
    if (ZEHN)
        ebenen::verschraenken10(reinterpret_cast<const uint16_t*>(u), reinterpret_cast<const uint16_t*>(v),
                                reinterpret_cast<uint16_t*>(z), b.ebenenbreite(1));
    else
        ebenen::verschraenken8(u, v, z, b.ebenenbreite(1));
}

// One pass from the decoder's planar pictures into bi-planar buffers, in
// bands of chroma rows together with their luma rows (one dispatch for
// both planes); 10-bit samples move to the upper bits of their 16-bit words.
template <bool ZEHN>
void ebenen_umsetzen(const AVFrame& f, Pixelpuffer& b) {
    const uint32_t breite = b.breite(), hoehe = b.hoehe();
    const uint32_t je = b.ebenenhoehe(1) < hoehe ? 2 : 1;  // luma rows per chroma row
    const size_t geschrieben = je * b.zeilenbytes(0) + b.zeilenbytes(1);
    zeilenweise(b.ebenenhoehe(1), geschrieben, [&](uint32_t yc) {
        for (uint32_t y = yc * je; y < std::min(hoehe, yc * je + je); ++y) {
            const uint8_t* q = f.data[0] + ptrdiff_t(y) * f.linesize[0];
            uint8_t* z = b.ebene(0) + y * b.zeilenbytes(0);
            if (ZEHN)
                ebenen::hochschieben10(reinterpret_cast<const uint16_t*>(q), reinterpret_cast<uint16_t*>(z), breite);
            else
                std::memcpy(z, q, breite);
        }
        chromazeile<ZEHN>(f, b, yc);
    });
}

bool ist_420_8(int f) { return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P; }
bool ist_444_8(int f) { return f == AV_PIX_FMT_YUV444P || f == AV_PIX_FMT_YUVJ444P; }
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

// Hands libavcodec a pool buffer for an 8-bit picture of the pool's chroma
// layout: luma straight into plane 0, planar chroma into the side room.
// Every size libavcodec will write is checked against the buffer's room
// first; false leaves the frame untouched for libavcodec's own buffers.
bool pool_belegen(AVCodecContext* ctx, AVFrame* f, Pixelpuffervorrat& vorrat) {
    const Formatangaben* ziel = formatangaben(vorrat.format());
    if (!ziel || ziel->bytes_je_wert != 1 || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1)) return false;
    if (!(ziel->unterabgetastet ? ist_420_8(f->format) : ist_444_8(f->format))) return false;
    if (f->width <= 0 || f->height <= 0) return false;
    int w = f->width, h = f->height;
    int ausrichtung[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(ctx, &w, &h, ausrichtung);
    for (int i = 0; i < 3; ++i)
        if (ausrichtung[i] <= 0 || 64 % ausrichtung[i] != 0) return false;
    unsigned s = ziel->unterabgetastet ? 1 : 0;
    size_t zeile_c = auf64((size_t(w) + s) >> s), zeilen_c = (size_t(h) + s) >> s;
    size_t platz_c = chromaplatz(zeile_c, zeilen_c);
    PixelpufferRef p;
    if (vorrat.puffer_holen(p) != PufferStatus::Ok) return false;
    size_t zeile0 = p->zeilenbytes(0);
    if (zeile0 < size_t(w) || zeile0 % 64 != 0 || zeile0 * size_t(h) + RAND_BYTES > p->ebenenplatz(0) ||
        2 * platz_c > p->beiraumgroesse())
        return false;
    auto* leih = new Leihpuffer{p};
    f->buf[0] = av_buffer_create(p->ebene(0), p->speichergroesse(), leihpuffer_freigeben, leih, 0);
    if (!f->buf[0]) {
        delete leih;
        return false;
    }
    f->data[0] = p->ebene(0);
    f->data[1] = p->beiraum();
    f->data[2] = p->beiraum() + platz_c;
    f->linesize[0] = int(zeile0);
    f->linesize[1] = f->linesize[2] = int(zeile_c);
    f->extended_data = f->data;
    f->opaque = leih;
    return true;
}

int puffer_fuer_decoder(AVCodecContext* ctx, AVFrame* f, int flags) {
    auto* b = static_cast<Begleiter*>(ctx->opaque);
    if (b && b->vorrat && pool_belegen(ctx, f, *b->vorrat)) return 0;
    return avcodec_default_get_buffer2(ctx, f, flags);
}

// The pool buffer behind a decoded picture whose luma libavcodec wrote
// into it, or none (its own buffers, or a crop that moved the first row).
const Leihpuffer* geliehen(const AVFrame& f) {
    auto* leih = static_cast<const Leihpuffer*>(f.opaque);
    if (!leih || f.data[0] != leih->puffer->ebene(0) || size_t(f.linesize[0]) != leih->puffer->zeilenbytes(0))
        return nullptr;
    return leih;
}

// The one pass a picture decoded into pool memory still needs: its planar
// chroma interleaved into plane 1.
void chroma_verschraenken(const AVFrame& f, Pixelpuffer& b) {
    zeilenweise(b.ebenenhoehe(1), b.zeilenbytes(1), [&](uint32_t y) { chromazeile<false>(f, b, y); });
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
    // Pictures are decoded straight into the pool's buffers where the
    // format allows; the pool outlives the codec context (freed first).
    z.vorrat = Pixelpuffervorrat::anlegen(format->breite, format->hoehe, ausgabeformat,
                                          AUSGABE_VORRAT + DECODER_REFERENZEN,
                                          direkt_reserve(format->breite, format->hoehe, ausgabeformat));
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
            chroma_verschraenken(f, *puffer);
        } else if (z.vorrat->puffer_holen(puffer) != PufferStatus::Ok) {
            status = codec::SPEICHER_FEHLER;
        } else {
            const Formatangaben* ziel = formatangaben(ausgabeformat_);
            bool zehn = ziel->bytes_je_wert == 2;
            if (!zehn && (ziel->unterabgetastet ? ist_420_8(f.format) : ist_444_8(f.format))) {
                ebenen_umsetzen<false>(f, *puffer);
            } else if (zehn && f.format == (ziel->unterabgetastet ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV444P10LE)) {
                ebenen_umsetzen<true>(f, *puffer);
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
                uint8_t* d[4] = {puffer->ebene(0), puffer->ebene(1), nullptr, nullptr};
                int dz[4] = {int(puffer->zeilenbytes(0)), int(puffer->zeilenbytes(1)), 0, 0};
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
