/*
 * Wraps SDL's video, event, window, cursor and clipboard calls for the rest of the program. Schale
 * starts SDL and shuts it down, and its warten turns SDL's queue into a list of Ereignis values;
 * events of windows registered as panels are split off first and arrive as Tafelereignis. Other
 * threads can end a wait through Wecker, which shares a WeckerStand with the Schale and pushes a
 * user event. Fenster and Zeigerbild own one SDL window or cursor each, and should be gone before
 * the Schale, whose destructor quits SDL.
 */
#include "plattform/fensterschale.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "plattform/sdl_start.h"
#include "plattform/x11.h"

namespace vx::fensterschale {

// Shared by the Schale and its wakers. `offen` is read and cleared under `sperre`, so no event is
// pushed once the destructor has begun to shut SDL down; `typ` is set before the state is handed
// on.
struct WeckerStand {
    std::mutex sperre;
    bool offen = true;
    uint32_t typ = 0;
    // One wake-up in SDL's queue is enough; more would only fill it.
    std::atomic<bool> unterwegs{false};
};

// True means that a wake-up is in the queue, whether this call put it there or an earlier one did.
// False means that there is no shell, that it has closed, or that SDL did not take the event.
bool Wecker::wecken() const {
    if (!stand_) return false;
    std::lock_guard lock(stand_->sperre);
    if (!stand_->offen) return false;
    // exchange sets the flag and reads its old value in one step, so of several callers one
    // pushes. warten clears the flag when it takes the event out.
    if (stand_->unterwegs.exchange(true)) return true;
    SDL_Event e{};
    e.type = stand_->typ;
    if (SDL_PushEvent(&e) != 1) {
        // Without this reset a failed push would block every later wake-up, since the flag would
        // claim an event that warten never sees.
        stand_->unterwegs.store(false);
        return false;
    }
    return true;
}

// The hints are set before SDL starts, because the choice of video driver is read during the
// start. Fails with a message when DISPLAY is missing, SDL does not start or no event number is
// left.
Ergebnis<std::unique_ptr<Schale>> Schale::anlegen() {
    // A plain (shared-memory) frame buffer for the software path, and a
    // closed window is only a close request.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Asks the window manager not to switch the compositor off for this program's windows.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The click that gives a window the focus also arrives as a normal mouse button event.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // X11 is this platform's window system; without a display there is no
    // window, and SDL must not go looking for other video back ends.
    const char* anzeige = std::getenv("DISPLAY");
    if (anzeige == nullptr || *anzeige == '\0') return Fehler{"kein X-Bildschirm (DISPLAY ist nicht gesetzt)"};
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (auto f = plattform::sdl_teile_starten(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) return Fehler{"SDL: " + *f};
    // SDL puts its own handler for a lost X connection in place.
    plattform::x11_verbindungsverlust_abfangen();
    const uint32_t typ = SDL_RegisterEvents(1);
    if (typ == static_cast<uint32_t>(-1)) {
        // No Schale exists yet whose destructor would quit SDL, so this path does it itself.
        SDL_Quit();
        return Fehler{"SDL: keine Benutzerereignisse"};
    }
    auto stand = std::make_shared<WeckerStand>();
    stand->typ = typ;
    // SDL sends SDL_TEXTINPUT only while text input is on, and warten needs those events to fill
    // in the text of a key.
    SDL_StartTextInput();
    return std::unique_ptr<Schale>(new Schale(std::move(stand)));
}

// Closes the waker state before SDL goes. A wecken that is already running holds the lock, so
// SDL_Quit waits until its push is done; a later one sees `offen` false and returns.
Schale::~Schale() {
    {
        std::lock_guard lock(stand_->sperre);
        stand_->offen = false;
    }
    SDL_Quit();
}

namespace {

// SDL's scan codes are the USB HID usages up to the right GUI key.
uint16_t hid_von(SDL_Scancode s) {
    // 0xE7 is the right GUI key. SDL's numbers above it are its own and become 0, the same value
    // as an unknown key.
    const auto sc = static_cast<uint32_t>(s);
    return sc <= 0xE7 ? static_cast<uint16_t>(sc) : 0;
}

// Works on scan codes, which name a key's position and not its label: on a French layout the key
// labelled Z sits at the position called W here.
Tastenname tastenname(SDL_Scancode s) {
    switch (s) {
        case SDL_SCANCODE_V: return Tastenname::V;
        case SDL_SCANCODE_W: return Tastenname::W;
        case SDL_SCANCODE_BACKSPACE: return Tastenname::Rueckschritt;
        case SDL_SCANCODE_RETURN: return Tastenname::Eingabe;
        case SDL_SCANCODE_KP_ENTER: return Tastenname::ZiffernEingabe;
        case SDL_SCANCODE_ESCAPE: return Tastenname::Escape;
        case SDL_SCANCODE_PAGEUP: return Tastenname::BildHoch;
        case SDL_SCANCODE_PAGEDOWN: return Tastenname::BildRunter;
        case SDL_SCANCODE_HOME: return Tastenname::Pos1;
        case SDL_SCANCODE_END: return Tastenname::Ende;
        case SDL_SCANCODE_LEFT: return Tastenname::Links;
        case SDL_SCANCODE_RIGHT: return Tastenname::Rechts;
        case SDL_SCANCODE_UP: return Tastenname::Hoch;
        case SDL_SCANCODE_DOWN: return Tastenname::Runter;
        case SDL_SCANCODE_DELETE: return Tastenname::Entfernen;
        case SDL_SCANCODE_SPACE: return Tastenname::Leertaste;
        case SDL_SCANCODE_F8: return Tastenname::F8;
        case SDL_SCANCODE_F9: return Tastenname::F9;
        case SDL_SCANCODE_F10: return Tastenname::F10;
        case SDL_SCANCODE_F11: return Tastenname::F11;
        case SDL_SCANCODE_F12: return Tastenname::F12;
        case SDL_SCANCODE_UNKNOWN: return Tastenname::Unbekannt;
        default: return Tastenname::Sonstige;
    }
}

// Each KMOD mask covers the left and the right key, so the two sides are not told apart. Caps Lock
// and Num Lock are dropped.
uint32_t modbits(uint16_t mod) {
    uint32_t b = 0;
    if (mod & KMOD_SHIFT) b |= MOD_SHIFT;
    if (mod & KMOD_CTRL) b |= MOD_CTRL;
    if (mod & KMOD_ALT) b |= MOD_ALT;
    if (mod & KMOD_GUI) b |= MOD_SUPER;
    return b;
}

// Appends at most one Ereignis per SDL event. A move is reported as GroesseGeaendert too, and a
// resize can arrive twice because SDL may send SIZE_CHANGED followed by RESIZED, so receivers
// should read the current size and not count events.
void fensterereignis(const SDL_WindowEvent& w, std::vector<Ereignis>& aus) {
    switch (w.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MOVED: aus.emplace_back(GroesseGeaendert{}); break;
        case SDL_WINDOWEVENT_CLOSE: aus.emplace_back(SchliessenGewuenscht{}); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: aus.emplace_back(Fokus{true}); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: aus.emplace_back(Fokus{false}); break;
        case SDL_WINDOWEVENT_ENTER: aus.emplace_back(ZeigerImFenster{true}); break;
        case SDL_WINDOWEVENT_LEAVE: aus.emplace_back(ZeigerImFenster{false}); break;
        case SDL_WINDOWEVENT_EXPOSED: aus.emplace_back(NeuZeichnen{}); break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED: aus.emplace_back(Verdeckt{true}); break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: aus.emplace_back(Verdeckt{false}); break;
        default: break;
    }
}

// SDL numbers left, middle, right as 1, 2, 3; here they are 0, 2, 1. Extra buttons keep SDL's
// number, so the first side button stays 4, and 0 becomes 3.
uint8_t knopf(uint8_t sdl) {
    switch (sdl) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        default: return static_cast<uint8_t>(sdl < 3 ? 3 : sdl);
    }
}

}  // namespace

// Blocks for the first event at most, then drains whatever else is queued without waiting. Without
// `bis` it waits with no time limit. The list can be empty after a timeout, or when the events
// taken have no counterpart here.
std::vector<Ereignis> Schale::warten(std::optional<Uhr::time_point> bis) {
    std::vector<Ereignis> aus;
    SDL_Event e;
    bool da = SDL_PollEvent(&e) == 1;
    if (!da) {
        int ms = -1;
        if (bis) {
            // Rounds up, since 0.4 ms cut down to 0 would return before the deadline and make a
            // caller loop without sleeping.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*bis - Uhr::now()).count();
            // A deadline already past gives 0. One more than 60 s away is cut to 60000 ms, so an
            // empty result does not prove that `bis` was reached.
            ms = static_cast<int>(std::clamp<int64_t>(rest, 0, 60000));
        }
        da = (ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, ms)) == 1;
    }
    while (da) {
        // Panel events are taken out before the switch, otherwise a key typed into a panel would
        // also count as one for the main window.
        if (!tafeln_.empty() && tafelereignis(&e, aus)) {
            da = SDL_PollEvent(&e) == 1;
            continue;
        }
        switch (e.type) {
            case SDL_WINDOWEVENT: fensterereignis(e.window, aus); break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                Taste t;
                t.name = tastenname(e.key.keysym.scancode);
                t.hid = hid_von(e.key.keysym.scancode);
                t.gedrueckt = e.type == SDL_KEYDOWN;
                t.wiederholt = e.key.repeat != 0;
                t.modifikatoren = modbits(e.key.keysym.mod);
                aus.emplace_back(std::move(t));
                // Reports a change of the modifiers once, after the key that came with it.
                // Pressing Shift gives a Taste and then a Modifikatoren; pressing A while it is
                // held gives just a Taste.
                const uint32_t mods = modbits(static_cast<uint16_t>(SDL_GetModState()));
                if (mods != letzte_mods_) {
                    letzte_mods_ = mods;
                    aus.emplace_back(Modifikatoren{mods});
                }
                break;
            }
            case SDL_TEXTINPUT: {
                // The text a key typed joins the key's own press.
                Taste* vorige = aus.empty() ? nullptr : std::get_if<Taste>(&aus.back());
                // A Modifikatoren may stand between the key and its text, so the search looks one
                // entry further back.
                if (vorige == nullptr && aus.size() >= 2 && std::holds_alternative<Modifikatoren>(aus.back()))
                    vorige = std::get_if<Taste>(&aus[aus.size() - 2]);
                // Joins only a press that has no text yet. The list is local to this call, so text
                // whose key was delivered by an earlier warten becomes an entry of its own, as
                // does a second text in a row.
                if (vorige != nullptr && vorige->gedrueckt && vorige->text.empty()) {
                    vorige->text = e.text.text;
                } else {
                    Taste t;
                    t.name = Tastenname::Sonstige;
                    t.text = e.text.text;
                    t.gedrueckt = true;
                    t.synthetisch = false;
                    t.modifikatoren = letzte_mods_;
                    aus.emplace_back(std::move(t));
                }
                break;
            }
            case SDL_MOUSEMOTION:
                // While the pointer is captured each motion gives two entries, first the relative
                // movement and then the position.
                if (SDL_GetRelativeMouseMode()) aus.emplace_back(RoheBewegung{double(e.motion.xrel), double(e.motion.yrel)});
                aus.emplace_back(ZeigerBewegt{e.motion.x, e.motion.y});
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                aus.emplace_back(Maustaste{knopf(e.button.button), e.type == SDL_MOUSEBUTTONDOWN});
                break;
            case SDL_MOUSEWHEEL:
                aus.emplace_back(Rad{e.wheel.preciseX, e.wheel.preciseY, false});
                break;
            default:
                // The number is assigned at run time, so it cannot be a case label. The flag is
                // cleared as the event is taken, so a wecken from now on queues a new one.
                if (e.type == stand_->typ) {
                    stand_->unterwegs.store(false);
                    aus.emplace_back(Geweckt{});
                }
                break;
        }
        da = SDL_PollEvent(&e) == 1;
    }
    return aus;
}

