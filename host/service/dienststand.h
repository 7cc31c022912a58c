// The engine-wide flags of the host service: set up, started, listening,
// the busy port, the video port P and the sharing generation that ends the
// announcement when sharing goes off.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vx::host {

struct Dienststand {
    std::atomic<bool> eingerichtet{false};
    std::atomic<bool> gestartet{false};
    std::atomic<bool> lauscht{false};          // the video accept thread runs
    std::atomic<int> belegter_port{0};         // the video port that could not be bound
    std::atomic<int> video_port{9001};         // P; input P+1, announcement P+2
    std::atomic<uint32_t> freigabe_generation{0};
    std::atomic<uint32_t> bildschirm_id{0};    // the shared display, for input injection
    std::atomic<bool> eingebettet{false};

    // Written once by the set-up (before `eingerichtet` is set).
    std::vector<std::string> argumente;
    std::array<uint8_t, 32> privat{};
    std::array<uint8_t, 32> oeffentlich{};
};

Dienststand& dienststand();

}  // namespace vx::host
