/*
 * Covers an X screen with one flat-coloured window that notes the input reaching it, and reads
 * pixels back so that tests can compare them with drawn frames. The window object holds one
 * display connection from construction to destruction, and the click, key and text waits all draw
 * from that connection's single event queue. The click and key waits throw away what they read,
 * while the collecting path files it into a growing text and a growing list of entries, so an
 * event taken by the first kind of wait is missing from the second. The screen readers open a
 * connection of their own for each call; the reader for an SDL window borrows SDL's.
 */
#include "tests/steuerung/farbfenster.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vx::test {

namespace {

Display* dpy(void* p) { return static_cast<Display*>(p); }

}  // namespace

Farbfenster::Farbfenster(const std::string& anzeige, uint32_t farbe) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) throw std::runtime_error("XOpenDisplay " + anzeige);
    anzeige_ = d;
    const int bildschirm = DefaultScreen(d);
    XSetWindowAttributes a{};
    // The window manager leaves such a window alone: no frame, no placement, but no focus either,
    // which is why nach_vorn sets the focus itself.
    a.override_redirect = True;
    // The colour goes in as a raw pixel value, so 0xRRGGBB relies on a visual with that channel
    // layout.
    a.background_pixel = farbe;
    a.event_mask = ButtonPressMask | KeyPressMask;
    fenster_ = XCreateWindow(d, RootWindow(d, bildschirm), 0, 0, unsigned(DisplayWidth(d, bildschirm)),
                             unsigned(DisplayHeight(d, bildschirm)), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, fenster_);
    XSync(d, False);
    // Only after mapping: X answers a focus request for a window that is not viewable with
    // BadMatch.
    nach_vorn();
}

Farbfenster::~Farbfenster() {
    XDestroyWindow(dpy(anzeige_), fenster_);
    XCloseDisplay(dpy(anzeige_));
}

void Farbfenster::farbe_setzen(uint32_t farbe) {
    XSetWindowBackground(dpy(anzeige_), fenster_, farbe);
    // A new background alone leaves the pixels on screen as they were; clearing fills the window
    // with it.
    XClearWindow(dpy(anzeige_), fenster_);
    XSync(dpy(anzeige_), False);
}

void Farbfenster::nach_vorn() {
    XRaiseWindow(dpy(anzeige_), fenster_);
    XSetInputFocus(dpy(anzeige_), fenster_, RevertToParent, CurrentTime);
    XSync(dpy(anzeige_), False);
}

