// The one way this program starts parts of SDL, in every mode: SDL leaves
// SIGINT and SIGTERM to the process. Its own handlers would turn them into
// a quit event, which only the window's loop reads: a console viewer with
// sound could then no longer be stopped from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::plattform {

// Starts the SDL subsystems `teile` (SDL_INIT_ flags); SDL's error text when
// it cannot.
std::optional<std::string> sdl_teile_starten(uint32_t teile);

}  // namespace vx::plattform