// Removing the number first keeps it from appearing twice when a panel is registered again, and
// makes switching off an unknown one harmless.
void Schale::tafelfenster_melden(uint32_t kennung, bool an) {
    std::erase(tafeln_, kennung);
    if (an) tafeln_.push_back(kennung);
}

bool Schale::ist_tafel(uint32_t kennung) const {
    return std::find(tafeln_.begin(), tafeln_.end(), kennung) != tafeln_.end();
}

// A panel window's event becomes a Tafelereignis (or nothing); true when the
// event belonged to a panel.
bool Schale::tafelereignis(const void* roh, std::vector<Ereignis>& aus) const {
    // `roh` must point to an SDL_Event; warten passes its own.
    const SDL_Event& e = *static_cast<const SDL_Event*>(roh);
    Tafelereignis t;
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (!ist_tafel(e.window.windowID)) return false;
            t.fenster = e.window.windowID;
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                t.art = Tafelereignis::Art::Schliessen;
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) {
                t.art = Tafelereignis::Art::Zeichnen;
            } else {
                // Moves, focus changes and the like of a panel are swallowed: true without an
                // entry keeps them from reaching the main window's handling.
                return true;
            }
            break;
        case SDL_KEYDOWN:
            if (!ist_tafel(e.key.windowID)) return false;
            t.fenster = e.key.windowID;
            t.art = Tafelereignis::Art::Taste;
            t.taste.name = tastenname(e.key.keysym.scancode);
            t.taste.hid = hid_von(e.key.keysym.scancode);
            t.taste.gedrueckt = true;
            t.taste.wiederholt = e.key.repeat != 0;
            t.taste.modifikatoren = modbits(e.key.keysym.mod);
            break;
        // Releases, pointer motion and the wheel are swallowed in the same way when they belong to
        // a panel.
        case SDL_KEYUP: return ist_tafel(e.key.windowID);
        case SDL_TEXTINPUT:
            if (!ist_tafel(e.text.windowID)) return false;
            t.fenster = e.text.windowID;
            t.art = Tafelereignis::Art::Text;
            t.taste.text = e.text.text;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (!ist_tafel(e.button.windowID)) return false;
            // Other buttons on a panel are consumed without effect.
            if (e.button.button != SDL_BUTTON_LEFT) return true;
            t.fenster = e.button.windowID;
            t.art = Tafelereignis::Art::Klick;
            t.x = e.button.x;
            t.y = e.button.y;
            break;
        case SDL_MOUSEBUTTONUP: return ist_tafel(e.button.windowID);
        case SDL_MOUSEMOTION: return ist_tafel(e.motion.windowID);
        case SDL_MOUSEWHEEL: return ist_tafel(e.wheel.windowID);
        // Events without a panel window, the wake-up among them, go on to the switch in warten.
        default: return false;
    }
    aus.emplace_back(std::move(t));
    return true;
}

