// Interface text from outside (device names arrive from the network): any
// bytes through measuring, shortening, wrapping and drawing.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "src/oberflaeche/ui_text.h"
#include "src/oberflaeche/ui_umbruch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t laenge) {
    static vx::Oberflaeche o = vx::schriften_laden();
    // Three bytes are parameters; with exactly three the text is empty.
    if (laenge < 3) return 0;
    // The size runs from 0 to 63, the width from -64 to 956 and x from -128 to 127, so zero,
    // negative and off-canvas values all occur.
    const uint32_t groesse = daten[0] % 64;
    const int32_t breite = static_cast<int32_t>(daten[1]) * 4 - 64;
    const int32_t x = static_cast<int32_t>(daten[2]) - 128;
    const std::string_view text(reinterpret_cast<const char*>(daten + 3), laenge - 3);
    std::vector<uint32_t> px(96 * 64, vx::PIXEL_KLAR);
    // The canvas dimensions must match the 96 * 64 pixels allocated above.
    vx::Leinwand l(px, 96, 64);
    vx::text_zeichnen(o, l, x, 30, text, groesse, 0xD7E3EC, 1);
    vx::text_kuerzen(o, text, breite, groesse, 1);
    vx::text_einpassen(o, text, breite);
    vx::zeilen_umbrechen(o, text, breite, groesse);
    vx::zeilen_zeichnen(o, l, text, x, x, 96, 64, groesse, 1);
    return 0;
}
