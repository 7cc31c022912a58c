#pragma once
// libavcodec's own decoder for a stream's AUS_BILD payloads, for tests that
// look at what the host sent without our receive path in between.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "plattform/bytes.h"

namespace vx::test {

class Dekoder {
public:
    // One thread, or with `scheiben` slice threads on every core as the
    // ffmpeg command decodes.
    explicit Dekoder(AVCodecID id, bool scheiben = false) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(c);
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (scheiben) {
            ctx_->thread_type = FF_THREAD_SLICE;
            ctx_->thread_count = 0;
        }
        offen_ = avcodec_open2(ctx_, c, nullptr) == 0;
        bild_ = av_frame_alloc();
        paket_ = av_packet_alloc();
    }
    ~Dekoder() {
        av_packet_free(&paket_);
        av_frame_free(&bild_);
        avcodec_free_context(&ctx_);
    }
    Dekoder(const Dekoder&) = delete;
    Dekoder& operator=(const Dekoder&) = delete;

    bool offen() const { return offen_; }

    // True when the payload gave a picture.
    bool dekodieren(const Bytes& nutzlast) { return senden(nutzlast) && empfangen(); }
    // False when the decoder refused the payload.
    bool senden(const Bytes& nutzlast) {
        if (!offen_) return false;
        av_packet_unref(paket_);
        if (av_new_packet(paket_, int(nutzlast.size())) < 0) return false;
        std::copy(nutzlast.begin(), nutzlast.end(), paket_->data);
        return avcodec_send_packet(ctx_, paket_) >= 0;
    }
    // True when a picture is ready in bild().
    bool empfangen() { return avcodec_receive_frame(ctx_, bild_) == 0; }
    // "yuv420p", "yuv444p10le", ...
    std::string format() const { return av_get_pix_fmt_name(AVPixelFormat(bild_->format)); }
    const AVFrame& bild() const { return *bild_; }
    // Y, Cb, Cr at a place, scaled to 8 bits.
    std::array<int, 3> wert(int x, int y) const {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(bild_->format));
        const int tiefe = d->comp[0].depth;
        std::array<int, 3> w{};
        for (int e = 0; e < 3; ++e) {
            const int ex = e ? x >> d->log2_chroma_w : x, ey = e ? y >> d->log2_chroma_h : y;
            const uint8_t* z = bild_->data[e] + ey * bild_->linesize[e];
            const int v = tiefe > 8 ? (z[ex * 2] | z[ex * 2 + 1] << 8) : z[ex];
            w[size_t(e)] = v >> (tiefe - 8);
        }
        return w;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* bild_ = nullptr;
    AVPacket* paket_ = nullptr;
    bool offen_ = false;
};

// A decoder for the stream an `AUS_STROMINFO` describes: its byte 6 is 2
// for H.264, HEVC otherwise.
inline std::unique_ptr<Dekoder> dekoder_fuer(const Bytes& strominfo) {
    const bool h264 = strominfo.size() > 6 && strominfo[6] == 2;
    return std::make_unique<Dekoder>(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
}

}  // namespace vx::test
