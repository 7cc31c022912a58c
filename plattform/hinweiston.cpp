#include "plattform/hinweiston.h"

#include <canberra.h>

#include <mutex>

#include "plattform/x11.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>

namespace vx::plattform {

namespace {

// One context for the process: destroying it would cut off a sound still
// playing. A context whose play failed is dropped, so that the next alert
// finds a sound server that started meanwhile.
struct Klang {
    std::mutex m;
    ca_context* kontext = nullptr;
};

Klang& klang() {
    static Klang* k = new Klang;
    return *k;
}

// The theme's sound through libcanberra; the library's error otherwise.
std::string klangthema_spielen(const char* ereignis, const char* beschreibung) {
    Klang& k = klang();
    std::lock_guard lock(k.m);
    int r = CA_SUCCESS;
    if (!k.kontext) {
        r = ca_context_create(&k.kontext);
        if (r == CA_SUCCESS) r = ca_context_change_props(k.kontext, CA_PROP_APPLICATION_NAME, "Vexandrial",
                                                         CA_PROP_APPLICATION_ID, "local.vexandrial", nullptr);
        if (r == CA_SUCCESS) r = ca_context_open(k.kontext);
    }
    if (r == CA_SUCCESS)
        r = ca_context_play(k.kontext, 0, CA_PROP_EVENT_ID, ereignis, CA_PROP_EVENT_DESCRIPTION, beschreibung, nullptr);
    if (r == CA_SUCCESS) return {};
    if (k.kontext) ca_context_destroy(k.kontext);
    k.kontext = nullptr;
    return std::string("libcanberra: ") + ca_strerror(r);
}

bool glocke_laeuten() {
    Display* d = x11_oeffnen(nullptr);
    if (!d) return false;
    XBell(d, 0);
    XCloseDisplay(d);  // sends the request before it closes
    return true;
}

}  // namespace

Hinweiston hinweiston_spielen(const char* ereignis, const char* beschreibung) {
    Hinweiston h;
    h.grund = klangthema_spielen(ereignis, beschreibung);
    if (h.grund.empty()) {
        h.weg = Tonweg::Klangthema;
        return h;
    }
    h.weg = glocke_laeuten() ? Tonweg::Glocke : Tonweg::Keiner;
    return h;
}

}  // namespace vx::plattform
