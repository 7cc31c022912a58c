// A window manager's close request (WM_DELETE_WINDOW) sent to a window.
#pragma once

#include <string>

namespace vx::test {

bool schliessen_bitten(const std::string& anzeige, unsigned long fenster);

}  // namespace vx::test