// The window starts hidden. Its number must also be given to Schale::tafelfenster_melden, because
// without that warten treats its events as the main window's.
Ergebnis<std::unique_ptr<Fenster>> Fenster::tafel_anlegen(const std::string& titel, int breite, int hoehe,
                                                          bool schwebend) {
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY;
    if (schwebend) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    SDL_Window* f = SDL_CreateWindow(titel.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, breite, hoehe, flags);
    if (f == nullptr) return Fehler{std::string("SDL_CreateWindow: ") + SDL_GetError()};
    return std::unique_ptr<Fenster>(new Fenster(f, SDL_GetWindowID(f)));
}

// The window starts hidden, so title, size and icon are in place before it is first shown.
// `symbol` must hold 32 x 32 RGBA pixels, 4096 bytes.
Ergebnis<std::unique_ptr<Fenster>> Fenster::anlegen(const std::string& titel, int breite, int hoehe,
                                                    const Symbolbild& symbol, bool gl) {
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if (gl) flags |= SDL_WINDOW_OPENGL;
    SDL_Window* f = SDL_CreateWindow(titel.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, breite, hoehe, flags);
    if (f == nullptr) return Fehler{std::string("SDL_CreateWindow: ") + SDL_GetError()};
    // SDL copies the pixels; the surface only borrows them for the call.
    SDL_Surface* bild = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(symbol.data()), 32, 32, 32, 32 * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    // A missing icon is no reason to fail; the window is made without it.
    if (bild != nullptr) {
        SDL_SetWindowIcon(f, bild);
        SDL_FreeSurface(bild);
    }
    return std::unique_ptr<Fenster>(new Fenster(f, SDL_GetWindowID(f)));
}

