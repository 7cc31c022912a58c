// The software frame buffer of a window: the SDL window surface as u32
// pixels 0x00RRGGBB of the window's inner size, presented as a whole. A
// window whose GL context was torn down can take one (the hint for a plain
// shared-memory buffer is set before the first use).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "plattform/ergebnis.h"

struct SDL_Window;
struct SDL_Surface;

namespace vx {

class Fensterpuffer {
public:
    static Ergebnis<std::unique_ptr<Fensterpuffer>> anlegen(SDL_Window* fenster);
    Fensterpuffer(const Fensterpuffer&) = delete;
    Fensterpuffer& operator=(const Fensterpuffer&) = delete;

    // The window's inner size in pixels; the buffer follows it.
    void groesse(uint32_t& breite, uint32_t& hoehe) const;
    // A frame of breite x hoehe pixels to draw into (zeroed).
    std::span<uint32_t> bild(uint32_t breite, uint32_t hoehe);
    // Copies the frame to the window surface and shows it.
    Status zeigen();

private:
    Fensterpuffer() = default;
    SDL_Window* fenster_ = nullptr;
    std::unique_ptr<uint32_t[]> pixel_;
    size_t laenge_ = 0;
    uint32_t breite_ = 0, hoehe_ = 0;
};

}  // namespace vx
