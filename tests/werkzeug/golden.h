// Golden pictures of scenes: digests of the pixels together with a digest
// of the texts they show, so a change of wording elsewhere skips the
// comparison (with a note) instead of failing, while a change of drawing
// fails. With VX_AUGENPROBE=<folder> the pictures are written there for a
// look by eye; VX_AUGENPROBE_GOLDEN=1 renews the golden file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::test {

struct Goldengroesse {
    uint64_t breite = 0, hoehe = 0;
};

// Draws every scene in every language at every size and compares each with
// its line in the golden file (a path below the test data).
void goldens_pruefen(const std::string& golden_datei, const std::vector<std::string>& szenen,
                     const std::vector<std::string>& sprachen, const std::vector<Goldengroesse>& groessen);

}  // namespace vx::test
