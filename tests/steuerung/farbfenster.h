// The host's screen as the tests paint it and watch it: one window that
// covers the whole X screen in a flat colour and records the pointer
// buttons and keys that arrive in it; and the colour of a screen's pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;

namespace vx::test {

class Farbfenster {
public:
    // Throws std::runtime_error when the display cannot be opened.
    Farbfenster(const std::string& anzeige, uint32_t farbe);
    ~Farbfenster();
    Farbfenster(const Farbfenster&) = delete;
    Farbfenster& operator=(const Farbfenster&) = delete;

    void farbe_setzen(uint32_t farbe);
    // On top again with the keyboard focus (another client may have raised
    // its own window).
    void nach_vorn();
    // Waits for a button press, or for the press of a key with that keysym.
    bool klick_warten(std::chrono::seconds frist);
    bool taste_warten(unsigned long keysym, std::chrono::seconds frist);
    // Collects what the arriving key presses type until the text holds
    // `erwartet` or `frist` ends; returns all collected so far.
    std::string text_warten(const std::string& erwartet, std::chrono::seconds frist);
    // Waits until the X server holds exactly `n` keys down (0: none stuck),
    // or at least one when `n` is negative.
    bool tasten_unten_warten(int n, std::chrono::seconds frist);
    // Whether Caps Lock is locked on this X server.
    bool feststelltaste();
    // What arrived so far, in order: key presses by keysym name
    // ("Super_L"), button presses as "Knopf 5".
    std::vector<std::string> gesehen();
    // Waits until `eintrag` arrived after the first `ab` entries; its index.
    std::optional<size_t> warten_auf_eintrag(const std::string& eintrag, size_t ab, std::chrono::seconds frist);

private:
    bool warten(int art, std::optional<unsigned long> keysym, std::chrono::seconds frist);
    void* anzeige_;  // Display
    unsigned long fenster_;
    void sammeln();
    std::string text_;
    std::vector<std::string> gesehen_;
};

// 0xRRGGBB of the screen's pixel at (x, y); none when it cannot be read.
std::optional<uint32_t> bildschirmfarbe(const std::string& anzeige, int x, int y);

// 0xRRGGBB of the `hoehe` pixels of column x from row y down, read at once;
// empty when they cannot be read.
std::vector<uint32_t> bildschirmspalte(const std::string& anzeige, int x, int y, int hoehe);

// Whether every channel differs by at most `toleranz`.
bool farbe_nahe(uint32_t a, uint32_t b, uint32_t toleranz);

// 0xRRGGBB of the screen's rectangle, row by row; empty when it cannot be
// read.
std::vector<uint32_t> bildschirmausschnitt(const std::string& anzeige, int x, int y, int breite, int hoehe);

// Whether the screen's pixels show the same text in `farbe` as a drawn
// frame's pixels of the same rectangle. Only the text counts, as it covers
// whatever lies below it (the host's picture on screen, a backdrop or
// nothing in the frame): every pixel the frame has fully in that colour has
// it on screen, and the screen has it nowhere the frame's text does not
// nearly cover. A frame without such pixels matches nothing.
bool gleiche_schrift(const std::vector<uint32_t>& schirm, const std::vector<uint32_t>& gezeichnet, uint32_t farbe);

// The window's pixels (0xRRGGBB) of the rows from `oben` on, `hoehe` rows
// of the window's full width, as the X server holds them; empty when they
// cannot be read.
std::vector<uint32_t> fensterzeilen(SDL_Window* fenster, int oben, int hoehe);

}  // namespace vx::test