Fenster::~Fenster() { SDL_DestroyWindow(static_cast<SDL_Window*>(fenster_)); }

void Fenster::titel_setzen(const std::string& titel) { SDL_SetWindowTitle(static_cast<SDL_Window*>(fenster_), titel.c_str()); }
// Showing alone does not bring a minimized window back, hence the restore after it.
void Fenster::zeigen() {
    SDL_ShowWindow(static_cast<SDL_Window*>(fenster_));
    SDL_RestoreWindow(static_cast<SDL_Window*>(fenster_));
}
// The hint is global to SDL, so it is on for this one call and off again afterwards; a later
// zeigen may then activate its window as usual.
void Fenster::zeigen_ohne_fokus() {
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_ShowWindow(static_cast<SDL_Window*>(fenster_));
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
}
void Fenster::groesse_setzen(int breite, int hoehe) {
    SDL_SetWindowSize(static_cast<SDL_Window*>(fenster_), breite, hoehe);
}
void Fenster::mindestgroesse_setzen(int breite, int hoehe) {
    SDL_SetWindowMinimumSize(static_cast<SDL_Window*>(fenster_), breite, hoehe);
}
void Fenster::mittig_setzen() {
    SDL_SetWindowPosition(static_cast<SDL_Window*>(fenster_), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}
void Fenster::verbergen() { SDL_HideWindow(static_cast<SDL_Window*>(fenster_)); }
void Fenster::nach_vorn() { SDL_RaiseWindow(static_cast<SDL_Window*>(fenster_)); }
void Fenster::minimieren() { SDL_MinimizeWindow(static_cast<SDL_Window*>(fenster_)); }

bool Fenster::minimiert() const {
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(fenster_)) & SDL_WINDOW_MINIMIZED) != 0;
}
bool Fenster::hat_fokus() const {
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(fenster_)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
bool Fenster::sichtbar() const {
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(fenster_)) & SDL_WINDOW_SHOWN) != 0;
}
// With a window manager SDL's request is enough. Without one nobody resizes the window, so this
// method places it over the monitor itself and puts the old position and size back on leaving.
void Fenster::vollbild_setzen(bool an) {
    auto* f = static_cast<SDL_Window*>(fenster_);
    const bool ohne_wm = !plattform::fenstermanager_da(f);
    // Must come before the switch to read the old bounds, and is skipped when the window is
    // already fullscreen, since a second call would save the fullscreen bounds as the ones to
    // return to.
    if (an && ohne_wm && !vollbild()) vorher_ = plattform::fensterlage_lesen(f);
    SDL_SetWindowFullscreen(f, an ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!ohne_wm) return;
    if (an) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(f), &r) == 0)
            plattform::fensterlage_setzen(f, {r.x, r.y, r.w, r.h});
    } else if (vorher_) {
        // exchange empties vorher_ as it is used, so leaving twice restores once.
        plattform::fensterlage_setzen(f, *std::exchange(vorher_, std::nullopt));
    }
}
bool Fenster::vollbild() const {
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the bit of SDL_WINDOW_FULLSCREEN, so the test against
    // 0 is true for either kind.
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(fenster_)) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

