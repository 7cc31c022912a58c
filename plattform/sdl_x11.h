// The X11 side of an SDL window, for the platform files that act on the X
// window itself.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace vx::plattform {

// Fills info with the window's X display and window; false when there is no
// window or it is not on X11.
inline bool x11_info(SDL_Window* fenster, SDL_SysWMinfo& info) {
    SDL_VERSION(&info.version);
    return fenster != nullptr && SDL_GetWindowWMInfo(fenster, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace vx::plattform
