// The start probe of what this machine can encode: one line per codec
// candidate, filling `KandidatFaehigkeit` and the H.264 limits. Run once
// per process (later calls print nothing).
#pragma once

namespace vx::host {

void codier_faehigkeiten_pruefen();

}  // namespace vx::host
