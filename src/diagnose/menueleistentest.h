// `--menueleiste-selbsttest`: brings the menu bar up without a window,
// without starting the host service and without capturing, in a throwaway
// home folder, and checks its items as the desktop sees them over the
// session bus, their choices clicked there, the application menu, the
// language switch, the name rule, the login item and the balloon.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "plattform/statussymbol.h"

namespace vx {

// 0 passed, 1 failed.
int menueleiste_selbsttest(std::FILE* aus, std::FILE* fehler);

// The checks of the status menu as a tray host read it over the bus, with
// the native texts in German: every item the application relies on is
// there (for the device name the self-test sets and the own ID text), the
// header and the sharing state come first, sharing is an unticked and sleep
// prevention a ticked check box. One error text per failed check.
std::vector<std::string> statusmenue_pruefen(const std::vector<plattform::SymbolPunkt>& menue,
                                             std::string_view id_text);

}  // namespace vx
