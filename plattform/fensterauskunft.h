// What the system says about a window beyond the shell's own calls: its
// size in points, in pixels and as the GL drawable, whether a GL context is
// still current on it, and the monitor it is on. The display self-test
// reads these where the other platform reads its layers and screens.
#pragma once

#include <optional>
#include <string>

struct SDL_Window;

namespace vx::plattform {

struct Fenstermasse {
    int punkte_breite = 0, punkte_hoehe = 0;  // logical points
    int pixel_breite = 0, pixel_hoehe = 0;    // inner size in pixels
    int gl_breite = 0, gl_hoehe = 0;          // the GL drawable
};
Fenstermasse fenstermasse(SDL_Window* fenster);

// Whether the current GL context draws into this window.
bool gl_kontext_am_fenster(SDL_Window* fenster);

struct Bildschirmauskunft {
    bool gefunden = false;  // the window is on a known monitor
    std::string name;
    int anzahl = 0;  // monitors of the display
};
Bildschirmauskunft bildschirm_des_fensters(SDL_Window* fenster);

// The extended dynamic range of a screen: the most it can show and what it
// can show now, each a multiple of SDR white and at least 1.
struct Kopfraum {
    float moeglich = 1.0f, jetzt = 1.0f;
    bool operator==(const Kopfraum&) const = default;
};

// The range of the screen the window is on; none while the window is on no
// known screen. X11 screens show SDR only: 1 and 1. The test switch
// VX_EDR_TEST="P" or "P,J" makes every screen report P and J (J = P when
// left out); an absolute path there names a file holding that, read at
// every call while the file exists.
std::optional<Kopfraum> kopfraum_des_fensters(SDL_Window* fenster);

}  // namespace vx::plattform
