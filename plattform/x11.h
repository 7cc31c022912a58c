// Xlib is used by several layers on threads of their own (injection, the
// cursor poll, later capture and the clipboard): each layer opens its own
// Display, and Xlib's thread support is switched on once before the first
// Xlib call of any of them.
#pragma once

namespace vx::plattform {

// XInitThreads, once per process; false when Xlib refused it.
bool x11_vorbereiten();

}  // namespace vx::plattform
