/*
 * Opens a session-bus connection, either the user's default one or one built step by step for a
 * given address, and hands it out only once it has started.
 */
#include "plattform/sitzungsbus.h"

namespace vx::plattform {

int sitzungsbus_oeffnen(const std::optional<std::string>& adresse, sd_bus** bus) {
    *bus = nullptr;
    if (!adresse) return sd_bus_open_user(bus);
    sd_bus* neu = nullptr;
    int r = sd_bus_new(&neu);
    if (r >= 0) r = sd_bus_set_address(neu, adresse->c_str());
    // Must be set before the start: it makes the connection introduce itself to a bus daemon,
    // which a direct peer connection would not do.
    if (r >= 0) r = sd_bus_set_bus_client(neu, 1);
    if (r >= 0) r = sd_bus_start(neu);
    if (r < 0) {
        if (neu) sd_bus_unref(neu);
        return r;
    }
    *bus = neu;
    return 0;
}

}  // namespace vx::plattform
