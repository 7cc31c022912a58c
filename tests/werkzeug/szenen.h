// The screenshot mode's scenes for tests, drawn with fonts loaded once per
// test program.
#pragma once

#include <cstdint>

#include "src/diagnose/szenen.h"

namespace vx::test {

using vx::Szene;
using vx::szene_bauen;
using vx::Szenenbild;
using vx::Szenendienste;

// Fonts are loaded once per process.
Oberflaeche& szenenschriften();

// Draws one frame of the scene onto a fresh canvas (all zero).
Szenenbild szene_zeichnen(Szene& szene, uint64_t breite, uint64_t hoehe);

}  // namespace vx::test
