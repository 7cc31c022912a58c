#include "plattform/x11.h"

#include <X11/Xlib.h>

namespace vx::plattform {

namespace {

thread_local int t_letzter_fehler = 0;

int fehler_merken(Display*, XErrorEvent* e) {
    t_letzter_fehler = e->error_code;
    return 0;
}

}  // namespace

bool x11_vorbereiten() {
    static const bool bereit = [] {
        if (XInitThreads() == 0) return false;
        XSetErrorHandler(fehler_merken);
        return true;
    }();
    return bereit;
}

int x11_fehler_nehmen() {
    int f = t_letzter_fehler;
    t_letzter_fehler = 0;
    return f;
}

_XDisplay* x11_oeffnen(const char* anzeige) {
    if (!x11_vorbereiten()) return nullptr;
    return XOpenDisplay(anzeige);
}

bool x11_zeigerort(_XDisplay* d, int& x, int& y) {
    Window wurzel = 0, kind = 0;
    int fx = 0, fy = 0;
    unsigned maske = 0;
    return XQueryPointer(d, DefaultRootWindow(d), &wurzel, &kind, &x, &y, &fx, &fy, &maske) != 0;
}

}  // namespace vx::plattform
