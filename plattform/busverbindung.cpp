/*
 * Opens D-Bus connections with a limited reply time and turns what went wrong into texts and
 * yes/no answers. An error named by the bus takes precedence over the numeric code, which serves
 * when no name is set. Failures to open a connection have only the code.
 */
#include "plattform/busverbindung.h"

#include <cstring>
#include <string_view>

namespace vx::plattform {

std::string Busfehler::text(int r) const {
    if (sd_bus_error_is_set(&e_)) {
        std::string t = e_.name;
        if (e_.message && *e_.message) t += std::string(": ") + e_.message;
        return t;
    }
    return std::strerror(r < 0 ? -r : r);
}

// glibc returns null for a number it does not know, which then reads like "E9999".
std::string fehlersymbol(int r) {
    const int code = r < 0 ? -r : r;
    const char* name = strerrorname_np(code);
    return name ? name : "E" + std::to_string(code);
}

std::string Busfehler::kurz(int r) const {
    if (!sd_bus_error_is_set(&e_)) return fehlersymbol(r);
    const std::string_view name = e_.name;
    const size_t punkt = name.rfind('.');
    // "org.freedesktop.DBus.Error.AccessDenied" becomes "AccessDenied"; a name without a dot stays
    // whole.
    return std::string(punkt == std::string_view::npos ? name : name.substr(punkt + 1));
}

bool Busfehler::dienst_fehlt() const {
    for (const char* name : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
                             SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD}) {
        if (sd_bus_error_has_name(&e_, name)) return true;
    }
    return false;
}

bool Busfehler::keine_antwort() const {
    for (const char* name : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_NO_REPLY,
                             SD_BUS_ERROR_TIMEOUT, SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                             SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_DISCONNECTED}) {
        if (sd_bus_error_has_name(&e_, name)) return true;
    }
    // An unset error counts as no answer as well, unlike in dienst_fehlt(), which needs a name.
    return !sd_bus_error_is_set(&e_);
}

Ergebnis<Bus, Busstoerung> bus_oeffnen(bool system, const std::optional<std::string>& adresse) {
    const std::string welcher = system ? "Systembus" : "Sitzungsbus";
    sd_bus* roh = nullptr;
    int r = 0;
    if (adresse) {
        r = sd_bus_new(&roh);
        if (r < 0) return Busstoerung{welcher + ": sd_bus_new: " + std::strerror(-r), fehlersymbol(r)};
        // Owned from here on, so the error returns below release the connection.
        Bus b(roh);
        r = sd_bus_set_address(roh, adresse->c_str());
        // Marks the peer as a message bus, so that starting performs the Hello handshake; it must
        // be set before the start.
        if (r >= 0) r = sd_bus_set_bus_client(roh, 1);
        if (r >= 0) r = sd_bus_start(roh);
        if (r < 0)
            return Busstoerung{welcher + " " + *adresse + " nicht erreichbar: " + std::strerror(-r), fehlersymbol(r)};
        sd_bus_set_method_call_timeout(roh, DIENST_ANTWORTFRIST_US);
        return b;
    }
    r = system ? sd_bus_open_system(&roh) : sd_bus_open_user(&roh);
    if (r < 0) return Busstoerung{welcher + " nicht erreichbar: " + std::strerror(-r), fehlersymbol(r)};
    Bus b(roh);
    sd_bus_set_method_call_timeout(roh, DIENST_ANTWORTFRIST_US);
    return b;
}

}  // namespace vx::plattform
