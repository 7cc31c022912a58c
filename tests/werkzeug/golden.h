// Golden pictures of scenes. Each golden line keeps a digest of the
// picture's pixels and one of every band of 32 rows and of 32 columns, so
// that a failure names the rectangle where the picture changed. A changed
// text fails like any other change of drawing; the line also keeps a digest
// of the texts, only to say so in the failure. With VX_AUGENPROBE=<folder>
// the pictures are written there for a look by eye; VX_AUGENPROBE_GOLDEN=1
// renews the golden file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/oberflaeche/texte.h"

namespace vx::test {

struct Goldengroesse {
    uint64_t breite = 0, hoehe = 0;
};

// Rows or columns per band digest.
inline constexpr uint64_t GOLDENBAND = 32;

// What a golden line keeps of a picture.
struct Bildabdruck {
    std::string pixel;
    std::vector<uint32_t> zeilen, spalten;
};

Bildabdruck bildabdruck(const std::vector<uint32_t>& pixel, uint64_t breite, uint64_t hoehe);

// The rectangle the differing bands span, as "x 64..95, y 32..63"; empty
// when no band differs or the prints are of pictures of different sizes.
std::string wo_anders(const Bildabdruck& golden, const Bildabdruck& jetzt, uint64_t breite, uint64_t hoehe);

// Digest of every text of the language, its fallback and the terms.
std::string texte_summe(const Sprache& sprache);

// One line of a golden file.
std::string goldenzeile(const std::string& name, const std::string& texte, const Bildabdruck& abdruck);

// Draws every scene in every language at every size and compares each with
// its line in the golden file (a path below the test data, or an absolute one).
void goldens_pruefen(const std::string& golden_datei, const std::vector<std::string>& szenen,
                     const std::vector<std::string>& sprachen, const std::vector<Goldengroesse>& groessen);

}  // namespace vx::test
