// The data-parallel pool (oneTBB) keeps its worker threads for the life of
// the process, like the serial queues. Its workers carry one name, so that
// they can be told apart from threads a session starts and must end.
#pragma once

namespace vx::plattform {

inline constexpr const char* PARALLEL_FADENNAME = "vx-parallel";

// Names the pool's workers from now on; call before a parallel loop (cheap
// after the first call).
void parallel_faeden_benennen();

}  // namespace vx::plattform
