// Xlib is used by several layers on threads of their own (injection, the
// cursor poll, later capture and the clipboard): each layer opens its own
// Display, and Xlib's thread support is switched on once before the first
// Xlib call of any of them.
#pragma once

struct _XDisplay;  // Xlib's Display, named without Xlib's macros

namespace vx::plattform {

// XInitThreads, once per process; false when Xlib refused it.
bool x11_vorbereiten();

// A connection of the layer's own to the display named `anzeige` (null:
// $DISPLAY), thread support switched on first; null when there is none.
_XDisplay* x11_oeffnen(const char* anzeige);

// The pointer's place on the default root window; false when it cannot be
// read.
bool x11_zeigerort(_XDisplay* anzeige, int& x, int& y);

}  // namespace vx::plattform
