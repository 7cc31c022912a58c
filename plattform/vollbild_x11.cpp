/*
 * Queries and moves the X window directly over the display that x11_info obtains from SDL, so no
 * connection is opened or closed here.
 */
#include "plattform/vollbild_x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "plattform/sdl_x11.h"

namespace vx::plattform {

bool fenstermanager_da(SDL_Window* fenster) {
    SDL_SysWMinfo info;
    if (!x11_info(fenster, info)) return true;
    Display* d = info.info.x11.display;
    // True looks the atom up without creating it: if no client has ever named it, no property can
    // carry it.
    const Atom pruefung = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (pruefung == None) return false;
    Atom typ = None;
    int format = 0;
    unsigned long zahl = 0, rest = 0;
    unsigned char* daten = nullptr;
    const int r = XGetWindowProperty(d, DefaultRootWindow(d), pruefung, 0, 1, False, XA_WINDOW, &typ, &format, &zahl,
                                     &rest, &daten);
    // Success also covers a missing property or one of another type, both with zahl 0, so the
    // count decides.
    const bool da = r == Success && daten != nullptr && zahl == 1;
    if (daten != nullptr) XFree(daten);
    return da;
}

std::optional<Fensterlage> fensterlage_lesen(SDL_Window* fenster) {
    SDL_SysWMinfo info;
    if (!x11_info(fenster, info)) return std::nullopt;
    Display* d = info.info.x11.display;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, info.info.x11.window, &a) == 0) return std::nullopt;
    int x = 0, y = 0;
    ::Window kind = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's origin is translated to the root.
    XTranslateCoordinates(d, info.info.x11.window, DefaultRootWindow(d), 0, 0, &x, &y, &kind);
    return Fensterlage{x, y, a.width, a.height};
}

void fensterlage_setzen(SDL_Window* fenster, const Fensterlage& lage) {
    SDL_SysWMinfo info;
    // A negative size would turn into a huge unsigned one, and X rejects 0.
    if (!x11_info(fenster, info) || lage.breite <= 0 || lage.hoehe <= 0) return;
    Display* d = info.info.x11.display;
    XMoveResizeWindow(d, info.info.x11.window, lage.x, lage.y, unsigned(lage.breite), unsigned(lage.hoehe));
    XRaiseWindow(d, info.info.x11.window);
    XFlush(d);
}

}  // namespace vx::plattform
