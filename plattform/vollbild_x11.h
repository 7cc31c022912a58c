// Borderless full screen on an X server without a window manager. SDL asks
// the window manager for full screen; when none runs, nobody acts on it:
// the X window keeps its size while SDL reports the monitor's, and the
// picture is drawn for a size the window does not have. Then the window
// is placed over the monitor here, and back where it was when it leaves.
#pragma once

#include <optional>

struct SDL_Window;

namespace vx::plattform {

struct Fensterlage {
    int x = 0, y = 0, breite = 0, hoehe = 0;
};

// Whether a window manager that follows the extended hints runs on the
// window's X display; true when the window is not on X11 (its system does
// it).
bool fenstermanager_da(SDL_Window* fenster);

// The window's place and size on the X server; none off X11.
std::optional<Fensterlage> fensterlage_lesen(SDL_Window* fenster);

// Moves and sizes the X window itself.
void fensterlage_setzen(SDL_Window* fenster, const Fensterlage& lage);

}  // namespace vx::plattform
