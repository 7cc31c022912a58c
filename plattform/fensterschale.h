// The window and event-loop shell in SDL2: one window with its events, a
// software frame buffer over it, user wake-ups posted from any thread, and
// waiting until an instant. Only the main thread calls it, except
// `Wecker::wecken`, which any thread may call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/vollbild_x11.h"

struct SDL_Window;
struct SDL_Cursor;

namespace vx::fensterschale {

using Uhr = std::chrono::steady_clock;

// The keys the application names; every other identified key is Sonstige,
// a key the shell cannot identify is Unbekannt.
enum class Tastenname : uint8_t {
    Unbekannt,
    Sonstige,
    V,
    W,
    Rueckschritt,
    Eingabe,
    ZiffernEingabe,
    Escape,
    BildHoch,
    BildRunter,
    Pos1,
    Ende,
    Links,
    Rechts,
    Hoch,
    Runter,
    Entfernen,
    Leertaste,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// Modifier bits as the application counts them.
inline constexpr uint32_t MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4, MOD_SUPER = 8;

struct Taste {
    Tastenname name = Tastenname::Unbekannt;
    uint16_t hid = 0;  // USB HID usage of the physical key; 0 unknown
    std::string text;  // what the key typed, merged from the text event
    bool gedrueckt = false;
    bool wiederholt = false;
    bool synthetisch = false;
    uint32_t modifikatoren = 0;  // MOD_* held with the key
};

struct GroesseGeaendert {};
struct SchliessenGewuenscht {};
struct Fokus {
    bool gewonnen = false;
};
struct Modifikatoren {
    uint32_t bits = 0;
};
struct ZeigerBewegt {
    int32_t x = 0, y = 0;  // physical pixels inside the window
};
struct ZeigerImFenster {
    bool drin = false;
};
struct Rad {
    float dx = 0, dy = 0;
    bool pixel = false;  // false: lines
};
struct Maustaste {
    uint8_t knopf = 0;  // 0 left, 1 right, 2 middle, 3 and more: others
    bool gedrueckt = false;
};
struct Verdeckt {
    bool verdeckt = false;
};
struct NeuZeichnen {};
struct RoheBewegung {
    double dx = 0, dy = 0;
};
struct Geweckt {};
struct Programmende {};  // the session asks the program to end
// What happened in a panel window (`Schale::tafelfenster_melden`): the
// main window's events never come from one.
struct Tafelereignis {
    enum class Art : uint8_t { Klick, Taste, Text, Schliessen, Zeichnen };
    uint32_t fenster = 0;
    Art art = Art::Zeichnen;
    int32_t x = 0, y = 0;  // Klick: the left button went down there
    Taste taste;           // Taste: a key pressed; Text: what was typed
};

using Ereignis = std::variant<GroesseGeaendert, SchliessenGewuenscht, Fokus, Modifikatoren, ZeigerBewegt,
                              ZeigerImFenster, Rad, Maustaste, Verdeckt, NeuZeichnen, RoheBewegung, Taste, Geweckt,
                              Programmende, Tafelereignis>;

struct WeckerStand;

// Posts a wake-up into the loop from any thread.
class Wecker {
public:
    explicit Wecker(std::shared_ptr<WeckerStand> stand) : stand_(std::move(stand)) {}
    // False once the loop is gone.
    bool wecken() const;

private:
    std::shared_ptr<WeckerStand> stand_;
};

class Fenster;

// The loop: SDL's video and event subsystems, for the life of the object.
class Schale {
public:
    static Ergebnis<std::unique_ptr<Schale>> anlegen();
    ~Schale();
    Schale(const Schale&) = delete;
    Schale& operator=(const Schale&) = delete;

    Wecker wecker() const { return Wecker(stand_); }

    // Waits until an event comes or `bis` passes (none: without limit) and
    // returns every event waiting then, in order; a key's typed text is
    // merged into its key event.
    std::vector<Ereignis> warten(std::optional<Uhr::time_point> bis);

