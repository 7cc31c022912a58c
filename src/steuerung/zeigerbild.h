// The host's cursor shape at the size the picture is shown: reduced by area
// averaging when the picture is shown smaller than the host's pixels,
// enlarged by whole pixel blocks when it is shown larger.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/verbindung/hostnachrichten.h"

namespace vx {

inline constexpr uint32_t ZEIGERBILD_HOECHSTENS = 256;  // a side after enlarging
inline constexpr uint32_t ZEIGERBILD_KLEINSTE = 16;     // a reduced shape's larger side at least (or its own)
inline constexpr uint32_t ZEIGERBILD_FAKTOR_MAX = 8;

// How a shape is scaled: reduced to `faktor` per mille, or enlarged by the
// whole factor `faktor`.
struct Zeigermass {
    bool verkleinern = false;
    uint32_t faktor = 1;
    bool operator==(const Zeigermass&) const = default;
};

// The measure for a shape of b x h at `massstab` window pixels per host
// pixel (not finite or not positive counts as 1).
Zeigermass zeigermass(double massstab, uint32_t b, uint32_t h);

struct Zeigerpixel {
    uint32_t breite = 0, hoehe = 0;
    uint32_t hotspot_x = 0, hotspot_y = 0;
    std::vector<uint8_t> rgba;
};

// The scaled shape; none for a shape that is empty, larger than
// ZEIGER_MAX_SEITE on a side, has its hotspot outside or too few pixels.
std::optional<Zeigerpixel> zeigerbild_bauen(const Zeigerform& form, const Zeigermass& mass);

// 64-bit FNV-1a over size, hotspot and pixels: the cursor cache's key.
uint64_t zeigerbild_schluessel(const Zeigerpixel& bild);

}  // namespace vx
