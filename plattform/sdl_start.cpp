#include "plattform/sdl_start.h"

#include <SDL2/SDL.h>

namespace vx::plattform {

std::optional<std::string> sdl_teile_starten(uint32_t teile) {
    // Read by SDL when it starts its first subsystem; setting it each time
    // keeps it set whichever part starts first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(teile) != 0) return std::string(SDL_GetError());
    return std::nullopt;
}

}  // namespace vx::plattform
