// What several page tests share: the English texts, the fonts loaded once,
// the start page's block on a 900 x 700 window and a drawn session panel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/sitzungsmenue.h"
#include "src/oberflaeche/startseite.h"
#include "src/oberflaeche/texte.h"

namespace vx::test {

// The bytes of a file; empty when it cannot be read.
inline std::vector<uint8_t> datei_bytes(const std::filesystem::path& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline const Sprache& EN = sprache_englisch();

// The fonts, loaded on first use and kept for the process.
inline Oberflaeche& oberflaeche() {
    static Oberflaeche o = schriften_laden();
    return o;
}

inline constexpr StartBlock BLOCK = startblock(900, 700);
inline constexpr int32_t L = BLOCK.l, T = BLOCK.t;

// The pixels of a drawn session panel and what its click chose.
struct Zeichnung {
    std::vector<uint32_t> px;
    SitzungsmenueAktion aktion;
};

}  // namespace vx::test
