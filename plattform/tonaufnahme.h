// The system's sound as the host hears it: the monitor source of the
// default sink of the PulseAudio server, read by a thread of its own in
// blocks of 10 ms as interleaved 32-bit float stereo at 48 kHz. Each block
// comes with the monotonic time at which it was read; a gap in those times
// is a gap in the sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "plattform/ergebnis.h"

namespace vx {

class Tonaufnahme {
public:
    // Samples (frames x channels interleaved), rate, channels, and the time
    // the block's first frame was heard (µs of the monotonic clock).
    using Block = std::function<void(std::span<const float> proben, uint32_t rate, uint16_t kanaele, uint64_t zeit_us)>;

    // "not available" when no sound server answers.
    static Ergebnis<std::unique_ptr<Tonaufnahme>> starten(Block block, std::string quelle = "@DEFAULT_MONITOR@");
    ~Tonaufnahme();
    Tonaufnahme(const Tonaufnahme&) = delete;
    Tonaufnahme& operator=(const Tonaufnahme&) = delete;

    static constexpr uint32_t RATE = 48000;
    static constexpr uint16_t KANAELE = 2;

private:
    Tonaufnahme() = default;
    void lesen();
    void* strom_ = nullptr;  // pa_simple
    Block block_;
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

}  // namespace vx
