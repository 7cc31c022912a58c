// Xlib is used by several layers on threads of their own (injection, the
// cursor poll, later capture and the clipboard): each layer opens its own
// Display, and Xlib's thread support is switched on once before the first
// Xlib call of any of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct _XDisplay;  // Xlib's Display, named without Xlib's macros

namespace vx::plattform {

// XInitThreads, once per process; false when Xlib refused it. It also
// installs an error handler that notes the error for the thread that met it
// instead of ending the process (Xlib's default).
bool x11_vorbereiten();

// Installs (again: a library such as SDL may have put its own in place) the
// handler for a lost connection to the X server. Xlib's own calls exit() on
// every thread whose connection broke; several at once ran the exit handlers
// twice and freed the same blocks twice. The handler lets the first thread
// say so on standard error and end the process with status 1, without exit
// handlers that threads still at work would race; later ones wait for it.
void x11_verbindungsverlust_abfangen();

// What the first thread that lost the display does before the process ends
// (null: nothing): say goodbye where the program still can, within a few
// seconds. Runs on that thread, inside Xlib's handler; it must not use X.
void x11_verlust_abschied_setzen(void (*abschied)());

// The code of the last X error this thread met since the previous call
// (0: none), and forgets it. Call after XSync to check a request.
int x11_fehler_nehmen();

// A connection of the layer's own to the display named `anzeige` (null:
// $DISPLAY), thread support switched on first; null when there is none.
_XDisplay* x11_oeffnen(const char* anzeige);

// A rectangle of the screen, in root window coordinates.
struct Bildschirmflaeche {
    int x = 0, y = 0, breite = 0, hoehe = 0;
    bool leer() const { return breite <= 0 || hoehe <= 0; }
    bool operator==(const Bildschirmflaeche&) const = default;
};

// Where the RandR output `ausgang` shows its picture on the default screen;
// none when the server does not know it, it is not connected or it shows
// nothing.
std::optional<Bildschirmflaeche> x11_ausgang_flaeche(_XDisplay* anzeige, uint32_t ausgang);

// The pointer's place on the default root window; false when it cannot be
// read.
bool x11_zeigerort(_XDisplay* anzeige, int& x, int& y);

// The keyboard's layout type, 0 ANSI, 1 ISO, 2 JIS, from the keyboard
// model and the first layout the X server was set up with: a Japanese model
// or layout is JIS; a 102- or 105-key model is ISO when a layout other
// than US English is named (it is the common default model for any
// keyboard); anything else ANSI.
uint8_t tastaturtyp_aus_xkb(std::string_view modell, std::string_view belegungen);

// The same from the rules names on the display's root window
// (_XKB_RULES_NAMES); 0 when the display does not have them.
uint8_t x11_tastaturtyp(_XDisplay* anzeige);

// The keyboard type of $DISPLAY; 0 without a display.
uint8_t tastaturtyp_dieses_systems();

// Reads whether Caps Lock is locked (XKB), over a connection of its own.
class Feststellleser {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<Feststellleser> oeffnen(const char* anzeige = nullptr);
    ~Feststellleser();
    Feststellleser(const Feststellleser&) = delete;
    Feststellleser& operator=(const Feststellleser&) = delete;
    bool an();

private:
    explicit Feststellleser(_XDisplay* d) : d_(d) {}
    _XDisplay* d_;
};

}  // namespace vx::plattform
