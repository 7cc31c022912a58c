#include "plattform/anzeigen_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plattform/x11.h"

namespace vx::plattform {

namespace {

constexpr uint8_t EDID_KOPF[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t EDID_BLOCK = 128;

struct Schliessen {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using Verbindung = std::unique_ptr<Display, Schliessen>;

double bildrate(const XRRModeInfo& m) {
    if (m.hTotal == 0 || m.vTotal == 0 || m.dotClock == 0) return 0;
    double v = double(m.vTotal);
    if (m.modeFlags & RR_DoubleScan) v *= 2;
    if (m.modeFlags & RR_Interlace) v /= 2;
    return double(m.dotClock) / (double(m.hTotal) * v);
}

const XRRModeInfo* modus_suchen(const XRRScreenResources& res, RRMode id) {
    for (int i = 0; i < res.nmode; ++i)
        if (res.modes[i].id == id) return &res.modes[i];
    return nullptr;
}

constexpr auto VERBINDEN_FRIST = std::chrono::seconds(3);
constexpr auto VERBINDEN_PAUSE = std::chrono::milliseconds(50);

// The idle connection that keeps the server from resetting. It is an XCB
// connection: unlike Xlib, XCB never ends the process when the server goes,
// so a connection to a server that went away can simply be dropped.
struct Halteverbindung {
    std::mutex sperre;
    std::string anzeige;  // the $DISPLAY it belongs to
    xcb_connection_t* verbindung = nullptr;
    bool gewartet = false;  // the first wait for the server is over
};
Halteverbindung& halteverbindung() {
    static auto* h = new Halteverbindung;
    return *h;
}

// True while the server has not closed the connection. Nothing is ever
// asked over it, so anything readable is the end of the stream.
bool haelt_noch(xcb_connection_t* c) {
    if (xcb_connection_has_error(c)) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
}

// Opens the idle connection when there is none for `anzeige` (or the old
// one's server went away).
void halten(const std::string& anzeige) {
    Halteverbindung& h = halteverbindung();
    std::lock_guard lock(h.sperre);
    if (h.verbindung && h.anzeige == anzeige && haelt_noch(h.verbindung)) return;
    if (h.verbindung) xcb_disconnect(h.verbindung);
    h.verbindung = xcb_connect(anzeige.c_str(), nullptr);
    h.anzeige = anzeige;
    if (xcb_connection_has_error(h.verbindung)) {
        xcb_disconnect(h.verbindung);
        h.verbindung = nullptr;
    }
}

// A connection of our own for one reading. Only the first call waits for a
// server that does not answer yet (one just started, or resetting); later
// calls try once, so a server that is gone for good costs 3 s only once.
Verbindung verbinden(const std::string& anzeige) {
    Halteverbindung& h = halteverbindung();
    bool warten = false;
    {
        std::lock_guard lock(h.sperre);
        warten = !h.gewartet;
        h.gewartet = true;
    }
    const auto ende = std::chrono::steady_clock::now() + VERBINDEN_FRIST;
    for (;;) {
        halten(anzeige);
        if (Verbindung d{x11_oeffnen(anzeige.c_str())}) return d;
        if (!warten || std::chrono::steady_clock::now() >= ende) return nullptr;
        std::this_thread::sleep_for(VERBINDEN_PAUSE);
    }
}

void edid_holen(Display* d, RROutput ausgang, Anzeige& a) {
    Atom edid = XInternAtom(d, "EDID", True);
    if (edid == None) return;
    Atom typ = None;
    int format = 0;
    unsigned long anzahl = 0, rest = 0;
    unsigned char* daten = nullptr;
    if (XRRGetOutputProperty(d, ausgang, edid, 0, 256, False, False, AnyPropertyType, &typ, &format, &anzahl, &rest,
                             &daten) == Success &&
        daten != nullptr && format == 8)
        edid_lesen(daten, anzahl, a);
    if (daten) XFree(daten);
}

}  // namespace

bool edid_lesen(const uint8_t* p, size_t laenge, Anzeige& a) {
    if (p == nullptr || laenge < EDID_BLOCK) return false;
    for (size_t i = 0; i < 8; ++i)
        if (p[i] != EDID_KOPF[i]) return false;
    a.hersteller = uint32_t(p[8]) << 8 | p[9];
    a.modell = uint32_t(p[10]) | uint32_t(p[11]) << 8;
    a.seriennummer = uint32_t(p[12]) | uint32_t(p[13]) << 8 | uint32_t(p[14]) << 16 | uint32_t(p[15]) << 24;
    // Four 18-byte descriptors from byte 54; 0xFC holds the monitor name,
    // ended by a line feed or padded with blanks.
    for (size_t d = 54; d + 18 <= 126; d += 18) {
        if (p[d] != 0 || p[d + 1] != 0 || p[d + 3] != 0xFC) continue;
        std::string name;
        for (size_t i = d + 5; i < d + 18 && p[i] != 0x0A; ++i)
            if (p[i] >= 0x20 && p[i] < 0x7F) name.push_back(char(p[i]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        a.name = name;
        break;
    }
    return true;
}

Ergebnis<std::vector<Anzeige>> anzeigen_lesen() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return Fehler{"kein X-Bildschirm (DISPLAY ist nicht gesetzt)"};
    const std::string anzeige = name;
    Verbindung d = verbinden(anzeige);
    if (!d) return Fehler{"keine Verbindung zum X-Server " + anzeige};
    // Asked through the core protocol first: libXrandr's own question keeps
    // a few bytes per connection for a server without RandR and never gives
    // them back.
    int opcode = 0, ereignis = 0, fehler = 0;
    if (!XQueryExtension(d.get(), "RANDR", &opcode, &ereignis, &fehler) ||
        !XRRQueryExtension(d.get(), &ereignis, &fehler))
        return Fehler{"der X-Server " + anzeige + " hat kein RandR"};
    Window wurzel = DefaultRootWindow(d.get());
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d.get(), wurzel);
    if (res == nullptr) return Fehler{"RandR des X-Servers " + anzeige + " liefert keine Bildschirmdaten"};
    RROutput primaer = XRRGetOutputPrimary(d.get(), wurzel);
    std::vector<Anzeige> liste;
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d.get(), res, res->outputs[i]);
        if (info == nullptr) continue;
        if (info->connection == RR_Connected && info->crtc != None) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(d.get(), res, info->crtc);
            if (crtc != nullptr && crtc->width > 0 && crtc->height > 0) {
                Anzeige a;
                a.id = uint32_t(res->outputs[i]);
                a.ausgang.assign(info->name, size_t(info->nameLen));
                a.einheit = uint32_t(i);
                a.x = crtc->x;
                a.y = crtc->y;
                a.breite = crtc->width;
                a.hoehe = crtc->height;
                if (const XRRModeInfo* m = modus_suchen(*res, crtc->mode)) a.hz = bildrate(*m);
                if (info->npreferred > 0 && info->nmode > 0)
                    if (const XRRModeInfo* m = modus_suchen(*res, info->modes[0])) {
                        a.nativ_breite = m->width;
                        a.nativ_hoehe = m->height;
                    }
                a.haupt = res->outputs[i] == primaer;
                edid_holen(d.get(), res->outputs[i], a);
                liste.push_back(std::move(a));
            }
            if (crtc) XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
    return liste;
}

bool bildschirmschoner_aussetzen(bool an) {
    // One connection of its own, kept while the suspension holds: the
    // server ends it when the client goes.
    static std::mutex sperre;
    static Display* gehalten = nullptr;
    std::lock_guard lock(sperre);
    if (!an) {
        if (gehalten) {
            XScreenSaverSuspend(gehalten, False);
            XCloseDisplay(gehalten);
            gehalten = nullptr;
        }
        return true;
    }
    if (gehalten) return true;
    Display* d = x11_oeffnen(nullptr);
    if (d == nullptr) return false;
    int e = 0, f = 0;
    if (XScreenSaverQueryExtension(d, &e, &f)) XScreenSaverSuspend(d, True);
    XResetScreenSaver(d);
    XFlush(d);
    gehalten = d;
    return true;
}

Ergebnis<Nichts> bildschirm_wecken() {
    Verbindung d(x11_oeffnen(nullptr));
    if (!d) return Fehler{"keine Verbindung zum X-Server"};
    // The reset ends the saver and counts as input for the idle time.
    XForceScreenSaver(d.get(), ScreenSaverReset);
    int ereignis = 0, fehler = 0;
    if (DPMSQueryExtension(d.get(), &ereignis, &fehler) && DPMSCapable(d.get())) {
        CARD16 stufe = DPMSModeOn;
        BOOL an = False;
        if (DPMSInfo(d.get(), &stufe, &an) && an && stufe != DPMSModeOn) DPMSForceLevel(d.get(), DPMSModeOn);
    }
    XSync(d.get(), False);
    if (const int code = x11_fehler_nehmen(); code != 0)
        return Fehler{"der X-Server lehnt das Wecken ab (Fehler " + std::to_string(code) + ")"};
    return erfolg();
}

}  // namespace vx::plattform
