// The host receives the viewer's file transfers: messages from the input
// channel are queued with their generation and channel, one worker on the
// receive queue handles them one at a time, writes each transfer into its
// own folder below the receive base (a ".laeuft" marker beside it while it
// is unfinished) and hands the top-level paths of a complete transfer to
// the completion callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

void vx_empfang_nachricht(uint64_t generation, uint64_t kanal, uint8_t art,
                          std::shared_ptr<const std::vector<uint8_t>> nutzlast);
void vx_empfang_kanal_weg(uint64_t generation, uint64_t kanal);
// Wakes the sender and ends a receive of an older generation.
void vx_dateien_sitzung_vorbei(uint64_t generation);
void vx_dateien_fertig_setzen(std::function<void(const std::vector<std::string>& pfade)> fertig);

namespace vx::host::transfer {
// A test's watchdog period and time-out (defaults 1 s and 30 s).
void empfang_fristen_setzen(uint64_t frist_ms);
// The receive queue is idle (for tests).
bool eingang_leer();
}  // namespace vx::host::transfer
