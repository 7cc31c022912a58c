/*
 * Takes and releases an active X keyboard grab for an SDL window, with the display and window both
 * coming from x11_info. The server's grab status becomes an error text, and success is the empty
 * string.
 */
#include "plattform/tastengriff_x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

#include "plattform/sdl_x11.h"

namespace vx::plattform {

std::string tastatur_greifen(SDL_Window* fenster) {
    SDL_SysWMinfo info;
    if (!x11_info(fenster, info)) return "kein X11-Fenster";
    // Keys keep coming to the window as they would with the focus.
    const int r = XGrabKeyboard(info.info.x11.display, info.info.x11.window, False, GrabModeAsync, GrabModeAsync,
                                CurrentTime);
    switch (r) {
        case GrabSuccess: return {};
        case AlreadyGrabbed: return "ein anderes Programm haelt die Tastatur";
        case GrabNotViewable: return "Fenster nicht sichtbar";
        case GrabFrozen: return "Tastatur eingefroren";
        default: return "Griff abgelehnt (" + std::to_string(r) + ")";
    }
}

void tastatur_freigeben(SDL_Window* fenster) {
    SDL_SysWMinfo info;
    if (!x11_info(fenster, info)) return;
    // Xlib only queues this request, so the flush below sends it now; otherwise the grab could
    // last until the next Xlib traffic.
    XUngrabKeyboard(info.info.x11.display, CurrentTime);
    XFlush(info.info.x11.display);
}

bool sichere_eingabe_aktiv() {
    // The variable is read once per process, while the file's existence is checked again on each
    // call.
    static const char* const schalter = std::getenv("VX_SICHERE_EINGABE");
    if (schalter == nullptr || *schalter == '\0') return false;
    std::error_code f;
    return std::filesystem::exists(schalter, f);
}

}  // namespace vx::plattform
