/*
 * Answers questions about a window by asking SDL at each call and keeps no state of its own. A
 * null window gives empty or default answers instead of an error. The dynamic range comes from an
 * environment variable, or from a file it names, and falls back to plain SDR.
 */
#include "plattform/fensterauskunft.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace vx::plattform {

Fenstermasse fenstermasse(SDL_Window* fenster) {
    Fenstermasse m;
    if (!fenster) return m;
    SDL_GetWindowSize(fenster, &m.punkte_breite, &m.punkte_hoehe);
    SDL_GetWindowSizeInPixels(fenster, &m.pixel_breite, &m.pixel_hoehe);
    // A window without the OpenGL flag keeps 0 x 0 here.
    if (SDL_GetWindowFlags(fenster) & SDL_WINDOW_OPENGL) SDL_GL_GetDrawableSize(fenster, &m.gl_breite, &m.gl_hoehe);
    return m;
}

bool gl_kontext_am_fenster(SDL_Window* fenster) {
    return fenster && SDL_GL_GetCurrentContext() != nullptr && SDL_GL_GetCurrentWindow() == fenster;
}

Bildschirmauskunft bildschirm_des_fensters(SDL_Window* fenster) {
    Bildschirmauskunft b;
    // SDL reports a failure as a negative number, which counts as no monitors.
    b.anzahl = std::max(SDL_GetNumVideoDisplays(), 0);
    const int index = fenster ? SDL_GetWindowDisplayIndex(fenster) : -1;
    if (index < 0) return b;
    b.gefunden = true;
    if (const char* n = SDL_GetDisplayName(index)) b.name = n;
    return b;
}

namespace {

// "P" or "P,J" with an optional line end; none when it is not that.
std::optional<Kopfraum> kopfraum_lesen(std::string_view t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
    // from_chars also accepts "inf" and "nan"; these and values below 1 become 1.
    const auto wert = [](float v) { return std::isfinite(v) ? std::max(v, 1.0f) : 1.0f; };
    float p = 0, j = 0;
    const char* ende = t.data() + t.size();
    auto r = std::from_chars(t.data(), ende, p);
    if (r.ec != std::errc() || r.ptr == t.data()) return std::nullopt;
    // "2" gives 2 and 2. "4,2" gives 4 and 2, while "4," and "4,2x" are rejected.
    j = p;
    if (r.ptr != ende) {
        if (*r.ptr != ',') return std::nullopt;
        const char* anfang = r.ptr + 1;
        r = std::from_chars(anfang, ende, j);
        if (r.ec != std::errc() || r.ptr == anfang || r.ptr != ende) return std::nullopt;
    }
    return Kopfraum{wert(p), wert(j)};
}

// What the test switch makes the screens report; none while it is off.
std::optional<Kopfraum> kopfraum_schalter() {
    const char* schalter = std::getenv("VX_EDR_TEST");
    if (schalter == nullptr || *schalter == '\0') return std::nullopt;
    if (*schalter != '/') return kopfraum_lesen(schalter);
    std::ifstream datei(schalter);
    char text[64];
    datei.read(text, sizeof text);
    // A file shorter than the buffer sets the fail bit although its bytes arrived, so the test
    // looks at bad() and the byte count.
    if (datei.bad() || datei.gcount() == 0) return std::nullopt;
    return kopfraum_lesen(std::string_view(text, size_t(datei.gcount())));
}

}  // namespace

std::optional<Kopfraum> kopfraum_des_fensters(SDL_Window* fenster) {
    if (!fenster || SDL_GetWindowDisplayIndex(fenster) < 0) return std::nullopt;
    // A switch that is unset or unreadable yields 1 and 1.
    return kopfraum_schalter().value_or(Kopfraum{});
}

}  // namespace vx::plattform
