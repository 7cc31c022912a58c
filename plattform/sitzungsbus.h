// Opening the session bus, for the D-Bus layers of this folder only (the
// header brings in sd-bus).
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace vx::plattform {

// A started client connection to the bus at `adresse`, or to the user's
// session bus when none. 0 or a negative errno; `bus` is null on failure.
int sitzungsbus_oeffnen(const std::optional<std::string>& adresse, sd_bus** bus);

}  // namespace vx::plattform
