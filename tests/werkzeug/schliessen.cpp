/*
 * Asks a window to close by sending it the WM_DELETE_WINDOW message over a short-lived X
 * connection.
 */
#include "tests/werkzeug/schliessen.h"

#include <X11/Xlib.h>

namespace vx::test {

bool schliessen_bitten(const std::string& anzeige, unsigned long fenster) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = fenster;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // Nonzero only says that the event could be encoded, not that the window exists or will close.
    const bool ok = XSendEvent(d, fenster, False, NoEventMask, &e) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return ok;
}

}  // namespace vx::test
