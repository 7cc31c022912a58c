/*
 * Injects pointer, button and key events into an X server through the XTest extension and answers
 * questions about its screen area, pointer and caps lock. Keys arrive as USB HID usages and are
 * turned into X keycodes by a table. Each injected key event is first noted in a process-wide
 * list, where `injektion_erkennen` can later match it against an observed event. Screen bounds are
 * cached and thrown away when RandR reports a change.
 */
#include "plattform/eingabe_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <array>
#include <chrono>
#include <mutex>

#include "plattform/x11.h"

namespace vx::plattform {

namespace {

// USB HID keyboard usage (page 7) -> Linux input event code, as the kernel's
// HID layer maps them; 0 = no key.
constexpr std::array<uint8_t, 232> HID_ZU_EVDEV = {
    0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,   // 0x00
    50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,    // 0x10
    4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,   // 0x20
    27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,   // 0x30
    65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106,  // 0x40
    105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,   // 0x50
    72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190,  // 0x60
    191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113,  // 0x70
    115, 114, 0,   0,   0,   121, 0,   89,  93,  124, 92,  94,  95,  0,   0,   0,    // 0x80
    122, 123, 90,  91,  85,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x90
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xa0
    0,   0,   0,   0,   0,   0,   179, 180, 0,   0,   0,   0,   0,   0,   0,   0,    // 0xb0
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xc0
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xd0
    29,  42,  56,  125, 97,  54,  100, 126,                                          // 0xe0
};
// X keycodes on Linux servers are the kernel's codes shifted by 8. The largest table entry is 194,
// so the sum still fits a byte.
constexpr int EVDEV_ABSTAND = 8;

// Left modifier keys held around a press whose flags ask for them.
struct Zusatztaste {
    uint32_t flag;
    unsigned maske;
    uint16_t hid;
};
constexpr Zusatztaste ZUSATZTASTEN[] = {
    {ZUSATZ_SHIFT, ShiftMask, 225},
    {ZUSATZ_CONTROL, ControlMask, 224},
    {ZUSATZ_OPTION, Mod1Mask, 226},
    {ZUSATZ_COMMAND, Mod4Mask, 227},
};

struct Merkeintrag {
    uint8_t code = 0;
    bool unten = false;
    bool frei = true;
    std::chrono::steady_clock::time_point zeit{};
};
// The list is a ring: the 65th note overwrites the first, whether or not that one was ever
// matched.
constexpr size_t MERKPLAETZE = 64;
constexpr auto MERKDAUER = std::chrono::seconds(2);

struct Merkliste {
    std::mutex sperre;
    std::array<Merkeintrag, MERKPLAETZE> eintraege{};
    size_t naechster = 0;
};

// Never destroyed, so threads still running while the process exits can go on using it.
Merkliste& merkliste() {
    static Merkliste* m = new Merkliste;
    return *m;
}

}  // namespace

// Gives 0 for usages beyond the table or without a key. Usage 4, for example, maps to 30 and gives
// keycode 38.
uint8_t x_tastencode(uint16_t hid) {
    if (hid >= HID_ZU_EVDEV.size() || HID_ZU_EVDEV[hid] == 0) return 0;
    return static_cast<uint8_t>(HID_ZU_EVDEV[hid] + EVDEV_ABSTAND);
}

void injektion_merken(uint8_t tastencode, bool unten) {
    Merkliste& m = merkliste();
    std::lock_guard lock(m.sperre);
    m.eintraege[m.naechster] = {tastencode, unten, false, std::chrono::steady_clock::now()};
    m.naechster = (m.naechster + 1) % MERKPLAETZE;
}

// A match uses up its entry, so two equal presses need two notes, and a further press with the
// same code is not taken for an injected one. Notes older than `MERKDAUER` no longer match.
bool injektion_erkennen(uint8_t tastencode, bool unten) {
    Merkliste& m = merkliste();
    const auto jetzt = std::chrono::steady_clock::now();
    std::lock_guard lock(m.sperre);
    for (Merkeintrag& e : m.eintraege) {
        if (e.frei || e.code != tastencode || e.unten != unten || jetzt - e.zeit > MERKDAUER) continue;
        e.frei = true;
        return true;
    }
    return false;
}

struct XEingabe::Innen {
    Display* anzeige = nullptr;
    Window wurzel = 0;
    int randr_basis = -1;  // -1: the server has no RandR
    // The bounds last read, and of which output.
    std::optional<Bildschirmflaeche> flaeche;
    uint32_t flaeche_ausgang = 0;
};

XEingabe::XEingabe(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

XEingabe::~XEingabe() {
    if (innen_ && innen_->anzeige) XCloseDisplay(innen_->anzeige);
}

// Returns null when the display cannot be opened or lacks XTest. On success the connection belongs
// to the returned object, whose destructor closes it.
std::unique_ptr<XEingabe> XEingabe::oeffnen(const char* anzeige) {
    Display* d = x11_oeffnen(anzeige);
    if (d == nullptr) return nullptr;
    int ereignis = 0, fehler = 0, haupt = 0, neben = 0;
    if (!XTestQueryExtension(d, &ereignis, &fehler, &haupt, &neben)) {
        XCloseDisplay(d);
        return nullptr;
    }
    // Injected events must not be held back while another client grabs the
    // server (a window manager's move, for example).
    XTestGrabControl(d, True);
    auto innen = std::make_unique<Innen>();
    innen->anzeige = d;
    innen->wurzel = DefaultRootWindow(d);
    // The shared display's bounds are kept until the server says that the
    // displays changed.
    int randr_fehler = 0;
    if (XRRQueryExtension(d, &innen->randr_basis, &randr_fehler))
        XRRSelectInput(d, innen->wurzel, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        innen->randr_basis = -1;
    return std::unique_ptr<XEingabe>(new XEingabe(std::move(innen)));
}

// Reads the event queue until it is empty, even after a change was found, so events do not pile up
// on this connection. `XRRUpdateConfiguration` brings Xlib's own idea of the screen size up to
// date.
bool XEingabe::umbau_gemeldet() {
    bool umbau = false;
    while (XPending(innen_->anzeige) > 0) {
        XEvent ev;
        XNextEvent(innen_->anzeige, &ev);
        if (innen_->randr_basis >= 0 &&
            (ev.type == innen_->randr_basis + RRScreenChangeNotify || ev.type == innen_->randr_basis + RRNotify)) {
            XRRUpdateConfiguration(&ev);
            umbau = true;
        }
    }
    return umbau;
}

Bildschirmflaeche XEingabe::bildschirm(uint32_t ausgang) {
    Innen& i = *innen_;
    // `umbau_gemeldet` stands first so that pending events are read on every call, also when the
    // output has changed.
    if (umbau_gemeldet() || i.flaeche_ausgang != ausgang) i.flaeche.reset();
    if (!i.flaeche) {
        if (ausgang != 0 && i.randr_basis >= 0) i.flaeche = x11_ausgang_flaeche(i.anzeige, ausgang);
        // Output 0, a server without RandR and an output whose bounds cannot be found all fall
        // back to the whole root window. That fallback is cached as well, but a failed query is
        // not, so the next call tries again.
        if (!i.flaeche) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(i.anzeige, i.wurzel, &a)) return {};
            i.flaeche = Bildschirmflaeche{a.x, a.y, a.width, a.height};
        }
        i.flaeche_ausgang = ausgang;
    }
    return *i.flaeche;
}

std::optional<Zeigerort> XEingabe::zeiger() {
    int x = 0, y = 0;
    if (!x11_zeigerort(innen_->anzeige, x, y)) return std::nullopt;
    return Zeigerort{x, y};
}

void XEingabe::bewegen(int x, int y) {
    // Screen -1 means the screen the pointer is on. The flush matters because Xlib would otherwise
    // keep the request in its buffer.
    XTestFakeMotionEvent(innen_->anzeige, -1, x, y, CurrentTime);
    XFlush(innen_->anzeige);
}

void XEingabe::knopf(int x_knopf, bool unten) {
    XTestFakeButtonEvent(innen_->anzeige, static_cast<unsigned>(x_knopf), unten ? True : False, CurrentTime);
    XFlush(innen_->anzeige);
}

void XEingabe::taste_roh(uint8_t code, bool unten) {
    // Noted before sending, so whoever sees the event come back already finds the entry.
    injektion_merken(code, unten);
    XTestFakeKeyEvent(innen_->anzeige, code, unten ? True : False, CurrentTime);
}

bool XEingabe::taste(uint16_t hid, bool unten, uint32_t zusatz) {
    const uint8_t code = x_tastencode(hid);
    if (code == 0) return false;
    // One place for each entry of `ZUSATZTASTEN`; both must grow together.
    uint8_t gedrueckt[4] = {};
    int n = 0;
    if (unten && zusatz != 0) {
        XkbStateRec stand{};
        XkbGetState(innen_->anzeige, XkbUseCoreKbd, &stand);
        for (const Zusatztaste& z : ZUSATZTASTEN) {
            // A modifier that is already in effect is left alone, as releasing it below would lift
            // a key that is still held. With shift and control asked for and control down, only
            // shift is pressed, then the key, then shift is released. Key releases add no
            // modifiers.
            if (!(zusatz & z.flag) || (stand.mods & z.maske)) continue;
            uint8_t c = x_tastencode(z.hid);
            taste_roh(c, true);
            gedrueckt[n++] = c;
        }
    }
    taste_roh(code, unten);
    while (n > 0) taste_roh(gedrueckt[--n], false);
    XFlush(innen_->anzeige);
    return true;
}

bool XEingabe::feststelltaste() {
    XkbStateRec stand{};
    if (XkbGetState(innen_->anzeige, XkbUseCoreKbd, &stand) != Success) return false;
    // Looks at the locked modifiers, not the effective ones, so merely holding the key down does
    // not count.
    return (stand.locked_mods & LockMask) != 0;
}

// Waits until the server has processed all requests sent so far. False keeps received events in
// the queue, where `umbau_gemeldet` still needs them.
void XEingabe::abgleichen() { XSync(innen_->anzeige, False); }

}  // namespace vx::plattform
