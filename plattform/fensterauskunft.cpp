#include "plattform/fensterauskunft.h"

#include <SDL2/SDL.h>

#include <algorithm>

namespace vx::plattform {

Fenstermasse fenstermasse(SDL_Window* fenster) {
    Fenstermasse m;
    if (!fenster) return m;
    SDL_GetWindowSize(fenster, &m.punkte_breite, &m.punkte_hoehe);
    SDL_GetWindowSizeInPixels(fenster, &m.pixel_breite, &m.pixel_hoehe);
    if (SDL_GetWindowFlags(fenster) & SDL_WINDOW_OPENGL) SDL_GL_GetDrawableSize(fenster, &m.gl_breite, &m.gl_hoehe);
    return m;
}

bool gl_kontext_am_fenster(SDL_Window* fenster) {
    return fenster && SDL_GL_GetCurrentContext() != nullptr && SDL_GL_GetCurrentWindow() == fenster;
}

Bildschirmauskunft bildschirm_des_fensters(SDL_Window* fenster) {
    Bildschirmauskunft b;
    b.anzahl = std::max(SDL_GetNumVideoDisplays(), 0);
    const int index = fenster ? SDL_GetWindowDisplayIndex(fenster) : -1;
    if (index < 0) return b;
    b.gefunden = true;
    if (const char* n = SDL_GetDisplayName(index)) b.name = n;
    return b;
}

}  // namespace vx::plattform
