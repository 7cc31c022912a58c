/*
 * Lists the modes of a RandR output and switches it to another one, moving the neighbouring
 * displays so that the desktop keeps its arrangement. Each public call that talks to the server
 * opens its own connection and closes it on return, so no state outlives a call.
 * anzeigemodus_setzen finds the mode id, collects the active CRTCs, has anordnung_nach_modus
 * compute the new layout, which is pure arithmetic, and then applies it under a server grab. Modes
 * are matched through modus_aus, so a target should come from anzeigemodi_lesen.
 */
#include "plattform/anzeigemodi_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "plattform/x11.h"

namespace vx::plattform {

namespace {

// unique_ptr skips its deleter for null, so a failed XOpenDisplay never reaches XCloseDisplay.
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
    // Xlib wants this before its other calls when several threads use it; repeated calls do no
    // harm.
    XInitThreads();
    x11_verbindungsverlust_abfangen();
    return DisplayRef(XOpenDisplay(nullptr));
}

Modus modus_aus(const XRRModeInfo& m) {
    Modus aus{m.width, m.height, 0};
    // The refresh rate in millihertz is the pixel clock over the pixels of a whole frame, blanking
    // included: 148500000 * 1000 / (2200 * 1125) = 60000. Double scan sends each line twice;
    // interlace sends half the lines per field, so the field rate results.
    double zeilen = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) zeilen *= 2;
    if (m.modeFlags & RR_Interlace) zeilen /= 2;
    if (m.hTotal && zeilen > 0) aus.mhz = uint32_t(std::lround(double(m.dotClock) * 1000.0 / (m.hTotal * zeilen)));
    return aus;
}

// The result points into `r` and is valid only as long as that is; null when the id is not listed.
const XRRModeInfo* modus_info(XRRScreenResources* r, RRMode id) {
    for (int i = 0; i < r->nmode; ++i)
        if (r->modes[i].id == id) return &r->modes[i];
    return nullptr;
}

// Members are destroyed in reverse order, so the display closes last.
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
    // Asking for an unknown output id would raise an X protocol error instead of returning null,
    // so the id is looked up in the list first.
    bool bekannt = false;
    for (int i = 0; i < l.res->noutput; ++i) bekannt |= l.res->outputs[i] == ausgang;
    if (!bekannt) return std::nullopt;
    l.info.reset(XRRGetOutputInfo(l.dpy.get(), l.res.get(), ausgang));
    if (!l.info) return std::nullopt;
    return l;
}

bool ueberlappen(const Bildschirmflaeche& a, const Bildschirmflaeche& b) {
    // The comparisons are strict: a display ending at x 1920 and one starting there only touch.
    return a.x < b.x + b.breite && b.x < a.x + a.breite && a.y < b.y + b.hoehe && b.y < a.y + a.hoehe;
}

// Two displays overlap in `neu` that did not in `alt`.
bool neue_ueberlappung(const std::vector<Bildschirmflaeche>& alt, const std::vector<Bildschirmflaeche>& neu) {
    // Both lists must have the same displays in the same order. Pairs that already overlapped,
    // such as mirrored ones, are no objection.
    for (size_t i = 0; i < neu.size(); ++i)
        for (size_t j = i + 1; j < neu.size(); ++j)
            if (ueberlappen(neu[i], neu[j]) && !ueberlappen(alt[i], alt[j])) return true;
    return false;
}

// Display `geaendert` at its new size, the displays right of its old right
// edge moved by `dx`, those below its old bottom edge by `dy`.
std::vector<Bildschirmflaeche> verschoben(const std::vector<Bildschirmflaeche>& lage, size_t geaendert, int breite,
                                          int hoehe, int dx, int dy) {
    const Bildschirmflaeche& a = lage[geaendert];
    std::vector<Bildschirmflaeche> neu = lage;
    neu[geaendert].breite = breite;
    neu[geaendert].hoehe = hoehe;
    // Compared against the old edges: when a 1920x1080 display at 0,0 becomes 2560x1440, its
    // neighbour at 1920,0 moves to 2560,0. Its y stays, since 0 lies above the old bottom edge of
    // 1080.
    for (size_t i = 0; i < lage.size(); ++i) {
        if (i == geaendert) continue;
        if (lage[i].x >= a.x + a.breite) neu[i].x += dx;
        if (lage[i].y >= a.y + a.hoehe) neu[i].y += dy;
    }
    return neu;
}

// 1920 pixels give 1920 * 254 / 960 = 508 mm; the lower bound of 1 keeps tiny sizes from rounding
// to 0 mm.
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
        // Modes with different timings can come out equal after rounding; one of them is kept.
        if (std::find(aus.modi.begin(), aus.modi.end(), mo) == aus.modi.end()) aus.modi.push_back(mo);
    }
    // An output that is switched off has no CRTC, and `jetzt` then keeps its initial value.
    if (l->info->crtc != None) {
        CrtcRef c(XRRGetCrtcInfo(l->dpy.get(), l->res.get(), l->info->crtc));
        if (c && c->mode != None) {
            if (const XRRModeInfo* m = modus_info(l->res.get(), c->mode)) aus.jetzt = modus_aus(*m);
            aus.gedreht = (c->rotation & (RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270)) != 0;
        }
    }
    return aus;
}

