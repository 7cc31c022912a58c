// The size rules of 4:4:4 pictures folded into double-size 4:2:0 pictures
// for the encoder, and the folded sizes the encoder refused in this run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vx::host {

// Folding is off for the rest of the run.
std::atomic<int32_t>& faltung_gescheitert();

// Folded size check for a picture of w x h: folding not failed, the largest
// folded size known, w and h even, the doubled size within that limit and
// 35,651,584 samples, and not blocked. `zusatz` ends the log line.
bool faltgroesse_pruefen(uint32_t breite, uint32_t hoehe, std::string& zusatz);
// Blocks a doubled size for the rest of the run (at most 16 are kept).
void faltgroesse_sperren(uint32_t doppelt_breite, uint32_t doppelt_hoehe, const char* grund);
bool faltgroesse_gesperrt(uint32_t doppelt_breite, uint32_t doppelt_hoehe);

}  // namespace vx::host
