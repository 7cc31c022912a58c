// The picture that waits in pacing and in the display slot: a processor-side
// picture, a decoded picture (its buffer stays locked until the picture is
// dropped), or nothing. This is the hand-over from the session thread to
// the presenter: the redraw takes the slot's picture out and owns it.
#pragma once

#include <cstdint>
#include <variant>

#include "src/anzeige/farbumrechnung.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {

struct AnzeigeBild {
    std::variant<std::monostate, RgbBild, DecoderBild> bild;
    // Viewer time (jetzt_us) at which the picture's data had arrived; the
    // display time is measured from it.
    uint64_t bildstempel = 0;

    bool leer() const { return std::holds_alternative<std::monostate>(bild); }
    // Drops the picture (frees its pixels or unlocks and releases its buffer).
    void leeren() { bild = std::monostate{}; }
};

}  // namespace vx
