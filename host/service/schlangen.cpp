#include "host/service/schlangen.h"

namespace vx::host {

namespace {

// Never destroyed: work on them may still run while the process exits.
dispatch::Schlange& schlange(const char* label) { return *new dispatch::Schlange(label); }

}  // namespace

dispatch::Schlange& zustand_schlange() {
    static dispatch::Schlange& s = schlange("local.vexandrial.zustand");
    return s;
}

dispatch::Schlange& takt_schlange() {
    static dispatch::Schlange& s = schlange("local.vexandrial.takt");
    return s;
}

dispatch::Schlange& sperre_schlange() {
    static dispatch::Schlange& s = schlange("local.vexandrial.sperre");
    return s;
}

}  // namespace vx::host
