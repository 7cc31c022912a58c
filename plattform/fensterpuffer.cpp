/*
 * Hands out a pixel frame for a window and puts it on the screen. Each frame is a pair of calls,
 * bild and then zeigen: the first picks either the SDL surface's own memory or a private buffer
 * and records the choice in direkt_, the second presents accordingly. A resize between the two is
 * noticed in zeigen, where a directly drawn frame is given up with an error and a buffered one is
 * clipped to the new surface.
 */
#include "plattform/fensterpuffer.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "plattform/parallel.h"

namespace vx {

namespace {

// True when a u32 0x00RRGGBB can be stored in the surface as it is.
bool xrgb(const SDL_Surface& s) {
    return s.format->BytesPerPixel == 4 && s.format->Rmask == 0xFF0000 && s.format->Gmask == 0xFF00 &&
           s.format->Bmask == 0xFF;
}

// Zeroes a frame of rows in bands on the pool: a window-sized frame is
// many megabytes.
void nullen_parallel(uint32_t* p, uint32_t breite, uint32_t hoehe) {
    plattform::in_baendern(hoehe, 16, [&](uint32_t von, uint32_t bis) {
        std::fill_n(p + size_t(von) * breite, size_t(bis - von) * breite, 0u);
    });
}

// Atomic, so the switch may be flipped from a thread other than the one making the buffer.
std::atomic<bool> g_scheitert{false};

}  // namespace

namespace test {
void fensterpuffer_scheitert(bool an) { g_scheitert = an; }
}  // namespace test

Ergebnis<std::unique_ptr<Fensterpuffer>> Fensterpuffer::anlegen(SDL_Window* fenster) {
    if (!fenster) return Fehler{"kein Fenster"};
    if (g_scheitert) return Fehler{"Fensterpuffer abgeschaltet (Testschalter)"};
    // An accelerated frame buffer would need a GL context of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Asks for the surface once now, so a window that cannot have one fails here and not at its
    // first frame.
    if (!SDL_GetWindowSurface(fenster)) return Fehler{std::string("SDL_GetWindowSurface: ") + SDL_GetError()};
    std::unique_ptr<Fensterpuffer> p(new Fensterpuffer());
    p->fenster_ = fenster;
    return p;
}

// Never reports less than 1 x 1, even if SDL gives 0 for a side.
void Fensterpuffer::groesse(uint32_t& breite, uint32_t& hoehe) const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(fenster_, &w, &h);
    breite = uint32_t(std::max(w, 1));
    hoehe = uint32_t(std::max(h, 1));
}

std::span<uint32_t> Fensterpuffer::bild(uint32_t breite, uint32_t hoehe, bool nullen) {
    const size_t n = size_t(breite) * hoehe;
    breite_ = breite;
    hoehe_ = hoehe;
    direkt_ = nullptr;
    // Only a surface that needs no locking: a frame left unpresented keeps
    // nothing held that a resize could free underneath.
    SDL_Surface* s = SDL_GetWindowSurface(fenster_);
    // The size must match exactly and the rows must lie without padding, because the caller gets
    // one continuous span: 1000 pixels need a pitch of 4000 bytes.
    if (s && !SDL_MUSTLOCK(s) && xrgb(*s) && uint32_t(s->w) == breite && uint32_t(s->h) == hoehe &&
        size_t(s->pitch) == size_t(breite) * 4) {
        direkt_ = s;
        auto* p = static_cast<uint32_t*>(s->pixels);
        if (nullen) nullen_parallel(p, breite, hoehe);
        return {p, n};
    }
    // The buffer grows but never shrinks, so it may hold more than `n` pixels and, without
    // `nullen`, those of an earlier frame.
    if (n > laenge_) {
        pixel_ = std::make_unique<uint32_t[]>(n);
        laenge_ = n;
    }
    if (nullen) nullen_parallel(pixel_.get(), breite, hoehe);
    return {pixel_.get(), n};
}

Status Fensterpuffer::zeigen() {
    SDL_Surface* s = SDL_GetWindowSurface(fenster_);
    if (direkt_) {
        // SDL may have replaced the surface since bild, and then the drawn pixels are gone with
        // the old one. Only the pointers are compared; the old surface is not read.
        const bool gleich = direkt_ == s;
        direkt_ = nullptr;
        if (!gleich) return Fehler{"Fensterflaeche wechselte beim Zeichnen"};
    } else {
        if (!s) return Fehler{std::string("SDL_GetWindowSurface: ") + SDL_GetError()};
        if (SDL_LockSurface(s) != 0) return Fehler{std::string("SDL_LockSurface: ") + SDL_GetError()};
        // The window may have changed size since bild, so only the part common to both is copied.
        const uint32_t w = std::min<uint32_t>(breite_, uint32_t(s->w)), h = std::min<uint32_t>(hoehe_, uint32_t(s->h));
        const bool direkt = xrgb(*s);
        for (uint32_t y = 0; y < h; ++y) {
            auto* ziel = reinterpret_cast<uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch);
            const uint32_t* quelle = pixel_.get() + size_t(y) * breite_;
            if (direkt) {
                std::memcpy(ziel, quelle, size_t(w) * 4);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x) {
                // Other layouts go pixel by pixel: MapRGB packs the three channels for the
                // surface, and as many bytes as its format has per pixel are copied.
                uint32_t p = SDL_MapRGB(s->format, uint8_t(quelle[x] >> 16), uint8_t(quelle[x] >> 8), uint8_t(quelle[x]));
                std::memcpy(ziel + size_t(x) * s->format->BytesPerPixel, &p, s->format->BytesPerPixel);
            }
        }
        SDL_UnlockSurface(s);
    }
    if (SDL_UpdateWindowSurface(fenster_) != 0) return Fehler{std::string("SDL_UpdateWindowSurface: ") + SDL_GetError()};
    return erfolg();
}

}  // namespace vx
