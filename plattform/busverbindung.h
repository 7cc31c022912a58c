// What the callers of desktop services on D-Bus share: owned connections
// and messages, an error that keeps its name, and opening the system or
// the session bus, at a given address or where the environment says.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plattform/busstoerung.h"
#include "plattform/ergebnis.h"

namespace vx::plattform {

inline constexpr const char* LOGIND = "org.freedesktop.login1";
inline constexpr const char* LOGIND_PFAD = "/org/freedesktop/login1";
inline constexpr const char* LOGIND_SCHNITT = "org.freedesktop.login1.Manager";
inline constexpr const char* LOGIND_SITZUNG = "org.freedesktop.login1.Session";
inline constexpr const char* SCHONER = "org.freedesktop.ScreenSaver";
inline constexpr const char* SCHONER_PFAD = "/org/freedesktop/ScreenSaver";

// A service that hangs must not hold its caller for long.
inline constexpr uint64_t DIENST_ANTWORTFRIST_US = 3'000'000;

struct BusZu {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusZu>;

struct NachrichtZu {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Nachricht = std::unique_ptr<sd_bus_message, NachrichtZu>;

// "ENOENT" for a system error code (either sign).
std::string fehlersymbol(int r);

class Busfehler {
public:
    Busfehler() = default;
    Busfehler(const Busfehler&) = delete;
    Busfehler& operator=(const Busfehler&) = delete;
    ~Busfehler() { sd_bus_error_free(&e_); }
    sd_bus_error* zeiger() { return &e_; }

    // "name: message" of the error, else the system's text for the code.
    std::string text(int r) const;
    // The error's last name part ("AccessDenied"), else the code's symbol.
    std::string kurz(int r) const;

    // No service of this name runs, or it does not speak this interface.
    bool dienst_fehlt() const;

    // The service is not there or does not speak this interface: a reason
    // to try the next service, unlike a refusal by one that answers.
    bool keine_antwort() const;

private:
    sd_bus_error e_ = SD_BUS_ERROR_NULL;
};

// The system or the session bus; `adresse` none means the environment's
// choice. Method calls on it wait at most DIENST_ANTWORTFRIST_US.
[[nodiscard]] Ergebnis<Bus, Busstoerung> bus_oeffnen(bool system, const std::optional<std::string>& adresse);

}  // namespace vx::plattform
