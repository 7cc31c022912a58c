// The start probe of what this machine can encode: one line per codec
// candidate, filling `KandidatFaehigkeit` and the H.264 limits. Run once
// per process (later calls print nothing). The hardware role goes to the
// candidates that encode within the frame budget of `bildrate` pictures/s
// (kodiertempo.h); `alle_messen` times every candidate instead of skipping
// the costlier HEVC ones once the cheapest does not keep up.
#pragma once

#include <array>
#include <cstdint>

namespace vx::host {

void codier_faehigkeiten_pruefen(int32_t bildrate, bool alle_messen = false);

// The frame rate whose budget the start probe measured against (60 before
// it ran).
int32_t probe_bildrate();

// A stream larger than H.264 takes: each candidate timed at the size it
// would encode (H.264 fitted, the others as they are), once per size and
// run, and the hardware role by those times for a budget of `bildrate`
// pictures/s. `gemessen` is false for a size H.264 takes as it is and while
// the role is switched off; the start probe's roles hold then.
struct Groessenrollen {
    bool gemessen = false;
    std::array<uint8_t, 8> hardware{};
    std::array<double, 8> bilder_je_s{};  // 0 not measured
};
Groessenrollen rollen_bei_groesse(int32_t breite, int32_t hoehe, int32_t bildrate);

}  // namespace vx::host
