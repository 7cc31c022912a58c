#include "plattform/codecstatus.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vx::codec {

namespace {

// 0 unread, 1 present, 2 absent.
std::atomic<int> g_hardware{0};

}  // namespace

bool hardware_abgeschaltet() {
    int w = g_hardware.load(std::memory_order_acquire);
    if (w == 0) {
        const char* e = std::getenv("VX_OHNE_HARDWARECODEC");
        int gelesen = (e && std::strcmp(e, "1") == 0) ? 2 : 1;
        g_hardware.compare_exchange_strong(w, gelesen, std::memory_order_acq_rel);
        w = g_hardware.load(std::memory_order_acquire);
    }
    return w == 2;
}

void hardware_abschalten(bool abgeschaltet) {
    g_hardware.store(abgeschaltet ? 2 : 1, std::memory_order_release);
}

}  // namespace vx::codec
