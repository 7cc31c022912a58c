// The synthetic test picture: a loop of 12 frames (colour bars, moving
// stripes, a ramp with a moving square) rendered once into pixel buffers of
// the stream's size and format, handed out round robin while measuring.
#pragma once

#include <cstdint>
#include <vector>

#include "plattform/pixelpuffer.h"

namespace vx::host {

class Testbild {
public:
    static constexpr int BILDER = 12;

    // Renders a new loop unless one with the same parameters exists.
    // HDR applies only to 'xf44'; formats other than '420f' and 'xf44', a
    // size below 1 or a buffer that cannot be made leave no loop.
    void start(int32_t breite, int32_t hoehe, uint32_t format, bool hdr);
    // The next frame of the loop, or none.
    PixelpufferRef naechstes();
    void stop();

    size_t anzahl() const { return bilder_.size(); }
    // How many loops were rendered (a repeated start renders nothing).
    int gerendert() const { return gerendert_; }

private:
    std::vector<PixelpufferRef> bilder_;
    size_t naechstes_ = 0;
    int32_t breite_ = 0, hoehe_ = 0;
    uint32_t format_ = 0;
    bool hdr_ = false;
    int gerendert_ = 0;
};

// Renders frame i (0..11) of the pattern into a buffer of format '420f' or
// 'xf44' (HDR only for 'xf44').
void testbild_zeichnen(Pixelpuffer& ziel, int i, bool hdr);

// The engine's one loop, used on the capture queue.
void vx_testbild_start(int32_t breite, int32_t hoehe, uint32_t format, int hdr);
PixelpufferRef vx_testbild_naechstes();
void vx_testbild_stop();

}  // namespace vx::host