std::vector<Bildschirmflaeche> anordnung_nach_modus(const std::vector<Bildschirmflaeche>& lage, size_t geaendert,
                                                    int breite, int hoehe) {
    if (geaendert >= lage.size()) return lage;
    const int dx = breite - lage[geaendert].breite, dy = hoehe - lage[geaendert].hoehe;
    // Closing the gap after shrinking can push displays together. Take 1920x1080 displays at 0,0,
    // at 0,1080 and at 1920,1080: if the first becomes 1280x720, the others land at 0,720 and
    // 1280,720 and overlap. The second attempt then drops the negative shifts and leaves both
    // where they were.
    std::vector<Bildschirmflaeche> neu = verschoben(lage, geaendert, breite, hoehe, dx, dy);
    // Growth alone never brings two displays together.
    if (neue_ueberlappung(lage, neu)) neu = verschoben(lage, geaendert, breite, hoehe, std::max(dx, 0), std::max(dy, 0));
    return neu;
}

// Returns 0 on success, -1 when it gives up before changing anything, otherwise the RandR status
// of the step that failed.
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
    XRRScreenResources* r = l->res.get();
    const RRCrtc crtc = l->info->crtc;
    // Every CRTC that shows a picture, this output's among them.
    std::vector<RRCrtc> crtcs;
    std::vector<CrtcRef> infos;
    std::vector<Bildschirmflaeche> lage;
    size_t geaendert = SIZE_MAX;
    for (int i = 0; i < r->ncrtc; ++i) {
        CrtcRef c(XRRGetCrtcInfo(dpy, r, r->crtcs[i]));
        if (!c || c->mode == None) continue;
        // `lage`, `crtcs` and `infos` run in parallel, so this index holds for all three.
        if (r->crtcs[i] == crtc) geaendert = lage.size();
        lage.push_back({c->x, c->y, int(c->width), int(c->height)});
        crtcs.push_back(r->crtcs[i]);
        infos.push_back(std::move(c));
    }
    if (geaendert == SIZE_MAX) return -1;
    const XRRCrtcInfo& c = *infos[geaendert];
    // A CRTC's size is given after rotation, a mode's before it: 2560x1440 turned by 90 degrees
    // covers 1440x2560.
    const bool quer = (c.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    const std::vector<Bildschirmflaeche> neu =
        anordnung_nach_modus(lage, geaendert, int(quer ? ziel.hoehe : ziel.breite), int(quer ? ziel.breite : ziel.hoehe));
    int breite = 0, hoehe = 0;
    for (const Bildschirmflaeche& f : neu) {
        breite = std::max(breite, f.x + f.breite);
        hoehe = std::max(hoehe, f.y + f.hoehe);
    }
    // Holds off other clients until the layout is complete. Nothing may return between here and
    // the ungrab.
    XGrabServer(dpy);
    // A screen that holds the old and the new layout first, so that every
    // CRTC fits at every step; the new layout's size after.
    const int jetzt_b = DisplayWidth(dpy, DefaultScreen(dpy)), jetzt_h = DisplayHeight(dpy, DefaultScreen(dpy));
    // Xlib recorded the current size when this connection opened. Growing from 3840x1080 to
    // 4480x1440 happens here; when shrinking, the old size stays until the last step.
    if (breite > jetzt_b || hoehe > jetzt_h) bildschirm_setzen(dpy, std::max(breite, jetzt_b), std::max(hoehe, jetzt_h));
    Status s = RRSetConfigSuccess;
    for (size_t i = 0; i < neu.size() && s == RRSetConfigSuccess; ++i) {
        if (i == geaendert || neu[i] == lage[i]) continue;
        const XRRCrtcInfo& n = *infos[i];
        s = XRRSetCrtcConfig(dpy, r, crtcs[i], CurrentTime, neu[i].x, neu[i].y, n.mode, n.rotation, n.outputs,
                             n.noutput);
    }
    RROutput o = ausgang;
    // The neighbours have moved by now; this display keeps its position and rotation and changes
    // only its mode.
    if (s == RRSetConfigSuccess) s = XRRSetCrtcConfig(dpy, r, crtc, CurrentTime, c.x, c.y, id, c.rotation, &o, 1);
    if (s == RRSetConfigSuccess) bildschirm_setzen(dpy, breite, hoehe);
    XUngrabServer(dpy);
    // Sends the buffered ungrab and waits until the server has handled it.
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
        // The name is compared exactly, with its length taken from nameLen; disconnected outputs
        // are searched too.
        if (o && name == std::string(o->name, size_t(o->nameLen))) return uint32_t(r->outputs[i]);
    }
    return std::nullopt;
}

}  // namespace vx::plattform
