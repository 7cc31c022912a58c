// Where the data folder lies, decided once for both halves, so that the
// application and the host engine always share one host.key and device ID.
#pragma once

#include <optional>
#include <string>

namespace vx {

// $XDG_DATA_HOME/Vexandrial when that is an absolute path in UTF-8, else
// <home>/.local/share/Vexandrial with home = $HOME when it is set, not empty
// and UTF-8; else, with `heim_aus_passwortdatenbank`, the user's home from
// the password database (the host engine's rule). None when no home is
// found. Nothing is created here.
std::optional<std::string> datenordner_bestimmen(bool heim_aus_passwortdatenbank);

}  // namespace vx
