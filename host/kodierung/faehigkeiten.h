// The start probe of what this machine can encode: one line per codec
// candidate, filling `KandidatFaehigkeit` and the H.264 limits. Run once
// per process (later calls print nothing). The hardware role goes to the
// candidates that encode within the frame budget of `bildrate` pictures/s
// (kodiertempo.h); `alle_messen` times every candidate instead of skipping
// the costlier HEVC ones once the cheapest does not keep up.
#pragma once

#include <cstdint>

namespace vx::host {

void codier_faehigkeiten_pruefen(int32_t bildrate, bool alle_messen = false);

}  // namespace vx::host
