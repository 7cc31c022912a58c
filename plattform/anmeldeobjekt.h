// Starting at login: an XDG autostart entry that starts the program with a
// marker argument, so that a start at login can be told from any other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plattform/ergebnis.h"

namespace vx::plattform {

// The argument the entry adds to the program's command line.
inline constexpr std::string_view ANMELDE_MARKE = "--anmeldestart";

enum class Anmeldung : int { NichtInstalliert = 0, Aus = 1, An = 2 };

// $XDG_CONFIG_HOME/autostart/vexandrial.desktop (~/.config when unset).
std::optional<std::filesystem::path> autostart_datei();
// The running program's file.
std::optional<std::string> programmpfad();
// Only a program in a system or the user's program folder (/usr/, /opt/,
// ~/.local/bin/) is offered as a login item; a build tree is not.
bool installiert(std::string_view programm);
// The entry's text, or an error for a path an Exec line cannot carry.
[[nodiscard]] Ergebnis<std::string> autostart_eintrag(std::string_view programm);

Anmeldung anmeldung_stand(std::string_view programm);
// Writes the entry (replacing it at once) or removes it.
[[nodiscard]] Status anmeldung_einschalten(std::string_view programm);
[[nodiscard]] Status anmeldung_ausschalten();

// This process's command line carries the marker after the program name.
bool mit_anmeldemarke();

// A login record's line names a session at the console or on a display:
// "console", a virtual terminal "ttyN" or an X display ":N". Terminals
// ("pts/N"), remote logins among them, are no such session.
bool konsolen_oder_anzeigezeile(std::string_view zeile);

// Seconds since this user's latest login at the console or on a display,
// read from the login records (`datei`, the system's when empty); none when
// unknown.
std::optional<int64_t> sekunden_seit_anmeldung(const std::string& datei = {});

}  // namespace vx::plattform