std::pair<int, int> Fenster::pixelgroesse() const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(static_cast<SDL_Window*>(fenster_), &w, &h);
    return {w, h};
}

// SDL gives a rate of 0 when it does not know it; that becomes none, so a caller never divides by
// 0.
std::optional<double> Fenster::bildwiederholrate() const {
    SDL_DisplayMode m{};
    if (SDL_GetWindowDisplayMode(static_cast<SDL_Window*>(fenster_), &m) != 0 || m.refresh_rate <= 0)
        return std::nullopt;
    return double(m.refresh_rate);
}

std::optional<std::pair<int, int>> Fenster::bildschirmgroesse() const {
    const int index = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(fenster_));
    SDL_DisplayMode m{};
    // The checks run left to right, so a negative index never reaches SDL_GetDesktopDisplayMode.
    if (index < 0 || SDL_GetDesktopDisplayMode(index, &m) != 0 || m.w <= 0 || m.h <= 0) return std::nullopt;
    return std::pair{m.w, m.h};
}

SDL_Window* Fenster::sdl_fenster() const { return static_cast<SDL_Window*>(fenster_); }

// Gives direct access to the window surface, locked where SDL requires it. Each successful call
// needs a flaeche_zeigen after it, which unlocks and presents.
Ergebnis<Flaeche> Fenster::flaeche_holen() {
    SDL_Surface* s = SDL_GetWindowSurface(static_cast<SDL_Window*>(fenster_));
    if (s == nullptr) return Fehler{std::string("SDL_GetWindowSurface: ") + SDL_GetError()};
    // The result is one span of w * h pixels, so rows must follow each other without a gap: at 800
    // pixels the pitch has to be 3200 bytes.
    if (s->format->BytesPerPixel != 4 || s->pitch != s->w * 4 || s->w <= 0 || s->h <= 0)
        return Fehler{"Flaeche: kein 32-Bit-Format ohne Zeilenrand"};
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return Fehler{std::string("SDL_LockSurface: ") + SDL_GetError()};
    auto* p = static_cast<uint32_t*>(s->pixels);
    return Flaeche{std::span<uint32_t>(p, static_cast<size_t>(s->w) * static_cast<size_t>(s->h)),
                   static_cast<uint32_t>(s->w), static_cast<uint32_t>(s->h)};
}