// Without a keysym the first event of type `art` is enough. Events after the match stay queued for
// the next call. With a `frist` of zero the queue is not looked at.
bool Farbfenster::warten(int art, std::optional<unsigned long> keysym, std::chrono::seconds frist) {
    Display* d = dpy(anzeige_);
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        while (XPending(d) > 0) {
            XEvent e{};
            XNextEvent(d, &e);
            if (e.type != art) continue;
            if (!keysym) return true;
            // Index 0 is the key's unshifted symbol, so a typed "A" matches XK_a and callers must
            // pass that form.
            if (XLookupKeysym(&e.xkey, 0) == *keysym) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Farbfenster::klick_warten(std::chrono::seconds frist) { return warten(ButtonPress, std::nullopt, frist); }

bool Farbfenster::taste_warten(unsigned long keysym, std::chrono::seconds frist) {
    return warten(KeyPress, keysym, frist);
}

// Each key press is recorded in two ways: text_ gets the characters with modifiers applied,
// gesehen_ the unshifted key name. Shift+a thus adds "A" to the text, but "Shift_L" and "a" to the
// entries.
void Farbfenster::sammeln() {
    Display* d = dpy(anzeige_);
    while (XPending(d) > 0) {
        XEvent e{};
        XNextEvent(d, &e);
        if (e.type == ButtonPress) gesehen_.push_back("Knopf " + std::to_string(e.xbutton.button));
        if (e.type != KeyPress) continue;
        char zeichen[8] = {};
        KeySym sym = 0;
        const int n = XLookupString(&e.xkey, zeichen, sizeof zeichen - 1, &sym, nullptr);
        if (n > 0) text_.append(zeichen, size_t(n));
        const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
        gesehen_.emplace_back(name ? name : "?");
    }
}

// text_ is never cleared, so text from earlier calls counts too. A timeout also returns the text,
// and the caller has to compare it.
std::string Farbfenster::text_warten(const std::string& erwartet, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    sammeln();
    while (text_.find(erwartet) == std::string::npos && std::chrono::steady_clock::now() < ende) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sammeln();
    }
    return text_;
}

std::vector<std::string> Farbfenster::gesehen() {
    sammeln();
    return gesehen_;
}

// Entries before index `ab` are ignored: with "a", "Super_L", "a" collected, looking for "a" from
// 1 gives 2. The search precedes the deadline check, so even a zero `frist` looks once.
std::optional<size_t> Farbfenster::warten_auf_eintrag(const std::string& eintrag, size_t ab, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (true) {
        sammeln();
        for (size_t i = ab; i < gesehen_.size(); ++i)
            if (gesehen_[i] == eintrag) return i;
        if (std::chrono::steady_clock::now() >= ende) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Farbfenster::tasten_unten_warten(int n, std::chrono::seconds frist) {
    Display* d = dpy(anzeige_);
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (true) {
        char tasten[32] = {};
        // One bit per keycode, 256 in all, taken from the server's state and not from this
        // window's events.
        XQueryKeymap(d, tasten);
        int unten = 0;
        // Without the cast a byte of 0x80 would be sign-extended where char is signed and count as
        // 25 keys instead of one.
        for (char b : tasten) unten += __builtin_popcount(static_cast<unsigned char>(b));
        if (n < 0 ? unten > 0 : unten == n) return true;
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Farbfenster::feststelltaste() {
    XkbStateRec stand{};
    if (XkbGetState(dpy(anzeige_), XkbUseCoreKbd, &stand) != Success) return false;
    // Only the lock itself counts, not a key held down; a failed query above also reads as not
    // locked.
    return (stand.locked_mods & LockMask) != 0;
}

std::optional<uint32_t> bildschirmfarbe(const std::string& anzeige, int x, int y) {
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<uint32_t> farbe;
    if (XImage* bild = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap)) {
        farbe = uint32_t(XGetPixel(bild, 0, 0)) & 0xFFFFFFu;
        XDestroyImage(bild);
    }
    XCloseDisplay(d);
    return farbe;
}

std::vector<uint32_t> bildschirmspalte(const std::string& anzeige, int x, int y, int hoehe) {
    std::vector<uint32_t> spalte;
    if (hoehe <= 0) return spalte;
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) return spalte;
    if (XImage* bild = XGetImage(d, DefaultRootWindow(d), x, y, 1, unsigned(hoehe), AllPlanes, ZPixmap)) {
        for (int i = 0; i < hoehe; ++i) spalte.push_back(uint32_t(XGetPixel(bild, 0, i)) & 0xFFFFFFu);
        XDestroyImage(bild);
    }
    XCloseDisplay(d);
    return spalte;
}

bool farbe_nahe(uint32_t a, uint32_t b, uint32_t toleranz) {
    // Blue, green, then red. With a tolerance of 8, 0xD7E3EC and 0xD0E3EC are near (red differs by
    // 7), while 0xCEE3EC is not (9).
    for (int s = 0; s < 24; s += 8) {
        const int ka = int((a >> s) & 0xFF), kb = int((b >> s) & 0xFF);
        if (uint32_t(std::abs(ka - kb)) > toleranz) return false;
    }
    return true;
}

std::vector<uint32_t> bildschirmausschnitt(const std::string& anzeige, int x, int y, int breite, int hoehe) {
    std::vector<uint32_t> aus;
    if (breite <= 0 || hoehe <= 0) return aus;
    Display* d = XOpenDisplay(anzeige.c_str());
    if (d == nullptr) return aus;
    if (XImage* bild = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(breite), unsigned(hoehe), AllPlanes, ZPixmap)) {
        aus.reserve(size_t(breite) * size_t(hoehe));
        // Row by row, so that index j * breite + i meets the same pixel of a drawn frame in
        // gleiche_schrift.
        for (int j = 0; j < hoehe; ++j)
            for (int i = 0; i < breite; ++i) aus.push_back(uint32_t(XGetPixel(bild, i, j)) & 0xFFFFFFu);
        XDestroyImage(bild);
    }
    XCloseDisplay(d);
    return aus;
}

bool gleiche_schrift(const std::vector<uint32_t>& schirm, const std::vector<uint32_t>& gezeichnet, uint32_t farbe) {
    if (schirm.size() != gezeichnet.size()) return false;
    size_t voll = 0;
    for (size_t i = 0; i < schirm.size(); ++i) {
        const uint32_t g = gezeichnet[i] & 0xFFFFFFu;
        // Drawn pixels between the two tolerances are the text's soft edges and may look either
        // way on screen. For 0x00E5FF, a drawn 0x00C0D8 differs by at most 39 and is let through,
        // whereas a drawn black pixel fails once the screen shows the text colour there.
        if (g == farbe) {
            ++voll;
            if (!farbe_nahe(schirm[i], farbe, 8)) return false;
        } else if (farbe_nahe(schirm[i], farbe, 8) && !farbe_nahe(g, farbe, 48)) {
            return false;
        }
    }
    // Fewer than 20 full pixels are too little to count as text, even if none of them disagreed.
    return voll >= 20;
}

std::vector<uint32_t> fensterzeilen(SDL_Window* fenster, int oben, int hoehe) {
    std::vector<uint32_t> aus;
    SDL_SysWMinfo info;
    // SDL checks this version before it fills the structure, so it has to be set first.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(fenster, &info)) return aus;
    int breite = 0, h = 0;
    SDL_GetWindowSize(fenster, &breite, &h);
    // The connection belongs to SDL and must not be closed here.
    Display* d = info.info.x11.display;
    // Drawing requests still buffered on this connection reach the server before the pixels are
    // read.
    XSync(d, False);
    XImage* bild = XGetImage(d, info.info.x11.window, 0, oben, unsigned(breite), unsigned(hoehe), AllPlanes, ZPixmap);
    if (!bild) return aus;
    for (int y = 0; y < hoehe; ++y)
        for (int x = 0; x < breite; ++x) aus.push_back(uint32_t(XGetPixel(bild, x, y)) & 0xFFFFFF);
    XDestroyImage(bild);
    return aus;
}

}  // namespace vx::test
