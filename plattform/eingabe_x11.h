// Input injection into the X session through XTest, with one Display of its
// own: absolute pointer motion, buttons and wheel clicks, keys by USB HID
// usage (mapped through the evdev key codes, so the result does not depend
// on the keyboard layout), the Caps Lock state from XKB, and the record of
// injected key events that stands in for an event marker (X events carry no
// user data field).
//
// An `XEingabe` is not shared between threads without a lock of the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "plattform/x11.h"

namespace vx::plattform {

struct Zeigerort {
    int x = 0, y = 0;
};

// Modifier flags a key press may need (the injector's event flags).
inline constexpr uint32_t ZUSATZ_SHIFT = 0x20000;
inline constexpr uint32_t ZUSATZ_CONTROL = 0x40000;
inline constexpr uint32_t ZUSATZ_OPTION = 0x80000;
inline constexpr uint32_t ZUSATZ_COMMAND = 0x100000;

// X button numbers.
inline constexpr int KNOPF_LINKS = 1;
inline constexpr int KNOPF_MITTE = 2;
inline constexpr int KNOPF_RECHTS = 3;
inline constexpr int RAD_HOCH = 4;
inline constexpr int RAD_RUNTER = 5;
inline constexpr int RAD_LINKS = 6;
inline constexpr int RAD_RECHTS = 7;

class XEingabe {
public:
    // The display named `anzeige` (null: $DISPLAY); null when there is no
    // display or it lacks XTest.
    static std::unique_ptr<XEingabe> oeffnen(const char* anzeige = nullptr);
    ~XEingabe();
    XEingabe(const XEingabe&) = delete;
    XEingabe& operator=(const XEingabe&) = delete;

    // The bounds of the RandR output `ausgang` (the shared display), read
    // again after the server reported a change of its display
    // configuration; the root window's bounds when `ausgang` is 0 or shows
    // no picture.
    Bildschirmflaeche bildschirm(uint32_t ausgang);
    // The pointer's place on the root window; none when it cannot be read.
    std::optional<Zeigerort> zeiger();

    void bewegen(int x, int y);
    void knopf(int x_knopf, bool unten);
    // A key given as USB HID usage; false when no key code belongs to it.
    // For a press, modifiers named in `zusatz` that are not down are held
    // down around it (X events cannot carry their own modifier flags).
    bool taste(uint16_t hid, bool unten, uint32_t zusatz = 0);
    // Caps Lock locked (XKB).
    bool feststelltaste();
    // Waits until the server has handled everything sent so far.
    void abgleichen();

private:
    struct Innen;
    explicit XEingabe(std::unique_ptr<Innen> innen);
    void taste_roh(uint8_t code, bool unten);
    // Takes the server's notifications; true when the display
    // configuration changed.
    bool umbau_gemeldet();
    std::unique_ptr<Innen> innen_;
};

// The X key code of a USB HID usage under the evdev key codes (Linux input
// code + 8); 0 when none.
uint8_t x_tastencode(uint16_t hid);

// Injected key events, remembered for a short while so that the program's
// own keyboard watch can tell them from the user's keys.
void injektion_merken(uint8_t tastencode, bool unten);
// True (and the entry used up) when such an event was injected within the
// last 2 s.
bool injektion_erkennen(uint8_t tastencode, bool unten);

}  // namespace vx::plattform
