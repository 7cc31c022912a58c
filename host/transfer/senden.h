// The host sends copied files to the viewer: one transfer at a time on the
// send queue, paced by the acknowledged window and by the video socket's
// unsent bytes; any newer clipboard content cancels it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

void vx_senden_starten(uint64_t generation, const std::vector<std::string>& pfade, const char* zuschauer);
void vx_senden_abbrechen();
void vx_senden_quittung(uint64_t generation, const uint8_t* nutzlast, size_t laenge);

namespace vx::host::transfer {
// Wakes every waiter of the sender (a session ended).
void senden_wecken();
// A test's time-out (default 30 s).
void senden_frist_setzen(uint64_t frist_ms);
// The largest amount ever unacknowledged (for tests).
uint64_t groesster_rueckstand();
}  // namespace vx::host::transfer