Status Fenster::flaeche_zeigen() {
    SDL_Window* f = static_cast<SDL_Window*>(fenster_);
    SDL_Surface* s = SDL_GetWindowSurface(f);
    // The unlock must come before the update, as SDL does not allow a locked surface to be
    // presented.
    if (s != nullptr && SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (SDL_UpdateWindowSurface(f) != 0) return Fehler{std::string("SDL_UpdateWindowSurface: ") + SDL_GetError()};
    return erfolg();
}

// SDL's cursor visibility holds for the whole program, not just for this window.
void Fenster::zeiger_zeigen(bool sichtbar) { SDL_ShowCursor(sichtbar ? SDL_ENABLE : SDL_DISABLE); }

// Relative mode hides the pointer and keeps it in the window; while it is on, warten adds
// RoheBewegung entries. It too applies to the program as a whole.
Status Fenster::zeiger_fangen(bool an) {
    if (SDL_SetRelativeMouseMode(an ? SDL_TRUE : SDL_FALSE) != 0)
        return Fehler{std::string("SDL_SetRelativeMouseMode: ") + SDL_GetError()};
    return erfolg();
}

Ergebnis<std::unique_ptr<Zeigerbild>> Zeigerbild::anlegen(std::span<const uint8_t> rgba, int breite, int hoehe,
                                                          int hotspot_x, int hotspot_y) {
    // The size must match exactly, 4096 bytes for 32 x 32, because SDL gets a bare pointer and
    // would read past a shorter span.
    if (breite <= 0 || hoehe <= 0 || rgba.size() != size_t(breite) * size_t(hoehe) * 4)
        return Fehler{"Zeigerbild: Groesse passt nicht zu den Pixeln"};
    // SDL only reads the pixels while it makes the cursor.
    SDL_Surface* f = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba.data()), breite, hoehe, 32,
                                                        breite * 4, SDL_PIXELFORMAT_RGBA32);
    if (f == nullptr) return Fehler{std::string("SDL_CreateRGBSurfaceWithFormatFrom: ") + SDL_GetError()};
    // SDL refuses a hotspot outside the picture, so it is moved to the nearest edge: 40 in a
    // picture 32 wide becomes 31.
    SDL_Cursor* c = SDL_CreateColorCursor(f, std::clamp(hotspot_x, 0, breite - 1), std::clamp(hotspot_y, 0, hoehe - 1));
    SDL_FreeSurface(f);
    if (c == nullptr) return Fehler{std::string("SDL_CreateColorCursor: ") + SDL_GetError()};
    return std::unique_ptr<Zeigerbild>(new Zeigerbild(c));
}

Zeigerbild::~Zeigerbild() {
    // The default arrow takes over first if this cursor is the one in use.
    if (SDL_GetCursor() == c_) standard();
    SDL_FreeCursor(c_);
}

void Zeigerbild::setzen() const {
    if (SDL_GetCursor() != c_) SDL_SetCursor(c_);
}

void Zeigerbild::standard() {
    SDL_Cursor* pfeil = SDL_GetDefaultCursor();
    if (SDL_GetCursor() != pfeil) SDL_SetCursor(pfeil);
}

// Returns none for a clipboard without text, for a failed read and for an empty string alike, so a
// value is never empty. SDL allocates the text, and SDL_free must release it once it is copied.
std::optional<std::string> ablage_text_lesen() {
    if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return std::nullopt;
    std::string t(text);
    SDL_free(text);
    if (t.empty()) return std::nullopt;
    return t;
}

Status ablage_text_setzen(const std::string& text) {
    if (SDL_SetClipboardText(text.c_str()) != 0) return Fehler{std::string("SDL_SetClipboardText: ") + SDL_GetError()};
    return erfolg();
}

}  // namespace vx::fensterschale

