// Sound output through SDL2 audio: one device playing interleaved 32-bit
// floats, pulled by SDL's own audio thread one buffer at a time through the
// fill function. SDL_AUDIODRIVER chooses the backend (pulseaudio, or
// dummy/disk where no sound server runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "plattform/ergebnis.h"

namespace vx {

class Tonausgabegeraet {
public:
    // Fills `werte` floats (a whole number of frames) on the audio thread.
    using Fuellen = std::function<void(float* ziel, size_t werte)>;

    // Opens the default output at `rate` Hz with `kanaele` channels and
    // buffers of `rahmen_je_puffer` frames; playing starts at once.
    static Ergebnis<std::unique_ptr<Tonausgabegeraet>> oeffnen(uint32_t rate, uint16_t kanaele,
                                                               uint32_t rahmen_je_puffer, Fuellen fuellen);
    ~Tonausgabegeraet();
    Tonausgabegeraet(const Tonausgabegeraet&) = delete;
    Tonausgabegeraet& operator=(const Tonausgabegeraet&) = delete;

    // The rate the device really runs at.
    uint32_t geraeterate() const { return geraeterate_; }
    // Stops the device; no fill call runs after this returns.
    void anhalten();

private:
    Tonausgabegeraet() = default;
    static void rueckruf(void* selbst, uint8_t* ziel, int bytes);
    uint32_t geraet_ = 0;
    uint32_t geraeterate_ = 0;
    Fuellen fuellen_;
};

}  // namespace vx