    // The window's events come as `Tafelereignis` from now on (or no longer).
    void tafelfenster_melden(uint32_t kennung, bool an);

private:
    explicit Schale(std::shared_ptr<WeckerStand> stand) : stand_(std::move(stand)) {}
    bool ist_tafel(uint32_t kennung) const;
    bool tafelereignis(const void* sdl_ereignis, std::vector<Ereignis>& aus) const;
    std::shared_ptr<WeckerStand> stand_;
    uint32_t letzte_mods_ = 0;
    std::vector<uint32_t> tafeln_;
};

// 32 x 32 RGBA, rows top first.
using Symbolbild = std::array<uint8_t, 32 * 32 * 4>;

// A frame buffer of 32-bit pixels 0x00RRGGBB (the canvas' opaque pixels fit
// it as they are).
struct Flaeche {
    std::span<uint32_t> pixel;
    uint32_t breite = 0;
    uint32_t hoehe = 0;
};

class Fenster {
public:
    // Resizable, hidden until `zeigen`, at its own size (full screen comes
    // through `vollbild_setzen`); `gl`: a window an OpenGL context can draw
    // into (it can still take a software frame buffer later).
    static Ergebnis<std::unique_ptr<Fenster>> anlegen(const std::string& titel, int breite, int hoehe,
                                                      const Symbolbild& symbol, bool gl = false);
    // A small panel of fixed size, hidden until shown: above other windows
    // when `schwebend`, kept out of the task bar.
    static Ergebnis<std::unique_ptr<Fenster>> tafel_anlegen(const std::string& titel, int breite, int hoehe,
                                                            bool schwebend);
    ~Fenster();
    Fenster(const Fenster&) = delete;
    Fenster& operator=(const Fenster&) = delete;

    void titel_setzen(const std::string& titel);
    void zeigen();
    // Shows the window without taking the keyboard focus from another.
    void zeigen_ohne_fokus();
    void groesse_setzen(int breite, int hoehe);
    // The user cannot make the window smaller than this.
    void mindestgroesse_setzen(int breite, int hoehe);
    void mittig_setzen();
    void verbergen();
    void nach_vorn();
    // Asks the window manager to make the window an icon (a task-bar entry).
    void minimieren();
    bool minimiert() const;
    bool hat_fokus() const;
    bool sichtbar() const;
    // Borderless full screen on the current monitor, or none.
    void vollbild_setzen(bool an);
    bool vollbild() const;
    // Inner size in physical pixels.
    std::pair<int, int> pixelgroesse() const;
    // The refresh rate of the monitor the window is on; none when unknown.
    std::optional<double> bildwiederholrate() const;
    // The size in pixels of the monitor the window is on; none when unknown.
    std::optional<std::pair<int, int>> bildschirmgroesse() const;
    // For the display layer, which draws into the window itself.
    SDL_Window* sdl_fenster() const;

    // The software frame buffer at the window's current size; valid until
    // `flaeche_zeigen` or the next resize.
    Ergebnis<Flaeche> flaeche_holen();
    Status flaeche_zeigen();

    void zeiger_zeigen(bool sichtbar);
    // Holds the pointer in the window and reports only its motion
    // (RoheBewegung), or lets it go.
    Status zeiger_fangen(bool an);
    uint32_t kennung() const { return kennung_; }

private:
    Fenster(void* fenster, uint32_t kennung) : fenster_(fenster), kennung_(kennung) {}
    void* fenster_;  // SDL_Window
    uint32_t kennung_;
    // Where the window stood before full screen, when the shell placed it
    // itself (no window manager).
    std::optional<plattform::Fensterlage> vorher_;
};

// A colour cursor made from RGBA pixels (rows top first) with its hotspot.
class Zeigerbild {
public:
    static Ergebnis<std::unique_ptr<Zeigerbild>> anlegen(std::span<const uint8_t> rgba, int breite, int hoehe,
                                                         int hotspot_x, int hotspot_y);
    ~Zeigerbild();
    Zeigerbild(const Zeigerbild&) = delete;
    Zeigerbild& operator=(const Zeigerbild&) = delete;
    // The window's cursor from now on.
    void setzen() const;
    // The system's arrow again.
    static void standard();

private:
    explicit Zeigerbild(SDL_Cursor* c) : c_(c) {}
    SDL_Cursor* c_;
};

// The clipboard's text (SDL reads the X selection); none when empty.
std::optional<std::string> ablage_text_lesen();
// Puts the text on the clipboard (SDL owns the X selection and answers for
// it while events are read).
[[nodiscard]] Status ablage_text_setzen(const std::string& text);

}  // namespace vx::fensterschale
