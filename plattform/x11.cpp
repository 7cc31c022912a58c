#include "plattform/x11.h"

#include <X11/Xlib.h>

namespace vx::plattform {

bool x11_vorbereiten() {
    static const bool bereit = XInitThreads() != 0;
    return bereit;
}

}  // namespace vx::plattform
