#include "host/service/dienststand.h"

namespace vx::host {

Dienststand& dienststand() {
    // Never destroyed: detached threads read it until the process ends.
    static Dienststand* d = new Dienststand;
    return *d;
}

}  // namespace vx::host
