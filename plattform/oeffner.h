// Handing a web address to the desktop's handler: the OpenURI call of the
// desktop portal where one runs on the session bus, else xdg-open found on
// the search path, started detached with the address as its one argument
// (never through a shell).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plattform/ergebnis.h"

namespace vx::plattform {

enum class Oeffnerweg : uint8_t { Portal, XdgOpen };

// The way's name in log lines.
const char* oeffnerweg_name(Oeffnerweg weg);

// Where to look. Nothing means the environment's choice
// (DBUS_SESSION_BUS_ADDRESS, PATH); tests name a private bus and folder.
struct Oeffnerorte {
    std::optional<std::string> sitzungsbus;
    std::optional<std::string> suchpfad;
};

// Hands `adresse` over as it is and reports the way it took. Fails when the
// portal refuses it or does not answer in time (without trying xdg-open,
// which could open it a second time), when xdg-open cannot be started, and
// when there is neither; the text says which and why. Waits a few seconds
// at most.
[[nodiscard]] Ergebnis<Oeffnerweg> adresse_oeffnen(const std::string& adresse, const Oeffnerorte& orte = {});

}  // namespace vx::plattform
