// Xlib is used by several layers on threads of their own (injection, the
// cursor poll, later capture and the clipboard): each layer opens its own
// Display, and Xlib's thread support is switched on once before the first
// Xlib call of any of them.
#pragma once

struct _XDisplay;  // Xlib's Display, named without Xlib's macros

namespace vx::plattform {

// XInitThreads, once per process; false when Xlib refused it. It also
// installs an error handler that notes the error for the thread that met it
// instead of ending the process (Xlib's default).
bool x11_vorbereiten();

// The code of the last X error this thread met since the previous call
// (0: none), and forgets it. Call after XSync to check a request.
int x11_fehler_nehmen();

// A connection of the layer's own to the display named `anzeige` (null:
// $DISPLAY), thread support switched on first; null when there is none.
_XDisplay* x11_oeffnen(const char* anzeige);

// The pointer's place on the default root window; false when it cannot be
// read.
bool x11_zeigerort(_XDisplay* anzeige, int& x, int& y);

}  // namespace vx::plattform
