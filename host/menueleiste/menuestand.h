// Whether the host's menu bar is there (`vx_ui_vorhanden`), with a switch
// for tests.
#pragma once

#include "host/ui/oberflaeche.h"

namespace vx::host {

// Test switch for the menu bar's presence (1 present, 0 absent, -1 normal).
void ui_vorhanden_test_setzen(int vorhanden);

}  // namespace vx::host
