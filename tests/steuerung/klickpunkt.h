// Where to click in the real window: the page is drawn as a scene of the
// same size and the pointer is moved over it until the frame reports the
// wanted action, so the tests follow the pages' layout instead of fixed
// coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "src/oberflaeche/seitenrahmen.h"

namespace vx {
struct Szene;
}

namespace vx::test {

enum class Suchrichtung : uint8_t { VonOben, VonUnten };

using Aktionswahl = std::function<bool(const OberflaechenAktionen&)>;
// Changes a scene's sample data before it is probed, so that it shows what
// the real window shows.
using Szenenanpassung = std::function<void(Szene&)>;

// A point well inside the region whose click gives an action `gesucht`
// accepts: the first hit of a coarse grid (rows in the given order), then
// the middle of the region's extent through that hit. None when no grid
// point hits. Each probe draws a whole frame, so the grid is coarse; a point
// of a scene without changes is drawn once per process.
std::optional<std::pair<int32_t, int32_t>> klickpunkt(std::string_view szene, uint64_t breite, uint64_t hoehe,
                                                      Suchrichtung richtung, const Aktionswahl& gesucht);

// The points of several actions found in one pass over the grid, in the
// order asked; each none when no grid point hits.
std::vector<std::optional<std::pair<int32_t, int32_t>>> klickpunkte(std::string_view szene, uint64_t breite,
                                                                    uint64_t hoehe, Suchrichtung richtung,
                                                                    const std::vector<Aktionswahl>& gesucht,
                                                                    const Szenenanpassung& anpassen = {});

// For a control too narrow for the grid: the first point right of `von`,
// at most `weite` pixels on and in steps of a few, whose click gives an
// action `gesucht` accepts.
std::optional<std::pair<int32_t, int32_t>> klickpunkt_rechts(std::string_view szene, uint64_t breite, uint64_t hoehe,
                                                             std::pair<int32_t, int32_t> von, int32_t weite,
                                                             const Aktionswahl& gesucht,
                                                             const Szenenanpassung& anpassen = {});

// Runs a search for click points on a thread of its own while the test
// starts its programs. It keeps the normal priority: at the lowest one, a
// processor kept busy by anything else (other tests, another program) left
// it almost nothing, and the search outlasted the test's time limit.
template <class Suche>
auto im_hintergrund(Suche suche) -> std::future<decltype(suche())> {
    return std::async(std::launch::async, std::move(suche));
}

}  // namespace vx::test
