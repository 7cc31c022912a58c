#include "host/basis/lebenslauf.h"

namespace vx::host {

dispatch::Schlange& lebenslauf_schlange() {
    // Never destroyed: work on it may still run while the process exits.
    static dispatch::Schlange& s = *new dispatch::Schlange("local.vexandrial.lebenslauf");
    return s;
}

dispatch::Schlange& aufnahme_schlange() {
    static dispatch::Schlange& s = *new dispatch::Schlange("local.vexandrial.capture");
    return s;
}

}  // namespace vx::host
