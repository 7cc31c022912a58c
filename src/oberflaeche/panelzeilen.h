// Composite rows repeated by the home screen and the session menu: the
// check-box row, the step row whose buttons repeat while held, the toggle
// chip and the host row of a computer list. Immediate mode like the widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/oberflaeche/hostliste.h"
#include "src/oberflaeche/leinwand.h"
#include "src/oberflaeche/schriften.h"
#include "src/oberflaeche/texte.h"

namespace vx {

struct Notiz {
    std::string_view text;
    uint32_t farbe = 0;
};

bool kaestchen_zeile(int32_t x, int32_t breite, Oberflaeche& o, Leinwand& l, const Rechteck& treffer,
                     std::string_view text, bool angehakt, bool gemischt, std::optional<Notiz> notiz, bool gesperrt);

struct Schritt {
    int32_t richtung = 0;  // -1, 0, +1
    bool wiederholt = false;
    bool operator==(const Schritt&) const = default;
};
// A held button steps on the press, again after 0.5 s, then every 120 ms;
// `jetzt` is this frame's monotonic time. Writes `wiederholt_zeitpunkt`.
Schritt regler_zeile(float f, float g, Oberflaeche& o, Leinwand& l, int32_t x, int32_t y, int32_t breite,
                     std::string_view text, std::string_view wert, uint32_t wertfarbe, Zeitpunkt jetzt);

bool reiter_zeile(bool blockiert, Position zeiger, float f, float g, Oberflaeche& o, Leinwand& l, const Rechteck& r,
                  std::string_view text, bool aktiv);

// `f` scales the row's texts and gaps with a scaled menu.
bool hostzeile_zeichnen(Oberflaeche& o, Leinwand& l, const Sprache& sprache, const Rechteck& r,
                        const HostlistenEintrag& eintrag, bool hervorgehoben, std::optional<std::string_view> status,
                        float f = 1.0f);

// v·f rounded half away from zero.
int32_t skaliert(float v, float f);

}  // namespace vx
