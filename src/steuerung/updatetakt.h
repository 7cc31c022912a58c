// The window loop's bookkeeping of the updater guard, at most every 0.5 s on
// the caller's clock: the updater's checks are held off during the first
// start, it learns whether the application is busy, it is started once the
// first start is over, and choices changed inside the updater come back to
// the settings.
#pragma once

#include <chrono>
#include <optional>

#include "src/steuerung/updatewache.h"

namespace vx {

struct Updatetakt {
    std::optional<std::chrono::steady_clock::time_point> zuletzt;
    bool gestartet = false;
    bool erststart = false;  // the updater is held in first-start mode
};

struct Updatelage {
    bool erststart = false;  // no usage chosen yet and the wizard is there
    bool beschaeftigt = false;
    bool pruefen = false, installieren = false;  // the stored settings
};

struct Updatewahl {
    bool pruefen = false, installieren = false;
    bool operator==(const Updatewahl&) const = default;
};

// Whether a pass is due: the first one, then every 0.5 s.
bool updates_faellig(const Updatetakt& takt, std::chrono::steady_clock::time_point jetzt);

// One pass when due; answers the updater's choices when they differ from the stored
// settings (the caller stores and saves them).
std::optional<Updatewahl> updates_takt(Updatetakt& takt, Updatewache& wache, const Updatelage& lage,
                                       std::chrono::steady_clock::time_point jetzt);

}  // namespace vx
