// The H.264 engine's limits on a picture's side and macroblock count, and
// fitting a stream size into them.
#pragma once

#include <cstdint>

namespace vx::host {

struct H264Grenzen {
    uint32_t seite = 4096;
    uint32_t makrobloecke = 36864;
};
// The engine's limits (lowered by the start probe of the codec choice).
H264Grenzen& h264_grenzen();

// When w x h does not fit: 1 and an even size of about the same aspect
// that does; else 0 and the size unchanged.
int vx_h264_einpassen(int32_t w, int32_t h, const H264Grenzen& grenzen, int32_t& aus_w, int32_t& aus_h);

}  // namespace vx::host
