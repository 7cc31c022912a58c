// The software frame buffer of a window: u32 pixels 0x00RRGGBB of the
// window's inner size, presented as a whole. Where the SDL window surface
// has that layout the frame is the surface's own memory (no copy before
// the present); else a buffer of ours, converted into the surface then.
// A window whose GL context was torn down can take one (the hint for a
// plain shared-memory buffer is set before the first use).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "plattform/ergebnis.h"

struct SDL_Window;
struct SDL_Surface;

namespace vx {

// Test switch: the frame buffer cannot be made, as on a broken driver.
// Off unless a test turns it on.
namespace test {
void fensterpuffer_scheitert(bool an);
}  // namespace test

class Fensterpuffer {
public:
    static Ergebnis<std::unique_ptr<Fensterpuffer>> anlegen(SDL_Window* fenster);
    Fensterpuffer(const Fensterpuffer&) = delete;
    Fensterpuffer& operator=(const Fensterpuffer&) = delete;

    // The window's inner size in pixels; the buffer follows it.
    void groesse(uint32_t& breite, uint32_t& hoehe) const;
    // A frame of breite x hoehe pixels to draw into, zeroed unless the
    // caller writes every pixel itself (`nullen` false); until `zeigen`.
    std::span<uint32_t> bild(uint32_t breite, uint32_t hoehe, bool nullen = true);
    // Shows the frame.
    Status zeigen();

private:
    Fensterpuffer() = default;
    SDL_Window* fenster_ = nullptr;
    std::unique_ptr<uint32_t[]> pixel_;
    size_t laenge_ = 0;
    uint32_t breite_ = 0, hoehe_ = 0;
    SDL_Surface* direkt_ = nullptr;  // the surface drawn into; compared, never used after a redraw
};

}  // namespace vx
