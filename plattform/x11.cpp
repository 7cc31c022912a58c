#include "plattform/x11.h"

#include <X11/Xlib.h>

namespace vx::plattform {

bool x11_vorbereiten() {
    static const bool bereit = XInitThreads() != 0;
    return bereit;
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
