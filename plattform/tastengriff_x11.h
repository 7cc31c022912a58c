// The keyboard grab that lets system shortcuts reach the session window
// instead of the desktop: an active grab of the X keyboard for the window,
// made on SDL's own connection so that SDL keeps receiving the keys.
#pragma once

#include <string>

struct SDL_Window;

namespace vx::plattform {

// Empty when the keyboard is grabbed for the window now; otherwise why not
// (another client holds it, the window is not viewable, not on X11).
std::string tastatur_greifen(SDL_Window* fenster);
void tastatur_freigeben(SDL_Window* fenster);

// Whether another program's secure keyboard entry keeps the keys from the
// grab. X11 has no such mode, so the answer is no; as a test switch it is
// yes while the file named by VX_SICHERE_EINGABE exists.
bool sichere_eingabe_aktiv();

}  // namespace vx::plattform
