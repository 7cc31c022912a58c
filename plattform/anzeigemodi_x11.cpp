#include "plattform/anzeigemodi_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "plattform/x11.h"

namespace vx::plattform {

namespace {

struct DisplayZu {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct RessourcenZu {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct AusgangZu {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcZu {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using DisplayRef = std::unique_ptr<Display, DisplayZu>;
using RessourcenRef = std::unique_ptr<XRRScreenResources, RessourcenZu>;
using AusgangRef = std::unique_ptr<XRROutputInfo, AusgangZu>;
using CrtcRef = std::unique_ptr<XRRCrtcInfo, CrtcZu>;

DisplayRef oeffnen() {
    XInitThreads();
    x11_verbindungsverlust_abfangen();
    return DisplayRef(XOpenDisplay(nullptr));
}

Modus modus_aus(const XRRModeInfo& m) {
    Modus aus{m.width, m.height, 0};
    double zeilen = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) zeilen *= 2;
    if (m.modeFlags & RR_Interlace) zeilen /= 2;
    if (m.hTotal && zeilen > 0) aus.mhz = uint32_t(std::lround(double(m.dotClock) * 1000.0 / (m.hTotal * zeilen)));
    return aus;
}

const XRRModeInfo* modus_info(XRRScreenResources* r, RRMode id) {
    for (int i = 0; i < r->nmode; ++i)
        if (r->modes[i].id == id) return &r->modes[i];
    return nullptr;
}

struct Ausgangslage {
    DisplayRef dpy;
    RessourcenRef res;
    AusgangRef info;
};

std::optional<Ausgangslage> ausgang_oeffnen(uint32_t ausgang) {
    Ausgangslage l{oeffnen(), nullptr, nullptr};
    if (!l.dpy) return std::nullopt;
    int ereignis = 0, fehler = 0;
    if (!XRRQueryExtension(l.dpy.get(), &ereignis, &fehler)) return std::nullopt;
    l.res.reset(XRRGetScreenResourcesCurrent(l.dpy.get(), DefaultRootWindow(l.dpy.get())));
    if (!l.res) return std::nullopt;
    bool bekannt = false;
    for (int i = 0; i < l.res->noutput; ++i) bekannt |= l.res->outputs[i] == ausgang;
    if (!bekannt) return std::nullopt;
    l.info.reset(XRRGetOutputInfo(l.dpy.get(), l.res.get(), ausgang));
    if (!l.info) return std::nullopt;
    return l;
}

// The screen size that holds every active CRTC, with `crtc` at `b` x `h`.
void bildschirm_umfang(Display* dpy, XRRScreenResources* r, RRCrtc crtc, int b, int h, int& breite, int& hoehe) {
    breite = hoehe = 0;
    for (int i = 0; i < r->ncrtc; ++i) {
        CrtcRef c(XRRGetCrtcInfo(dpy, r, r->crtcs[i]));
        if (!c || (c->mode == None && r->crtcs[i] != crtc)) continue;
        int cb = r->crtcs[i] == crtc ? b : int(c->width), ch = r->crtcs[i] == crtc ? h : int(c->height);
        breite = std::max(breite, c->x + cb);
        hoehe = std::max(hoehe, c->y + ch);
    }
}

void bildschirm_setzen(Display* dpy, int breite, int hoehe) {
    // Keep 96 dots per inch; the physical size matters to nobody here.
    XRRSetScreenSize(dpy, DefaultRootWindow(dpy), breite, hoehe, std::max(1, breite * 254 / 960),
                     std::max(1, hoehe * 254 / 960));
}

}  // namespace

std::optional<Modusliste> anzeigemodi_lesen(uint32_t ausgang) {
    auto l = ausgang_oeffnen(ausgang);
    if (!l) return std::nullopt;
    Modusliste aus;
    for (int i = 0; i < l->info->nmode; ++i) {
        const XRRModeInfo* m = modus_info(l->res.get(), l->info->modes[i]);
        if (!m) continue;
        Modus mo = modus_aus(*m);
        if (std::find(aus.modi.begin(), aus.modi.end(), mo) == aus.modi.end()) aus.modi.push_back(mo);
    }
    if (l->info->crtc != None) {
        CrtcRef c(XRRGetCrtcInfo(l->dpy.get(), l->res.get(), l->info->crtc));
        if (c && c->mode != None) {
            if (const XRRModeInfo* m = modus_info(l->res.get(), c->mode)) aus.jetzt = modus_aus(*m);
            aus.gedreht = (c->rotation & (RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) != 0;
        }
    }
    return aus;
}

int anzeigemodus_setzen(uint32_t ausgang, const Modus& ziel) {
    auto l = ausgang_oeffnen(ausgang);
    if (!l || l->info->crtc == None) return -1;
    RRMode id = None;
    for (int i = 0; i < l->info->nmode && id == None; ++i) {
        const XRRModeInfo* m = modus_info(l->res.get(), l->info->modes[i]);
        if (m && modus_aus(*m) == ziel) id = m->id;
    }
    if (id == None) return -1;
    Display* dpy = l->dpy.get();
    RRCrtc crtc = l->info->crtc;
    CrtcRef c(XRRGetCrtcInfo(dpy, l->res.get(), crtc));
    if (!c) return -1;
    int breite = 0, hoehe = 0;
    bildschirm_umfang(dpy, l->res.get(), crtc, int(ziel.breite), int(ziel.hoehe), breite, hoehe);
    XGrabServer(dpy);
    // A larger screen first, so the CRTC fits; a smaller one after.
    bool groesser = breite > DisplayWidth(dpy, DefaultScreen(dpy)) || hoehe > DisplayHeight(dpy, DefaultScreen(dpy));
    if (groesser) bildschirm_setzen(dpy, std::max(breite, DisplayWidth(dpy, DefaultScreen(dpy))),
                                    std::max(hoehe, DisplayHeight(dpy, DefaultScreen(dpy))));
    RROutput o = ausgang;
    Status s = XRRSetCrtcConfig(dpy, l->res.get(), crtc, CurrentTime, c->x, c->y, id, c->rotation, &o, 1);
    if (s == RRSetConfigSuccess) bildschirm_setzen(dpy, breite, hoehe);
    XUngrabServer(dpy);
    XSync(dpy, False);
    return s == RRSetConfigSuccess ? 0 : int(s);
}

std::optional<uint32_t> ausgang_suchen(const std::string& name) {
    DisplayRef dpy = oeffnen();
    if (!dpy) return std::nullopt;
    RessourcenRef r(XRRGetScreenResourcesCurrent(dpy.get(), DefaultRootWindow(dpy.get())));
    if (!r) return std::nullopt;
    for (int i = 0; i < r->noutput; ++i) {
        AusgangRef o(XRRGetOutputInfo(dpy.get(), r.get(), r->outputs[i]));
        if (o && name == std::string(o->name, size_t(o->nameLen))) return uint32_t(r->outputs[i]);
    }
    return std::nullopt;
}

}  // namespace vx::plattform
