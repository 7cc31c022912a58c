// The graphics layer: OpenGL 4.5 core on Mesa, standing in for the other
// platform's GPU framework. A `Grafikgeraet` owns one context, either
// surfaceless through EGL (no window, no X server) or on an SDL window,
// and offers what the presenter needs: programs compiled at run time,
// textures with immutable storage, one full-target triangle per pass into a
// texture or the window, uploads (straight from the caller's memory, or
// through persistently mapped unpack buffers), fences and read-back.
// A context is current on one thread only: every call belongs to the
// thread that created the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plattform/ergebnis.h"

struct SDL_Window;

namespace vx::gl {

// The texture formats of the presenter. Integer formats are read with
// texelFetch only. RGBA8UI and BGRA8 hold bytes B, G, R, A / T.
enum class Texturformat : uint8_t { R8UI, R16UI, RG8UI, RG16UI, RGBA8UI, RGBA16F, BGRA8 };
uint32_t texel_bytes(Texturformat f);

class Grafikgeraet;

// Whether a GL_RENDERER names one of Mesa's software rasterisers
// (llvmpipe, softpipe, swrast): such a device draws on the processor.
bool software_rasterer(std::string_view renderer);

class Textur {
public:
    Textur() = default;
    ~Textur();
    Textur(Textur&& o) noexcept;
    Textur& operator=(Textur&& o) noexcept;
    Textur(const Textur&) = delete;
    Textur& operator=(const Textur&) = delete;

    explicit operator bool() const { return id_ != 0; }
    uint32_t breite() const { return breite_; }
    uint32_t hoehe() const { return hoehe_; }
    Texturformat format() const { return format_; }
    uint32_t id() const { return id_; }

private:
    friend class Grafikgeraet;
    uint32_t id_ = 0, fbo_ = 0;
    uint32_t breite_ = 0, hoehe_ = 0;
    Texturformat format_ = Texturformat::RGBA8UI;
};

class Programm {
public:
    Programm() = default;
    ~Programm();
    Programm(Programm&& o) noexcept;
    Programm& operator=(Programm&& o) noexcept;
    Programm(const Programm&) = delete;
    Programm& operator=(const Programm&) = delete;
    explicit operator bool() const { return id_ != 0; }

private:
    friend class Grafikgeraet;
    uint32_t id_ = 0;
};

// A point in the command stream; done once the GPU has passed it.
class Zaun {
public:
    Zaun() = default;
    ~Zaun();
    Zaun(Zaun&& o) noexcept;
    Zaun& operator=(Zaun&& o) noexcept;
    Zaun(const Zaun&) = delete;
    Zaun& operator=(const Zaun&) = delete;
    explicit operator bool() const { return sync_ != nullptr; }
    bool fertig() const;
    void abwarten() const;

private:
    friend class Grafikgeraet;
    void* sync_ = nullptr;
};

// Where a pass draws: a texture, or the window (row 0 at the bottom).
struct Ziel {
    const Textur* textur = nullptr;  // null: the window
    uint32_t breite = 0, hoehe = 0;
};

// Test switches: a lost context, planes that cannot be bound, a
// device that cannot be created, and presented frames that never reach
// the screen. Off unless a test turns them on.
namespace test {
void karte_verlieren(bool an);
void ebenen_binden_scheitert(bool an);
void anlegen_scheitert(bool an);
void bilder_bleiben_aus(bool an);
// Every new texture fails as a card without memory left would fail it.
void texturen_scheitern(bool an);
bool karte_verloren();
bool ebenen_binden_gesperrt();
}  // namespace test

// The EGL devices this computer lists, in EGL's order: one line each
// ("Software" for Mesa's software device, else the device's node).
std::vector<std::string> egl_geraete();

class Grafikgeraet {
public:
    // Surfaceless EGL context, GL 4.5 core.
    static Ergebnis<std::unique_ptr<Grafikgeraet>> ohne_fenster();
    // A context on an SDL window made with SDL_WINDOW_OPENGL.
    static Ergebnis<std::unique_ptr<Grafikgeraet>> fuer_fenster(SDL_Window* fenster);
    ~Grafikgeraet();
    Grafikgeraet(const Grafikgeraet&) = delete;
    Grafikgeraet& operator=(const Grafikgeraet&) = delete;

