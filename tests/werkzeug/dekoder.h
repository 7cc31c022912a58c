#pragma once
// libavcodec's own decoder for a stream's AUS_BILD payloads, for tests that
// look at what the host sent without our receive path in between.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <string>

#include "plattform/bytes.h"

namespace vx::test {

class Dekoder {
public:
    explicit Dekoder(AVCodecID id) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(c);
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx_, c, nullptr);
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

    // True when the payload gave a picture.
    bool dekodieren(const Bytes& nutzlast) {
        av_packet_unref(paket_);
        if (av_new_packet(paket_, int(nutzlast.size())) < 0) return false;
        std::copy(nutzlast.begin(), nutzlast.end(), paket_->data);
        if (avcodec_send_packet(ctx_, paket_) < 0) return false;
        return avcodec_receive_frame(ctx_, bild_) == 0;
    }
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
};

}  // namespace vx::test
