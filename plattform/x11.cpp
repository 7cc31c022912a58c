/*
 * Opens X connections with process-wide handlers in place and answers small questions over them:
 * output area, pointer place, keyboard type, Caps Lock. Every connection made here goes through
 * x11_oeffnen, which runs x11_vorbereiten first. Protocol errors are noted per thread and fetched
 * with x11_fehler_nehmen, while a lost connection ends the process. Functions that take a display
 * leave it open for their caller.
 */
#include "plattform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace vx::plattform {

namespace {

// Xlib runs the handler on the thread that reads the error from the connection; a later error
// overwrites one not yet taken.
thread_local int t_letzter_fehler = 0;

int fehler_merken(Display*, XErrorEvent* e) {
    t_letzter_fehler = e->error_code;
    return 0;
}

std::atomic<bool> g_verbindung_verloren{false};
std::atomic<void (*)()> g_abschied{nullptr};

int verbindung_verloren(Display*) {
    // exchange returns the old value, so exactly one thread sees false and goes on, even when
    // several connections break at once.
    if (g_verbindung_verloren.exchange(true)) {
        // Another thread ends the process; returning would make Xlib exit too.
        for (;;) ::pause();
    }
    static constexpr char TEXT[] = "Verbindung zum X-Server verloren - das Programm endet\n";
    // Written unbuffered and before the farewell, so the message is out even if that call takes
    // long.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, TEXT, sizeof TEXT - 1);
    if (auto* abschied = g_abschied.load()) abschied();
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace

void x11_verbindungsverlust_abfangen() { XSetIOErrorHandler(verbindung_verloren); }

void x11_verlust_abschied_setzen(void (*abschied)()) { g_abschied.store(abschied); }

bool x11_vorbereiten() {
    // A static local is initialised once, with other threads waiting for it; a refusal is
    // remembered too and not retried.
    static const bool bereit = [] {
        if (XInitThreads() == 0) return false;
        XSetErrorHandler(fehler_merken);
        x11_verbindungsverlust_abfangen();
        return true;
    }();
    return bereit;
}

int x11_fehler_nehmen() {
    int f = t_letzter_fehler;
    t_letzter_fehler = 0;
    return f;
}

_XDisplay* x11_oeffnen(const char* anzeige) {
    if (!x11_vorbereiten()) return nullptr;
    return XOpenDisplay(anzeige);
}

std::optional<Bildschirmflaeche> x11_ausgang_flaeche(_XDisplay* d, uint32_t ausgang) {
    std::optional<Bildschirmflaeche> f;
    // The Current variant returns the configuration the server already holds, without a slow probe
    // of the hardware.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (!res) return f;
    XRROutputInfo* info = XRRGetOutputInfo(d, res, RROutput(ausgang));
    // A connected output that is switched off has no CRTC and therefore no area.
    if (info && info->connection == RR_Connected && info->crtc != None) {
        if (XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, info->crtc)) {
            if (c->mode != None && c->width > 0 && c->height > 0)
                f = Bildschirmflaeche{c->x, c->y, int(c->width), int(c->height)};
            XRRFreeCrtcInfo(c);
        }
    }
    if (info) XRRFreeOutputInfo(info);
    XRRFreeScreenResources(res);
    // An output that is gone answers with an error: it only means "not there".
    XSync(d, False);
    // This also discards an older error the thread had not taken yet, so a caller must fetch its
    // own before calling.
    x11_fehler_nehmen();
    return f;
}

bool x11_zeigerort(_XDisplay* d, int& x, int& y) {
    Window wurzel = 0, kind = 0;
    int fx = 0, fy = 0;
    unsigned maske = 0;
    // The query also yields false when the pointer is on another screen of the display.
    return XQueryPointer(d, DefaultRootWindow(d), &wurzel, &kind, &x, &y, &fx, &fy, &maske) != 0;
}

namespace {

// At most this much of the rules names is read: five short names.
constexpr long XKB_NAMEN_HOECHSTENS = 1024;

bool beginnt_mit(std::string_view text, std::string_view anfang) { return text.substr(0, anfang.size()) == anfang; }

}  // namespace

uint8_t tastaturtyp_aus_xkb(std::string_view modell, std::string_view belegungen) {
    // Without a comma find gives npos and the whole text is taken. Model "pc105" with "de,us"
    // compares "de" and gives 1; with "us" or an empty layout it gives 0.
    const std::string_view erste = belegungen.substr(0, belegungen.find(','));
    if (beginnt_mit(modell, "jp") || erste == "jp") return 2;
    const bool iso_modell = modell == "pc102" || modell == "pc105" || modell == "abnt2";
    if (iso_modell && !erste.empty() && erste != "us") return 1;
    return 0;
}

uint8_t x11_tastaturtyp(_XDisplay* d) {
    if (!d) return 0;
    const Atom namen = XInternAtom(d, "_XKB_RULES_NAMES", True);
    if (namen == None) return 0;
    Atom typ = None;
    int format = 0;
    unsigned long anzahl = 0, rest = 0;
    unsigned char* daten = nullptr;
    // The length counts 32-bit units: 1024 / 4 = 256 units are 1024 bytes, and anything longer is
    // cut off.
    if (XGetWindowProperty(d, DefaultRootWindow(d), namen, 0, XKB_NAMEN_HOECHSTENS / 4, False, XA_STRING, &typ,
                           &format, &anzahl, &rest, &daten) != Success)
        return 0;
    // Frees the property data on every return below; the views in teile point into it and must not
    // outlive it.
    std::unique_ptr<unsigned char, int (*)(void*)> halter(daten, XFree);
    if (typ != XA_STRING || format != 8 || !daten) return 0;
    // rules, model, layout, variant, options, each ended by a zero byte
    const std::string_view alles(reinterpret_cast<const char*>(daten), anzahl);
    std::string_view teile[3];
    size_t pos = 0;
    for (std::string_view& teil : teile) {
        if (pos >= alles.size()) break;
        // For "evdev\0pc105\0de\0" the ends are 5, 11 and 14, giving "evdev", "pc105" and "de". A
        // missing last zero byte ends the part at the end of the data, and parts not reached stay
        // empty.
        const size_t ende = std::min(alles.find('\0', pos), alles.size());
        teil = alles.substr(pos, ende - pos);
        pos = ende + 1;
    }
    return tastaturtyp_aus_xkb(teile[1], teile[2]);
}

uint8_t tastaturtyp_dieses_systems() {
    _XDisplay* d = x11_oeffnen(nullptr);
    if (!d) return 0;
    const uint8_t typ = x11_tastaturtyp(d);
    XCloseDisplay(d);
    return typ;
}

std::unique_ptr<Feststellleser> Feststellleser::oeffnen(const char* anzeige) {
    _XDisplay* d = x11_oeffnen(anzeige);
    if (!d) return nullptr;
    return std::unique_ptr<Feststellleser>(new Feststellleser(d));
}

Feststellleser::~Feststellleser() { XCloseDisplay(d_); }

bool Feststellleser::an() {
    XkbStateRec stand{};
    if (XkbGetState(d_, XkbUseCoreKbd, &stand) != Success) return false;
    // Only the locked modifiers count, so a Lock modifier that is merely held down does not read
    // as on.
    return (stand.locked_mods & LockMask) != 0;
}

}  // namespace vx::plattform
