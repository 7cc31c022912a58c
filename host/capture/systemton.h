// The host's system sound on its way to the viewer: the tap turns the
// capture's blocks into interleaved stereo packets at the stream's rate and
// fills gaps in their time line with silence; the sender announces the
// format to each new viewer session (AUS_TONFORMAT) and sends the samples
// (AUS_TON) on the video channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vx::host {

inline constexpr uint32_t TON_RATE = 48000;
inline constexpr uint32_t TON_STILLE_STUECK = 2048;  // frames per silence packet

// One packet: interleaved stereo f32, its frame count and rate.
using Tonpaket = std::function<void(std::span<const float> proben, uint32_t rahmen, uint32_t rate, uint16_t kanaele)>;

class Tonabgriff {
public:
    explicit Tonabgriff(Tonpaket paket) : paket_(std::move(paket)) {}

    // One capture block: `kanaele` interleaved channels (1 serves both
    // sides), its rate, and the time its first frame was heard (none when
    // unknown).
    void block(std::span<const float> proben, uint32_t rate, uint16_t kanaele, std::optional<uint64_t> zeit_us);
    // A new stream: the next block starts a new time line.
    void stetigkeit_zuruecksetzen() { stetig_ = false; }
    uint32_t rate() const { return rate_; }

private:
    Tonpaket paket_;
    uint32_t rate_ = TON_RATE;
    uint64_t erwartet_ = 0;
    bool stetig_ = false;
    std::vector<float> puffer_;
    std::vector<float> stille_;
};

// The AUS_TONFORMAT payload: u32 rate, u8 channels, u8 1 (float32), u16 0.
std::vector<uint8_t> tonformat_kodieren(uint32_t rate, uint8_t kanaele);

// Starts the capture of the system sound for the viewer sessions; without a
// sound server the sound stays off ("nicht verfuegbar" logged once).
void systemton_starten();
void systemton_beenden();

}  // namespace vx::host
