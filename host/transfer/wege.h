// What the host's file transfer shares: the four transport hooks the
// service hands over, the log, the two serial queues and the receive base.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "plattform/dispatch.h"

// `DateiWege`: send a message to the viewer of a generation (nonzero when
// it went out); unsent bytes of the video socket (negative when that
// generation is gone); game mode; one log line.
struct DateiWege {
    std::function<int(uint64_t generation, uint8_t art, const uint8_t* bytes, size_t laenge)> senden;
    std::function<int64_t(uint64_t generation)> rest;
    std::function<int()> spielmodus;
    std::function<void(const char* zeile)> zeile;
};

// Copies the hooks (when given) and creates both queues once.
void vx_dateien_einrichten(const DateiWege* wege);

// The receive base: "Vexandrial-Host-Ablage" in the data folder (empty when
// there is no data folder). A test may set another.
std::string vx_dateien_basis();
void vx_dateien_basis_setzen(std::string basis);

namespace vx::host::transfer {

DateiWege wege();
vx::dispatch::Schlange* empfangsschlange();
vx::dispatch::Schlange* sendeschlange();

// Every log line of sending and receiving goes through here.
[[gnu::format(printf, 1, 2)]] void dateien_protokoll(const char* format, ...);

// Milliseconds of the monotonic clock and of the wall clock.
uint64_t monoton_ms();
uint64_t wand_ms();

}  // namespace vx::host::transfer