    const std::string& name() const { return name_; }
    bool hat_fenster() const { return fenster_ != nullptr; }
    SDL_Window* fenster() const { return fenster_; }
    // The window's drawable size in pixels (0 x 0 without a window).
    void fenstergroesse(uint32_t& breite, uint32_t& hoehe) const;
    bool aktuell_machen();
    // No context current on this thread any more (another thread may take
    // it next).
    void loslassen();
    // After the window changed size: binds the context anew, so that the
    // driver takes the window's new size before the next frame.
    void groesse_uebernehmen();

    // Compiles and links; the error text is the compiler's log.
    Ergebnis<Programm> programm_bauen(const std::string& vertex, const std::string& fragment);
    Ergebnis<Textur> textur_anlegen(uint32_t breite, uint32_t hoehe, Texturformat format);
    // A compute program; the error text is the compiler's log.
    Ergebnis<Programm> rechenprogramm_bauen(const std::string& quelle);
    // Texture i bound as image unit i (read and write, its own format),
    // `gruppen_x` x `gruppen_y` work groups, then the images' writes made
    // visible to later reads.
    Status rechnen(const Programm& p, std::span<const Textur* const> bilder, uint32_t gruppen_x, uint32_t gruppen_y);

    // Rows of `zeilenbytes` straight from the caller's memory into the
    // region; the driver makes the one copy. Fails when the rows are not a
    // whole number of texels or the memory is shorter than the region.
    Status hochladen(Textur& t, uint32_t x, uint32_t y, uint32_t breite, uint32_t hoehe, const uint8_t* daten,
                     size_t laenge, size_t zeilenbytes);

    // A persistently mapped unpack buffer of at least n bytes for staged
    // uploads: fill `speicher`, then `aus_puffer_hochladen`.
    struct Zwischenpuffer {
        uint32_t id = 0;
        uint8_t* speicher = nullptr;
        size_t laenge = 0;
        Zaun frei;  // passed once the last copy out of it is done
    };
    Ergebnis<std::unique_ptr<Zwischenpuffer>> zwischenpuffer_anlegen(size_t laenge);
    void zwischenpuffer_abbauen(Zwischenpuffer& p);
    // Tightly packed rows of 4-byte texels at offset 0 of the buffer.
    Status aus_puffer_hochladen(Textur& t, Zwischenpuffer& p, uint32_t x, uint32_t y, uint32_t breite,
                                uint32_t hoehe);

    // One full-target triangle with the program; `konstanten` go into the
    // uniform block at binding 0, texture i to unit i (null binds nothing).
    Status zeichnen(const Programm& p, const Ziel& ziel, std::span<const uint8_t> konstanten,
                    std::span<const Textur* const> texturen);
    Zaun zaun_setzen();
    void praesentieren();  // swaps the window's buffers
    // Whether the frame presented before the fence reached the screen.
    bool angekommen(const Zaun& nach_praesentieren) const;
    void fertigstellen();  // waits for every command

    // Texels tightly packed, row 0 first: RGBA8UI and BGRA8 as B, G, R, A;
    // RGBA16F as four halves.
    Ergebnis<std::vector<uint8_t>> auslesen(const Textur& t);
    // The window's back buffer after drawing, as 0x00RRGGBB, row 0 at top.
    Ergebnis<std::vector<uint32_t>> fenster_auslesen();

    // A lost context (or the test switch): every later present fails.
    bool verloren();

    struct Zustand;

private:
    Grafikgeraet() = default;
    std::unique_ptr<Zustand> z_;
    SDL_Window* fenster_ = nullptr;
    std::string name_;
};

}  // namespace vx::gl
