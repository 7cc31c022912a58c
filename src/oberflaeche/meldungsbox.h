// Two overlays over the remote picture: the message box at the top centre
// (the session's status text) and the notice pills above the bottom edge
// (recent file transfers). Neither reacts to the pointer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"

namespace vx {

struct Hinweistext {
    std::string text;
    uint32_t farbe = 0;
};

void meldung_zeichnen(Oberflaeche& o, Leinwand& l, int32_t w, std::string_view text);
void hinweise_zeichnen(Oberflaeche& o, Leinwand& l, int32_t w, int32_t h, std::span<const Hinweistext> hinweise);

}  // namespace vx
