// Where to click in the real window: the page is drawn as a scene of the
// same size and the pointer is moved over it until the frame reports the
// wanted action, so the tests follow the pages' layout instead of fixed
// coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "src/oberflaeche/seitenrahmen.h"

namespace vx::test {

enum class Suchrichtung : uint8_t { VonOben, VonUnten };

// A point well inside the region whose click gives an action `gesucht`
// accepts: the first hit of a coarse grid (rows in the given order), then
// the middle of the region's extent through that hit. None when no grid
// point hits. Each probe draws a whole frame, so the grid is coarse.
std::optional<std::pair<int32_t, int32_t>> klickpunkt(std::string_view szene, uint64_t breite, uint64_t hoehe,
                                                      Suchrichtung richtung,
                                                      const std::function<bool(const OberflaechenAktionen&)>& gesucht);

}  // namespace vx::test
