// The menu bar's panels on the host side: the allow question with its
// queue, the confirmation question, and the password and device-name
// panels, wired to the host service and shown through the application's
// `TafelWege`.
#pragma once

#include "host/ui/oberflaeche.h"

namespace vx::host {

// True (from any thread) once the menu bar was started and the application
// can show panels: only then may a viewer be offered the allow route.
bool tafeln_bereit();

// Main thread: the panels the status menu opens.
void passwortfenster_zeigen();
void namenfenster_zeigen();

}  // namespace vx::host
