// The LAN announcement: while sharing is on, every 2 s one UDP broadcast of
// the `Bekanntgabe` record to port P + 2 on every attached IPv4 network that
// takes broadcasts (never loopback). One thread per sharing period; it ends
// by itself once the sharing generation moves on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vx::host {

struct BekanntgabeStart {
    uint32_t port = 0;        // the video port P
    uint32_t generation = 0;  // the sharing generation at start
    // The generation to watch (the engine's by default; tests give their own).
    const std::atomic<uint32_t>* generation_quelle = nullptr;
};

inline constexpr auto BEKANNTGABE_ABSTAND = std::chrono::seconds(2);

// The thread body; frees its start argument at once.
void bekanntgabe_faden(BekanntgabeStart* start);
// Starts the detached thread; false when it cannot be created.
bool bekanntgabe_starten(const BekanntgabeStart& start);

}  // namespace vx::host
