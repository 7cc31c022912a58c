#include "host/service/sitzung.h"

namespace vx::host {

namespace {

struct Zuschauername {
    std::mutex sperre;
    std::string name;
};

Zuschauername& name_zustand() {
    static Zuschauername* z = new Zuschauername;
    return *z;
}

}  // namespace

Sitzung& sitzung() {
    // Never destroyed: connection and queue threads use it until the end.
    static Sitzung* s = new Sitzung;
    return *s;
}

void zuschauer_name_setzen(const std::string& name) {
    auto& z = name_zustand();
    std::lock_guard lock(z.sperre);
    z.name = name.substr(0, 40);
}

std::string zuschauer_name() {
    auto& z = name_zustand();
    std::lock_guard lock(z.sperre);
    return z.name;
}

int zuschauer_da() { return sitzung().zuschauer_socket.load() >= 0 ? 1 : 0; }

}  // namespace vx::host
