/*
 * Shrinks a stream size until it meets both H.264 limits, the longest side and the number of 16x16
 * macroblocks, keeping the aspect nearly unchanged.
 */
#include "host/kodierung/h264grenzen.h"

#include <algorithm>
#include <cmath>

namespace vx::host {

namespace {

bool passt_in(int32_t w, int32_t h, const H264Grenzen& g) {
    // Partial macroblocks count whole: 1920x1080 takes 120 x 68 = 8160.
    uint64_t mb = uint64_t((w + 15) / 16) * uint64_t((h + 15) / 16);
    return mb <= g.makrobloecke && uint32_t(w) <= g.seite && uint32_t(h) <= g.seite;
}

}  // namespace

H264Grenzen& h264_grenzen() {
    static H264Grenzen g;
    return g;
}

int vx_h264_einpassen(int32_t w, int32_t h, const H264Grenzen& g, int32_t& aus_w, int32_t& aus_h) {
    aus_w = w;
    aus_h = h;
    if (w < 1 || h < 1) return 0;
    if (passt_in(w, h, g) || g.seite < 16 || g.makrobloecke < 1) return 0;
    // The tightest limit sets the scale: with the default limits 5120x2880 gets 0.8 and becomes
    // 4096x2304, exactly 36864 macroblocks.
    double s = std::min({double(g.seite) / w, double(g.seite) / h,
                         std::sqrt(double(g.makrobloecke) * 256.0 / (double(w) * double(h)))});
    for (int i = 0; i < 1000; ++i) {
        int32_t W = std::max<int32_t>(int32_t(std::floor(w * s + 0.000001)) & ~1, 16);
        int32_t H = std::max<int32_t>(int32_t(std::floor(h * s + 0.000001)) & ~1, 16);
        if (passt_in(W, H, g)) {
            aus_w = W;
            aus_h = H;
            return 1;
        }
        // Rounding up to whole macroblocks can still exceed the limit, so the scale shrinks
        // slightly and is tried again.
        s *= 0.999;
    }
    aus_w = 1920;
    aus_h = 1080;
    return 1;
}

}  // namespace vx::host
