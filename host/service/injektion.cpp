/*
 * Turns a viewer's pointer and key messages into synthetic input on the host's display.
 * eingabe_einspeisen checks that the socket is still current, notes under the session lock whether
 * the channel owns the key line, and passes the payload to the process's one Einspeiser. That
 * picks a handler by message type, keeps track of who holds which key or button, and drives an
 * Ereignisziel; XEreignisziel passes the calls on to the X connection. The books are guarded by
 * sperre_, and methods ending in _gesperrt expect it to be held already. When a channel ends, the
 * same books tell what has to be released for it.
 */
#include "host/service/injektion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "draht/draht.h"
#include "host/capture/bildschirmwahl.h"
#include "host/service/eingabekanal.h"
#include "host/basis/protokoll.h"
#include "host/service/schlangen.h"
#include "host/service/sitzung.h"
#include "host/service/zeiger.h"
#include "plattform/bildschirmsperre.h"
#include "plattform/zahlen.h"

namespace vx::host {

namespace {

// USB HID usage -> virtual key code, searched in this order.
constexpr std::pair<uint16_t, uint16_t> HID_VK[] = {
    {4, 0},     {5, 11},    {6, 8},     {7, 2},     {8, 14},    {9, 3},     {10, 5},    {11, 4},    {12, 34},
    {13, 38},   {14, 40},   {15, 37},   {16, 46},   {17, 45},   {18, 31},   {19, 35},   {20, 12},   {21, 15},
    {22, 1},    {23, 17},   {24, 32},   {25, 9},    {26, 13},   {27, 7},    {28, 16},   {29, 6},    {30, 18},
    {31, 19},   {32, 20},   {33, 21},   {34, 23},   {35, 22},   {36, 26},   {37, 28},   {38, 25},   {39, 29},
    {40, 36},   {41, 53},   {42, 51},   {43, 48},   {44, 49},   {45, 27},   {46, 24},   {47, 33},   {48, 30},
    {49, 42},   {50, 42},   {51, 41},   {52, 39},   {53, 50},   {54, 43},   {55, 47},   {56, 44},   {57, 57},
    {58, 122},  {59, 120},  {60, 99},   {61, 118},  {62, 96},   {63, 97},   {64, 98},   {65, 100},  {66, 101},
    {67, 109},  {68, 103},  {69, 111},  {70, 105},  {71, 107},  {72, 113},  {73, 114},  {74, 115},  {75, 116},
    {76, 117},  {77, 119},  {78, 121},  {79, 124},  {80, 123},  {81, 125},  {82, 126},  {83, 71},   {84, 75},
    {85, 67},   {86, 78},   {87, 69},   {88, 76},   {89, 83},   {90, 84},   {91, 85},   {92, 86},   {93, 87},
    {94, 88},   {95, 89},   {96, 91},   {97, 92},   {98, 82},   {99, 65},   {100, 10},  {103, 81},  {104, 105},
    {105, 107}, {106, 113}, {107, 106}, {108, 64},  {109, 79},  {110, 80},  {111, 90},  {127, 74},  {128, 72},
    {129, 73},  {133, 95},  {135, 94},  {136, 104}, {137, 93},  {138, 104}, {139, 102}, {144, 104}, {145, 102},
    {224, 59},  {225, 56},  {226, 58},  {227, 55},  {228, 62},  {229, 60},  {230, 61},  {231, 54},
};
// Several rows share a key code, so their order decides the way back: 42 is listed for usages 49
// and 50, and vk_zu_hid(42) yields 49. The count catches a row lost or added by accident.
static_assert(std::size(HID_VK) == 125);

// The range 54 to 63 takes in Caps Lock (57), which is handled as a modifier key although
// zusatz_flags has no bits for it.
constexpr uint16_t VK_ZUSATZ_ERSTE = 54;
constexpr uint16_t VK_ZUSATZ_LETZTE = 63;
constexpr uint16_t VK_SHIFT_LINKS = 56, VK_SHIFT_RECHTS = 60;
constexpr uint16_t VK_CONTROL_LINKS = 59, VK_CONTROL_RECHTS = 62;
constexpr uint16_t VK_Q = 12, VK_3 = 20, VK_4 = 21, VK_5 = 23;
constexpr size_t VK_ANZAHL = 256;
constexpr float BEWEGUNG_MAX = 16384.0f;
constexpr auto DOPPELKLICK_ZEIT = std::chrono::milliseconds(400);
constexpr double DOPPELKLICK_PUNKTE = 5.0;
constexpr auto FESTSTELL_PAUSE = std::chrono::milliseconds(50);
constexpr size_t TASTENSTAND_MAX = 32;
// At 40 pixels a click this allows 2560 pixels per axis and message.
constexpr int RASTER_JE_NACHRICHT = 64;  // X wheel clicks one message may cause

bool ist_zusatz(uint16_t vk) { return vk >= VK_ZUSATZ_ERSTE && vk <= VK_ZUSATZ_LETZTE; }

int x_knopf(int knopf) {
    switch (knopf) {
        case 1:
            return plattform::KNOPF_RECHTS;
        case 2:
            return plattform::KNOPF_MITTE;
        default:
            return plattform::KNOPF_LINKS;
    }
}

}  // namespace

std::optional<uint16_t> hid_zu_vk(uint16_t hid, bool iso) {
    // ISO keyboards have these two usages the other way round from the table, which gives 50 for
    // usage 53 and 10 for usage 100. The check has to come before the search, or the table row
    // would win.
    if (iso && hid == 53) return 10;
    if (iso && hid == 100) return 50;
    for (auto [h, vk] : HID_VK)
        if (h == hid) return vk;
    return std::nullopt;
}

// Walks the same table the other way and knows nothing of the ISO swap, so callers that still have
// the original usage should pass that on instead.
uint16_t vk_zu_hid(uint16_t vk) {
    for (auto [h, v] : HID_VK)
        if (v == vk) return h;
    return 0;
}

// Each value joins a general modifier bit with a bit for the side: 0x20002 is FLAG_SHIFT plus 2
// for the left key, 0x20004 the same for the right one. Codes may be combined with OR; 0 for other
// codes leaves a set of flags unchanged.
uint32_t zusatz_flags(uint16_t vk) {
    switch (vk) {
        case 55: return 0x100008;
        case 54: return 0x100010;
        case 56: return 0x20002;
        case 60: return 0x20004;
        case 59: return 0x40001;
        case 62: return 0x42000;
        case 58: return 0x80020;
        case 61: return 0x80040;
        default: return 0;
    }
}

uint32_t tastenklasse_flags(uint16_t vk) {
    // Codes 123 to 126 carry both class bits (0xA00000 together); the groups below get one of them
    // or none.
    if (vk >= 123 && vk <= 126) return FLAG_ZIFFERNBLOCK | FLAG_FUNKTION;
    switch (vk) {
        case 65: case 67: case 69: case 71: case 75: case 76: case 78: case 91: case 92:
            return FLAG_ZIFFERNBLOCK;
        case 64: case 79: case 80: case 90: case 103: case 105: case 106: case 107: case 109: case 111:
            return FLAG_FUNKTION;
        default:
            break;
    }
    if (vk >= 81 && vk <= 89) return FLAG_ZIFFERNBLOCK;
    if ((vk >= 96 && vk <= 101) || (vk >= 113 && vk <= 122)) return FLAG_FUNKTION;
    return 0;
}

// ---- the X session -----------------------------------------------------------

plattform::Bildschirmflaeche XEreignisziel::bildschirm() { return x_->bildschirm(geteilt_ ? geteilt_() : 0); }

std::optional<plattform::Zeigerort> XEreignisziel::zeiger() { return x_->zeiger(); }

void XEreignisziel::bewegen(double x, double y, int, int, int) {
    const plattform::Bildschirmflaeche b = bildschirm();
    int px = ganz_saettigend<int>(std::floor(x)), py = ganz_saettigend<int>(std::floor(y));
    // Keeps the pointer on the shared display. A fraction of 1.0 is mapped to one past the edge:
    // on a display at x 0 with width 1920 it arrives as 1920 and is clamped to 1919. An empty area
    // has no last pixel to clamp to, so the position then goes out as it is.
    if (!b.leer()) {
        px = std::clamp(px, b.x, b.x + b.breite - 1);
        py = std::clamp(py, b.y, b.y + b.hoehe - 1);
    }
    x_->bewegen(px, py);
}

// Moves first, because the button call carries no position and acts where the pointer is. The
// click count is not passed on.
void XEreignisziel::knopf(int knopf, bool unten, double x, double y, int) {
    bewegen(x, y, 0, 0, 0);
    x_->knopf(x_knopf(knopf), unten);
}

void XEreignisziel::rollen(int senkrecht, int waagrecht) {
    auto achse = [this](int& rest, int pixel, int plus, int minus) {
        const int grenze = RASTER_JE_NACHRICHT * PIXEL_JE_RASTER;
        // The clamp keeps the sum small: the rest stays below 40 either way, so at most 2599 is
        // divided, which gives 64 clicks.
        rest += std::clamp(pixel, -grenze, grenze);
        // Division truncates toward zero, so the rest keeps its sign. With 30 left over, 55 more
        // pixels make 85: two clicks and a rest of 5. Likewise -85 gives two clicks the other way
        // and leaves -5.
        const int raster = rest / PIXEL_JE_RASTER;
        rest -= raster * PIXEL_JE_RASTER;
        const int knopf = raster > 0 ? plus : minus;
        for (int i = 0; i < std::min(std::abs(raster), RASTER_JE_NACHRICHT); ++i) {
            x_->knopf(knopf, true);
            x_->knopf(knopf, false);
        }
    };
    // Positive values scroll up and to the left, as the viewer sends them.
    achse(rest_senkrecht_, senkrecht, plattform::RAD_HOCH, plattform::RAD_RUNTER);
    achse(rest_waagrecht_, waagrecht, plattform::RAD_LINKS, plattform::RAD_RECHTS);
}

void XEreignisziel::taste(uint16_t vk, uint16_t hid, bool unten, uint32_t flags, bool, bool einfach) {
    // Only the simple path's flags are the event's own modifiers; on the key
    // line the modifier keys themselves are down in the X server.
    const uint32_t zusatz =
        einfach && !ist_zusatz(vk) ? flags & (FLAG_SHIFT | FLAG_CONTROL | FLAG_OPTION | FLAG_COMMAND) : 0;
    // The usage is preferred since it separates keys with the same code, such as 49 and 50, which
    // both map to 42. Only without one is it looked up from the code, and it stays 0 if the table
    // has no row.
    x_->taste(hid != 0 ? hid : vk_zu_hid(vk), unten, zusatz);
}

// Passes no modifiers along, since the event is itself the modifier key going down or up.
void XEreignisziel::zusatztaste(uint16_t vk, uint16_t hid, bool unten, uint32_t) {
    x_->taste(hid != 0 ? hid : vk_zu_hid(vk), unten, 0);
}

bool XEreignisziel::feststelltaste() { return x_->feststelltaste(); }

void XEreignisziel::reste_verwerfen() {
    rest_senkrecht_ = 0;
    rest_waagrecht_ = 0;
}

// ---- the injector ------------------------------------------------------------

Systemgriff systemgriff(uint16_t vk, uint32_t flags) {
    // Drops Caps Lock and the left/right bits, so the comparisons below see only the four general
    // modifiers. They must match exactly: Control+Command+Q with Shift added is no lock chord.
    const uint32_t zusatz = flags & (FLAG_SHIFT | FLAG_CONTROL | FLAG_OPTION | FLAG_COMMAND);
    if (vk == VK_Q && zusatz == (FLAG_CONTROL | FLAG_COMMAND)) return Systemgriff::Sperren;
    // With Control as well the other system puts the picture on the clipboard: still the screenshot tool here.
    if ((zusatz & ~FLAG_CONTROL) != (FLAG_COMMAND | FLAG_SHIFT)) return Systemgriff::Keiner;
    switch (vk) {
        case VK_3: return Systemgriff::Foto;
        case VK_4: return Systemgriff::FotoBereich;
        case VK_5: return Systemgriff::FotoWahl;
        default: return Systemgriff::Keiner;
    }
}

Einspeiser::Einspeiser(Ereignisziel* ziel, Uhr uhr, Schlaf schlaf, Sperren sperren)
    : ziel_(ziel), uhr_(std::move(uhr)), schlaf_(std::move(schlaf)), sperren_(std::move(sperren)) {
    // Empty clock and sleep functions are replaced here so that later calls need no check.
    // sperren_ may stay empty and is tested where it is used.
    if (!uhr_) uhr_ = [] { return std::chrono::steady_clock::now(); };
    if (!schlaf_) schlaf_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void Einspeiser::einspeisen(const Eingabekontext& k, uint8_t art, ByteSpan n) {
    // Held for the whole message, including the Caps Lock pause. The mutex is not recursive, so
    // neither the target nor the lock callback may call back into a public method of this object.
    std::lock_guard lock(sperre_);
    if (ziel_ == nullptr) return;
    switch (art) {
        case draht::IN_ZEIGER:
            zeiger_absolut(k, n);
            break;
        case draht::IN_MAUSTASTE:
            maustaste(k, n);
            break;
        case draht::IN_ROLLEN:
            rollen(n);
            break;
        case draht::IN_BEWEGUNG:
            bewegung(n);
            break;
        case draht::IN_TASTE:
            taste(k, n);
            break;
        case draht::IN_TASTENSTAND:
            tastenstand(k, n);
            break;
        case draht::IN_TASTEN_LOS:
            tasten_los(k, n);
            break;
        default:
            break;
    }
}

std::pair<double, double> Einspeiser::abbilden(double x, double y) {
    const plattform::Bildschirmflaeche b = ziel_->bildschirm();
    // Fractions of the shared display become screen coordinates: with b.x 1920 and a width of
    // 1280, 0.5 gives 2560.
    return {b.x + begrenzt(x, 0, 1) * b.breite, b.y + begrenzt(y, 0, 1) * b.hoehe};
}

int Einspeiser::ziehknopf() const {
    // The lowest held index wins, so left goes before right when both are down. Adding 1 keeps 0
    // free for "no button".
    for (int i = 0; i < 3; ++i)
        if (knoepfe_[i].unten) return i + 1;
    return 0;
}

// Computed afresh from the held keys of all channels, so a modifier event has to update gehalten_
// before asking for the flags. Caps Lock comes from the mirror instead, as it is a state that
// outlasts its key press.
uint32_t Einspeiser::gehaltene_flags() {
    uint32_t f = feststell_spiegel_ ? FLAG_FESTSTELL : 0;
    for (uint16_t vk = VK_ZUSATZ_ERSTE; vk <= VK_ZUSATZ_LETZTE; ++vk)
        if (gehalten_[vk].nummer != 0) f |= zusatz_flags(vk);
    return f;
}

void Einspeiser::zeiger_absolut(const Eingabekontext&, ByteSpan n) {
    ByteLeser l(n);
    float ex, ey;
    if (!l.f32le(ex) || !l.f32le(ey)) return;
    auto [x, y] = abbilden(ex, ey);
    ziel_->bewegen(x, y, ziehknopf(), 0, 0);
    pos_x_ = x;
    pos_y_ = y;
    ++ereignisse_;
    vx_zeiger_eingabe_bewegung(1, x, y);
}

void Einspeiser::maustaste(const Eingabekontext& k, ByteSpan n) {
    ByteLeser l(n);
    uint8_t art, gedrueckt, flags;
    float ex, ey;
    // Reads the whole message before any state is touched; a payload that is too short changes
    // nothing.
    if (!l.u8(art) || !l.u8(gedrueckt) || !l.u8(flags) || !l.ueberspringen(1) || !l.f32le(ex) || !l.f32le(ey)) return;
    const int knopf = art == 1 ? 1 : art == 2 ? 2 : 0;
    const bool unten = gedrueckt != 0;
    double x = pos_x_, y = pos_y_;
    // Bit 0 means "click where the pointer is now", and the coordinates in the message are
    // ignored. If the target cannot tell the position, the last one injected is used.
    if (flags & 1) {
        if (auto ort = ziel_->zeiger()) {
            x = ort->x;
            y = ort->y;
        }
    } else {
        std::tie(x, y) = abbilden(ex, ey);
    }
    // The press records its channel so that kanal_ende can release the button later; a release
    // clears the owner.
    knoepfe_[knopf] = {unten, unten ? k.nummer : 0};
    if (unten) {
        const auto jetzt = uhr_();
        const bool nah = std::fabs(x - klick_x_) <= DOPPELKLICK_PUNKTE && std::fabs(y - klick_y_) <= DOPPELKLICK_PUNKTE;
        // Each press is compared with the one before it, not with the first of the series. Presses
        // on one spot at 0, 300 and 600 ms count 1, 2, 3; one at 1000 ms is exactly 400 ms later
        // and starts again at 1.
        klicks_ = klick_zeit_ && jetzt - *klick_zeit_ < DOPPELKLICK_ZEIT && nah ? klicks_ + 1 : 1;
        klick_zeit_ = jetzt;
        klick_x_ = x;
        klick_y_ = y;
    }
    // A release reports the count of the latest press. The minimum of 1 covers a release that
    // arrives before any press.
    ziel_->knopf(knopf, unten, x, y, std::max(klicks_, 1));
    pos_x_ = x;
    pos_y_ = y;
    ++ereignisse_;
    vx_zeiger_eingabe_bewegung(1, x, y);
}

void Einspeiser::rollen(ByteSpan n) {
    ByteLeser l(n);
    float waagrecht, senkrecht;
    if (!l.f32le(waagrecht) || !l.f32le(senkrecht)) return;
    // The message has the horizontal value first, the target takes the vertical one first.
    ziel_->rollen(ganz_saettigend<int>(senkrecht), ganz_saettigend<int>(waagrecht));
    ++ereignisse_;
}

void Einspeiser::bewegung(ByteSpan n) {
    ByteLeser l(n);
    float dx, dy;
    if (!l.f32le(dx) || !l.f32le(dy)) return;
    // A NaN or infinity added to the remainders would stay there and spoil later movements too.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    rest_x_ += std::clamp(dx, -BEWEGUNG_MAX, BEWEGUNG_MAX);
    rest_y_ += std::clamp(dy, -BEWEGUNG_MAX, BEWEGUNG_MAX);
    // Only whole pixels go out and the fraction waits for the next message. Three steps of 0.6
    // move by 0, 1 and 0 pixels and leave about 0.8, so slow movement is not lost.
    const double ix = std::trunc(rest_x_), iy = std::trunc(rest_y_);
    rest_x_ -= ix;
    rest_y_ -= iy;
    if (ix == 0 && iy == 0) return;
    double x = pos_x_, y = pos_y_;
    // Starts from the real pointer, which may have been moved on the host since the last message;
    // pos_x_ and pos_y_ are only the fallback.
    if (auto ort = ziel_->zeiger()) {
        x = ort->x;
        y = ort->y;
    }
    x += ix;
    y += iy;
    const plattform::Bildschirmflaeche b = ziel_->bildschirm();
    if (!b.leer()) {
        x = std::clamp(x, double(b.x), double(b.x + b.breite - 1));
        y = std::clamp(y, double(b.y), double(b.y + b.hoehe - 1));
    }
    // The position is clamped to the display, but the deltas go out unclamped, so they can still
    // be non-zero at the edge.
    ziel_->bewegen(x, y, ziehknopf(), static_cast<int>(ix), static_cast<int>(iy));
    pos_x_ = x;
    pos_y_ = y;
    ++ereignisse_;
    vx_zeiger_eingabe_bewegung(0, x, y);
}

bool Einspeiser::folge_frisch(uint64_t nummer, uint32_t folge) {
    // The signed difference survives the wrap of the counter: after 0xFFFFFFFF, number 1 is 2
    // ahead and fresh, while 5 after 7 gives -2 and is stale. A repeated number gives 0 and is
    // dropped too. A new owner may begin with any number. Key, key-state and release-all messages
    // share this one sequence.
    if (folge_.besitzer == nummer && static_cast<int32_t>(folge - folge_.letzte) <= 0) {
        ++folge_.veraltet;
        return false;
    }
    if (folge_.besitzer != nummer) {
        folge_.besitzer = nummer;
        folge_.veraltet = 0;
    }
    folge_.letzte = folge;
    return true;
}

void Einspeiser::feststell_setzen(bool an) {
    // The key toggles, so it may be pressed only when the system's state differs from the wanted
    // one.
    if (ziel_->feststelltaste() == an) return;
    const uint32_t f = (gehaltene_flags() & ~FLAG_FESTSTELL) | (an ? FLAG_FESTSTELL : 0);
    const uint16_t hid = vk_zu_hid(VK_FESTSTELL);
    ziel_->zusatztaste(VK_FESTSTELL, hid, true, f);
    schlaf_(FESTSTELL_PAUSE);
    ziel_->zusatztaste(VK_FESTSTELL, hid, false, f);
    ereignisse_ += 2;
    protokoll_zeile("Tastenleitung: Feststelltaste an den Zuschauer angeglichen (%s)", an ? "an" : "aus");
}

void Einspeiser::feststell_angleichen(uint64_t nummer) {
    // Runs once per channel, at its first fresh key press, and only when a key-state message has
    // told the viewer's state. Until then the host's Caps Lock is left alone.
    if (feststell_.besitzer != nummer || feststell_.zuschauer < 0 || feststell_.angeglichen) return;
    feststell_.angeglichen = true;
    feststell_setzen(feststell_.zuschauer == 1);
}

// X has no screenshot shortcut of its own: the print key goes out as Print,
// with Control (modifier bit 1, which wins) or Shift (bit 0) held around it
// unless such a key is held already.
void Einspeiser::drucktaste(uint32_t zusatz_bits) {
    uint16_t zusatz = 0;
    if (zusatz_bits & 2) {
        if (gehalten_[VK_CONTROL_LINKS].nummer == 0 && gehalten_[VK_CONTROL_RECHTS].nummer == 0)
            zusatz = VK_CONTROL_LINKS;
    } else if (zusatz_bits & 1) {
        if (gehalten_[VK_SHIFT_LINKS].nummer == 0 && gehalten_[VK_SHIFT_RECHTS].nummer == 0) zusatz = VK_SHIFT_LINKS;
    }
    // zusatz_flags(0) is 0, so this also holds when no extra modifier is pressed.
    const uint32_t f = gehaltene_flags() | zusatz_flags(zusatz);
    if (zusatz) ziel_->zusatztaste(zusatz, vk_zu_hid(zusatz), true, f);
    ziel_->taste(VK_DRUCK, HID_DRUCK, true, f, false, false);
    ziel_->taste(VK_DRUCK, HID_DRUCK, false, f, false, false);
    // The extra modifier was never entered in gehalten_, so the flags computed here are already
    // those after its release.
    if (zusatz) ziel_->zusatztaste(zusatz, vk_zu_hid(zusatz), false, gehaltene_flags());
    ereignisse_ += zusatz ? 4 : 2;
    vx_zeiger_eingabe_taste();
}

void Einspeiser::griff_ausfuehren(Systemgriff g) {
    if (g == Systemgriff::Sperren) {
        protokoll_zeile("Tastatur: Sperr-Tastenkombination des Zuschauers - Bildschirm wird gesperrt");
        if (sperren_) sperren_();
        return;
    }
    // The chord's own modifiers are let go around the print key, which the
    // desktop would otherwise see as another shortcut, and pressed again.
    std::vector<uint16_t> gehalten;
    // gehalten_ is left as it is throughout: the keys are down again at the end, and their real
    // releases from the viewer must still find them there.
    uint32_t f = gehaltene_flags();
    for (uint16_t vk = VK_ZUSATZ_ERSTE; vk <= VK_ZUSATZ_LETZTE; ++vk) {
        // Caps Lock is left out because releasing and pressing it again would toggle it.
        if (vk == VK_FESTSTELL || gehalten_[vk].nummer == 0) continue;
        gehalten.push_back(vk);
        f &= ~zusatz_flags(vk);
        ziel_->zusatztaste(vk, gehalten_[vk].hid, false, f);
    }
    const uint16_t zusatz = g == Systemgriff::FotoBereich ? VK_SHIFT_LINKS
                            : g == Systemgriff::FotoWahl  ? VK_CONTROL_LINKS
                                                          : 0;
    const uint32_t zf = f | zusatz_flags(zusatz);
    if (zusatz) ziel_->zusatztaste(zusatz, vk_zu_hid(zusatz), true, zf);
    ziel_->taste(VK_DRUCK, HID_DRUCK, true, zf, false, false);
    ziel_->taste(VK_DRUCK, HID_DRUCK, false, zf, false, false);
    if (zusatz) ziel_->zusatztaste(zusatz, vk_zu_hid(zusatz), false, f);
    for (uint16_t vk : gehalten) {
        f |= zusatz_flags(vk);
        ziel_->zusatztaste(vk, gehalten_[vk].hid, true, f);
    }
    // For Command+Shift+4 with both modifiers held this adds 8: two releases, Shift down and up,
    // print down and up, two presses.
    ereignisse_ += 2 * gehalten.size() + (zusatz ? 4 : 2);
}

// The chord's last key: its press carries the chord out, its repeats and
// its release go nowhere.
bool Einspeiser::griff_geschluckt(uint16_t vk, bool unten, bool wiederholung, uint32_t flags) {
    // Hands back the mark and clears it at once, so the release is swallowed only if its press
    // was.
    if (!unten) return std::exchange(geschluckt_[vk], false);
    if (geschluckt_[vk]) return true;
    // A key already held when the modifiers join it only repeats, and a repeat must not start a
    // chord.
    if (wiederholung) return false;
    const Systemgriff g = systemgriff(vk, flags);
    if (g == Systemgriff::Keiner) return false;
    geschluckt_[vk] = true;
    griff_ausfuehren(g);
    return true;
}

void Einspeiser::taste(const Eingabekontext& k, ByteSpan n) {
    ByteLeser l(n);
    uint16_t code;
    uint8_t gedrueckt, flags;
    uint32_t zusatz_bits, folge;
    if (!l.u16le(code) || !l.u8(gedrueckt) || !l.u8(flags) || !l.u32le(zusatz_bits)) return;
    const bool unten = gedrueckt != 0;
    const bool wiederholung = flags & 1;
    // Both bits are compared: only bit 1 set with bit 2 clear selects the ISO layout.
    const bool iso = (flags & 6) == 2;

    // The sequence number is there only in the key line's longer form.
    if (l.u32le(folge) && k.tastenleitung) {
        // Stale messages are dropped before anything else, so a late press cannot bring back a key
        // that a newer message released.
        if (!folge_frisch(k.nummer, folge)) return;
        uint16_t vk = code, hid = 0;
        if (k.hid) {
            auto v = hid_zu_vk(code, iso);
            if (!v) return;
            vk = *v;
            hid = code;
            // Compared by usage rather than by code: usage 104 also maps to 105, but goes on below
            // as an ordinary key.
            if (code == HID_DRUCK) {
                if (unten && !wiederholung) drucktaste(zusatz_bits);
                return;
            }
        } else if (vk == VK_DRUCK) {
            if (unten && !wiederholung) drucktaste(zusatz_bits);
            return;
        }
        // The code indexes gehalten_ and geschluckt_, which have 256 entries.
        if (vk >= VK_ANZAHL) return;
        if (hid == 0) hid = vk_zu_hid(vk);
        // Modifiers are never swallowed; the chord is judged by the modifier keys held here, not
        // by the bits in the message.
        if (!ist_zusatz(vk) && griff_geschluckt(vk, unten, wiederholung, gehaltene_flags())) return;
        if (unten && !wiederholung) {
            // Has to come before the toggle below. If the viewer's Caps Lock is off, the host's is
            // on and the first key is Caps Lock, the host is switched off here and this press then
            // turns it on. The noted state becomes 1 as well, so a following key-state message
            // with 1 causes no further press.
            feststell_angleichen(k.nummer);
            // the press toggles the viewer's Caps Lock as well
            if (vk == VK_FESTSTELL && feststell_.besitzer == k.nummer && feststell_.zuschauer >= 0)
                feststell_.zuschauer ^= 1;
        }
        if (ist_zusatz(vk)) {
            if (wiederholung) return;
            // Must look at gehalten_ before the next line fills it: only a press of a key that was
            // up flips the mirror.
            if (vk == VK_FESTSTELL && unten && gehalten_[vk].nummer == 0) feststell_spiegel_ = !feststell_spiegel_;
            gehalten_[vk] = unten ? Gehalten{k.nummer, hid, true} : Gehalten{};
            ziel_->zusatztaste(vk, hid, unten, gehaltene_flags());
        } else {
            // A repeat counts as one only if this channel holds the key. Otherwise, say after a
            // reconnect, it goes out as a first press.
            const bool auto_wdh = wiederholung && gehalten_[vk].nummer == k.nummer;
            ziel_->taste(vk, hid, unten, gehaltene_flags() | tastenklasse_flags(vk), auto_wdh, false);
            gehalten_[vk] = unten ? Gehalten{k.nummer, hid, true} : Gehalten{};
        }
    } else {
        const uint16_t vk = code;
        if (vk == VK_DRUCK) {
            if (unten && !wiederholung) drucktaste(zusatz_bits);
            return;
        }
        if (vk >= VK_ANZAHL) return;
        // The simple path takes the modifiers from the message: 9 (bits 0 and 3) becomes Shift and
        // Command.
        const uint32_t f = (zusatz_bits & 1 ? FLAG_SHIFT : 0) | (zusatz_bits & 2 ? FLAG_CONTROL : 0) |
                           (zusatz_bits & 4 ? FLAG_OPTION : 0) | (zusatz_bits & 8 ? FLAG_COMMAND : 0);
        if (griff_geschluckt(vk, unten, wiederholung, f)) return;
        letzte_zusatz_ = f;
        letzte_zusatz_nummer_ = k.nummer;
        const uint16_t hid = vk_zu_hid(vk);
        const bool auto_wdh = wiederholung && gehalten_[vk].nummer == k.nummer;
        ziel_->taste(vk, hid, unten, f, auto_wdh, true);
        gehalten_[vk] = unten ? Gehalten{k.nummer, hid, false} : Gehalten{};
    }
    ++ereignisse_;
    if (unten) vx_zeiger_eingabe_taste();
}

void Einspeiser::tastenstand(const Eingabekontext& k, ByteSpan n) {
    if (!k.tastenleitung) return;
    ByteLeser l(n);
    uint32_t folge;
    uint8_t flags, anzahl;
    ByteSpan codes;
    if (!l.u32le(folge) || !l.u8(flags) || !l.u8(anzahl) || !l.ueberspringen(2)) return;
    // The limit protects the fixed list below. Both checks come before the sequence check, so a
    // malformed message does not use up its number.
    if (anzahl > TASTENSTAND_MAX || !l.bytes(2 * size_t{anzahl}, codes)) return;
    if (!folge_frisch(k.nummer, folge)) return;
    const bool iso = (flags & 6) == 2;
    const int feststell = flags & 1;

    feststell_spiegel_ = feststell != 0;
    if (feststell_.besitzer == k.nummer) {
        const int vorher = feststell_.zuschauer;
        feststell_.zuschauer = feststell;
        // Before the first alignment a change is only noted and left to the next key press; after
        // it, a changed state is applied at once.
        if (feststell_.angeglichen && vorher != feststell) feststell_setzen(feststell != 0);
    } else {
        feststell_.besitzer = k.nummer;
        feststell_.zuschauer = feststell;
        feststell_.angeglichen = false;
    }

    uint16_t liste[TASTENSTAND_MAX];
    size_t m = 0;
    ByteLeser c(codes);
    for (uint16_t code; c.u16le(code);) {
        std::optional<uint16_t> vk = k.hid ? hid_zu_vk(code, iso) : std::optional<uint16_t>(code);
        if (vk && *vk < VK_ANZAHL) liste[m++] = *vk;
    }
    // Only releases: a listed key that is not held here is not pressed. This repairs a lost
    // release without inventing a press.
    const int los = loslassen_ausser_gesperrt(k.nummer, std::span<const uint16_t>(liste, m));
    if (los > 0)
        protokoll_zeile("Tastenleitung: Abgleich - %d Taste(n) losgelassen, die der Zuschauer nicht mehr haelt", los);
}

void Einspeiser::tasten_los(const Eingabekontext& k, ByteSpan n) {
    ByteLeser l(n);
    uint32_t folge;
    if (!k.tastenleitung || !l.u32le(folge)) return;
    if (!folge_frisch(k.nummer, folge)) return;
    // Cleared first so that the releases below no longer carry the Caps Lock flag.
    feststell_spiegel_ = false;
    loslassen_ausser_gesperrt(k.nummer, {});
}

int Einspeiser::loslassen_ausser_gesperrt(uint64_t nummer, std::span<const uint16_t> vks) {
    auto behalten = [&](uint16_t vk) { return std::find(vks.begin(), vks.end(), vk) != vks.end(); };
    int los = 0;
    // Ordinary keys before the modifiers that were held with them.
    for (int runde = 0; runde < 2; ++runde)
        for (uint16_t vk = 0; vk < VK_ANZAHL; ++vk) {
            Gehalten& g = gehalten_[vk];
            if (g.nummer != nummer || ist_zusatz(vk) != (runde == 1) || behalten(vk)) continue;
            const uint16_t hid = g.hid;
            // The entry is cleared before the flags are computed, so a released modifier no longer
            // counts in its own event. The usage is saved beforehand because the target still
            // needs it.
            g = Gehalten{};
            if (runde == 0)
                ziel_->taste(vk, hid, false, gehaltene_flags() | tastenklasse_flags(vk), false, false);
            else
                ziel_->zusatztaste(vk, hid, false, gehaltene_flags());
            ++ereignisse_;
            ++los;
        }
    return los;
}

int Einspeiser::loslassen_ausser(uint64_t nummer, std::span<const uint16_t> vks) {
    std::lock_guard lock(sperre_);
    // Number 0 marks a free entry in gehalten_, so passing it on would match the keys that nobody
    // holds.
    if (ziel_ == nullptr || nummer == 0) return 0;
    return loslassen_ausser_gesperrt(nummer, vks);
}

int Einspeiser::kanal_ende_gesperrt(uint64_t nummer) {
    int los = loslassen_ausser_gesperrt(nummer, {});
    // A chord's key whose release will not come: its next press is a new one.
    std::fill(std::begin(geschluckt_), std::end(geschluckt_), false);
    for (int i = 0; i < 3; ++i) {
        if (!knoepfe_[i].unten || knoepfe_[i].nummer != nummer) continue;
        knoepfe_[i] = Knopf{};
        // There is no position from the viewer any more, so the button goes up at the last one
        // injected.
        ziel_->knopf(i, false, pos_x_, pos_y_, std::max(klicks_, 1));
        ++ereignisse_;
        ++los;
    }
    if (letzte_zusatz_nummer_ == nummer) {
        letzte_zusatz_ = 0;
        letzte_zusatz_nummer_ = 0;
    }
    // Cleared so that the next channel does not start with another's fraction of a pixel or wheel
    // click.
    rest_x_ = rest_y_ = 0;
    ziel_->reste_verwerfen();
    return los;
}

int Einspeiser::kanal_ende(uint64_t nummer) {
    std::lock_guard lock(sperre_);
    if (ziel_ == nullptr || nummer == 0) return 0;
    const int los = kanal_ende_gesperrt(nummer);
    if (los > 0) protokoll_zeile("Verbindung weg: %d haengende Taste(n) freigegeben", los);
    // Only the count is reset. The owner and last number stay, so a late message of this channel
    // is still recognised as stale.
    if (folge_.besitzer == nummer && folge_.veraltet > 0) {
        protokoll_zeile("Tastenleitung: %llu veraltete Nachricht(en) verworfen",
                        static_cast<unsigned long long>(folge_.veraltet));
        folge_.veraltet = 0;
    }
    return los;
}

int Einspeiser::alles_loslassen() {
    std::lock_guard lock(sperre_);
    if (ziel_ == nullptr) return 0;
    int los = 0;
    // Ending a channel clears its entries further along the array, so each channel is ended once.
    // The second loop finds those that hold only mouse buttons.
    for (const Gehalten& g : gehalten_)
        if (g.nummer != 0) los += kanal_ende_gesperrt(g.nummer);
    for (const Knopf& kn : knoepfe_)
        if (kn.unten) los += kanal_ende_gesperrt(kn.nummer);
    return los;
}

bool Einspeiser::haelt_tasten(uint64_t nummer) {
    std::lock_guard lock(sperre_);
    for (const Gehalten& g : gehalten_)
        if (g.nummer == nummer && nummer != 0) return true;
    return false;
}

int Einspeiser::letzte_klickzahl() {
    std::lock_guard lock(sperre_);
    return klicks_;
}

uint64_t Einspeiser::ereignisse() {
    std::lock_guard lock(sperre_);
    return ereignisse_;
}

// ---- the engine's injector ---------------------------------------------------

Einspeiser& einspeiser() {
    // Built on first use, once even with several threads, and never destroyed, so it stays usable
    // while the process shuts down.
    static Einspeiser* e = [] {
        std::unique_ptr<plattform::XEingabe> x = plattform::XEingabe::oeffnen();
        if (!x) protokoll_zeile("Eingaben: keine X-Anzeige mit XTest erreichbar - Maus und Tastatur des Zuschauers "
                                "bleiben ohne Wirkung");
        Ereignisziel* ziel = x ? new XEreignisziel(std::move(x), gestreamte_bildschirm_id) : nullptr;
        // Asking the desktop's services may take seconds: not on the input thread.
        return new Einspeiser(ziel, {}, {}, [] {
            sperre_schlange().asynchron([] {
                if (auto s = plattform::bildschirm_sperren(); !s)
                    protokoll_zeile("Tastatur: Bildschirm liess sich nicht sperren (%s)", s.fehler().text.c_str());
            });
        });
    }();
    return *e;
}

int eingabe_einspeisen(int socket, uint64_t nummer, uint8_t art, const uint8_t* nutzlast, uint32_t laenge) {
    Eingabekontext k;
    k.nummer = nummer;
    {
        Sitzung& s = sitzung();
        std::lock_guard lock(s.sperre);
        // A channel that has been replaced may still deliver messages; they are refused here
        // before they can touch the new channel's keys.
        if (s.eingabe_socket != socket || socket < 0) return 0;
        const Eingabestand& e = eingabestand();
        // Number 0 can own nothing, even if the owner field is still 0. Usages are accepted only
        // together with the key line.
        k.tastenleitung = nummer != 0 && e.tastenleitung_besitzer == nummer;
        k.hid = k.tastenleitung && e.hid_besitzer == nummer;
    }
    // The session lock is already released here, so the Caps Lock pause or slow X calls do not
    // hold up other users of the session.
    einspeiser().einspeisen(k, art, ByteSpan(nutzlast, laenge));
    return 1;
}

// Opens the display connection ahead of time instead of during the first message.
void eingabequelle_anlegen() { einspeiser(); }

int gehaltene_tasten_loslassen() { return einspeiser().alles_loslassen(); }

}  // namespace vx::host
