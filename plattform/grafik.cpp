/*
 * Wraps an OpenGL 4.5 core context and the objects made in it. A device comes from one of two
 * factories, surfaceless EGL or an SDL window, and both end in the same setup step, which checks
 * the version and prepares state the passes rely on. Textures, programs and fences are move-only
 * owners of their GL objects and have to be destroyed while the context is current. Uploads come
 * from caller memory or from a mapped buffer whose fence tells when it may be refilled. Failures
 * return as error values, and process-wide test switches can force some of them.
 */
#include "plattform/grafik.h"

// Both macros must precede the GL and EGL headers: the first makes glcorearb.h declare the
// functions themselves, the second keeps the X11 headers out of EGL.
#define GL_GLEXT_PROTOTYPES 1
#define EGL_NO_X11 1
#include <dlfcn.h>
#include <link.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "plattform/utf8.h"

namespace vx::gl {

namespace {

// Shared by all devices of the process and atomic, so a test may flip them from another thread.
// The switch for binding planes is only stored and handed out here; no pass in this layer consults
// it.
std::atomic<bool> g_karte_weg{false}, g_binden_gesperrt{false}, g_anlegen_gesperrt{false}, g_bilder_aus{false},
    g_texturen_gesperrt{false};

// The internal format goes to storage and image binding; format and type describe the bytes in
// memory for uploads and read-back. All three must fit texel_bytes, which the size checks use.
struct Formatdaten {
    GLenum intern, format, typ;
};

Formatdaten formatdaten(Texturformat f) {
    switch (f) {
        case Texturformat::R8UI: return {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE};
        case Texturformat::R16UI: return {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT};
        case Texturformat::RG8UI: return {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE};
        case Texturformat::RG16UI: return {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT};
        // Channels are copied in order here, so memory holding B, G, R, A puts blue into the
        // shader's red component. BGRA8 below differs: GL swaps on transfer and red arrives as
        // red.
        case Texturformat::RGBA8UI: return {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE};
        case Texturformat::RGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        case Texturformat::BGRA8: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    }
    return {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE};
}

// Fetches the log of a program or a shader, chosen by the flag, and strips trailing zeros,
// newlines and blanks. The text is copied out, so the GL object can be deleted afterwards.
std::string shader_log(GLuint s, bool programm) {
    GLint n = 0;
    programm ? glGetProgramiv(s, GL_INFO_LOG_LENGTH, &n) : glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    // GL's length counts the closing zero and is 0 when there is no log. At least one character is
    // reserved; with length 0 that single zero is trimmed away and the fallback text is returned.
    std::string log(size_t(std::max(n, 1)), '\0');
    programm ? glGetProgramInfoLog(s, n, nullptr, log.data()) : glGetShaderInfoLog(s, n, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n' || log.back() == ' ')) log.pop_back();
    return log.empty() ? "ohne Angabe" : log;
}

// On success the caller owns the shader name and must delete it. On failure the log has to be read
// before the shader is deleted.
Ergebnis<GLuint> shader_uebersetzen(GLenum art, const std::string& quelle) {
    GLuint s = glCreateShader(art);
    const char* q = quelle.c_str();
    glShaderSource(s, 1, &q, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::string log = shader_log(s, false);
        glDeleteShader(s);
        return Fehler{"Shader: " + log};
    }
    return s;
}

}  // namespace

namespace test {
void karte_verlieren(bool an) { g_karte_weg = an; }
void ebenen_binden_scheitert(bool an) { g_binden_gesperrt = an; }
void anlegen_scheitert(bool an) { g_anlegen_gesperrt = an; }
void bilder_bleiben_aus(bool an) { g_bilder_aus = an; }
void texturen_scheitern(bool an) { g_texturen_gesperrt = an; }
bool karte_verloren() { return g_karte_weg; }
bool ebenen_binden_gesperrt() { return g_binden_gesperrt; }
}  // namespace test

// Bytes per texel in client memory, for example 2 for RG8UI (two channels of one byte) and 8 for
// RGBA16F (four halves). Has to change together with formatdaten when a format is added.
uint32_t texel_bytes(Texturformat f) {
    switch (f) {
        case Texturformat::R8UI: return 1;
        case Texturformat::R16UI: case Texturformat::RG8UI: return 2;
        case Texturformat::RG16UI: case Texturformat::RGBA8UI: case Texturformat::BGRA8: return 4;
        case Texturformat::RGBA16F: return 8;
    }
    return 4;
}

// With both names at 0 no GL call is made, so empty and moved-from textures can go away without a
// current context.
Textur::~Textur() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (id_) glDeleteTextures(1, &id_);
}
Textur::Textur(Textur&& o) noexcept { *this = std::move(o); }
Textur& Textur::operator=(Textur&& o) noexcept {
    if (this != &o) {
        this->~Textur();
        // The source is left with name 0, so its destructor deletes nothing and each GL name keeps
        // a single owner.
        id_ = std::exchange(o.id_, 0);
        fbo_ = std::exchange(o.fbo_, 0);
        breite_ = o.breite_;
        hoehe_ = o.hoehe_;
        format_ = o.format_;
    }
    return *this;
}

Programm::~Programm() {
    if (id_) glDeleteProgram(id_);
}
Programm::Programm(Programm&& o) noexcept { *this = std::move(o); }
Programm& Programm::operator=(Programm&& o) noexcept {
    if (this != &o) {
        this->~Programm();
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

Zaun::~Zaun() {
    if (sync_) glDeleteSync(static_cast<GLsync>(sync_));
}
Zaun::Zaun(Zaun&& o) noexcept { *this = std::move(o); }
Zaun& Zaun::operator=(Zaun&& o) noexcept {
    if (this != &o) {
        this->~Zaun();
        sync_ = std::exchange(o.sync_, nullptr);
    }
    return *this;
}
// Polls with a zero timeout and never blocks. An empty fence counts as done. No flush is requested
// here, because zaun_setzen has already flushed; a failed wait reads as not done.
bool Zaun::fertig() const {
    if (!sync_) return true;
    GLenum r = glClientWaitSync(static_cast<GLsync>(sync_), 0, 0);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}
// Flushes, then blocks until the fence is passed, but for ten seconds at most (the timeout is in
// nanoseconds). The result is dropped, so a caller that must know asks fertig() afterwards.
void Zaun::abwarten() const {
    if (sync_) glClientWaitSync(static_cast<GLsync>(sync_), GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
}

struct Grafikgeraet::Zustand {
    EGLDisplay egl = EGL_NO_DISPLAY;
    // A finished device has exactly one of these two contexts. Whether sdl_kontext is set decides
    // which API makes the context current or releases it.
    EGLContext egl_kontext = EGL_NO_CONTEXT;
    SDL_GLContext sdl_kontext = nullptr;
    GLuint vao = 0;
    GLuint konstanten = 0;  // uniform buffer, binding 0
    size_t konstanten_laenge = 0;

    ~Zustand() {
        // Also runs for a half-built device: without a context no GL call is made, and names still
        // at 0 are skipped. The GL objects go first, since they can only be deleted while their
        // context exists and is current.
        if (egl_kontext != EGL_NO_CONTEXT || sdl_kontext) {
            if (vao) glDeleteVertexArrays(1, &vao);
            if (konstanten) glDeleteBuffers(1, &konstanten);
        }
        if (egl_kontext != EGL_NO_CONTEXT) {
            // A context that is still current is only marked for destruction, so it is released
            // first.
            eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(egl, egl_kontext);
        }
        if (sdl_kontext) SDL_GL_DeleteContext(sdl_kontext);
    }
};

namespace {

// Common last step of both factories; needs the new context current. Fills in the renderer name
// and the GL objects that every device keeps.
Status grundausstattung(Grafikgeraet::Zustand& z, std::string& name) {
    const GLubyte* r = glGetString(GL_RENDERER);
    const GLubyte* v = glGetString(GL_VERSION);
    if (!r || !v) return Fehler{"OpenGL liefert keinen Renderer"};
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The version is compared as one number: 4.5 gives 45 and passes, 4.3 gives 43 and is refused.
    if (major * 10 + minor < 45)
        return Fehler{"OpenGL " + std::to_string(major) + "." + std::to_string(minor) + " statt 4.5"};
    name = reinterpret_cast<const char*>(r);
    glCreateVertexArrays(1, &z.vao);
    // The core profile refuses to draw without a bound vertex array, even when no attributes are
    // used. It stays bound for the life of the context.
    glBindVertexArray(z.vao);
    glCreateBuffers(1, &z.konstanten);
    // GL pads rows to 4 bytes by default: an R8UI row of 5 texels would be taken as 8 bytes.
    // Alignment 1 makes uploads and read-back match the tightly packed sizes computed here.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return erfolg();
}

}  // namespace

// Compares in lower case and anywhere in the name, since the renderer string usually carries more
// text after the rasteriser's own name.
bool software_rasterer(std::string_view renderer) {
    const std::string klein = ascii_klein(renderer);
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"})
        if (klein.find(name) != std::string::npos) return true;
    return false;
}

// The query functions are extensions and must be looked up at run time. If they are absent or a
// query fails, the list is empty, not an error.
std::vector<std::string> egl_geraete() {
    std::vector<std::string> aus;
    auto abfragen = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto text = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!abfragen || !text) return aus;
    EGLint n = 0;
    // The first call asks only for the count. The second fills the array and writes back how many
    // it delivered, which then bounds the loop.
    if (!abfragen(0, nullptr, &n) || n <= 0) return aus;
    std::vector<EGLDeviceEXT> geraete(static_cast<size_t>(n));
    if (!abfragen(n, geraete.data(), &n)) return aus;
    for (EGLint i = 0; i < n; ++i) {
        const char* erweiterungen = text(geraete[size_t(i)], EGL_EXTENSIONS);
        const char* datei = text(geraete[size_t(i)], EGL_DRM_DEVICE_FILE_EXT);
        // The software device is recognised before the device node is considered. A device with
        // neither mark is named by its index, such as "EGL-Geraet 2".
        if (erweiterungen && std::string_view(erweiterungen).find("EGL_MESA_device_software") != std::string_view::npos)
            aus.emplace_back("Software");
        else if (datei)
            aus.emplace_back(datei);
        else
            aus.push_back("EGL-Geraet " + std::to_string(i));
    }
    return aus;
}

// Each early return destroys the partly built device, and its state releases whatever exists by
// then.
Ergebnis<std::unique_ptr<Grafikgeraet>> Grafikgeraet::ohne_fenster() {
    if (g_anlegen_gesperrt) return Fehler{"Grafik abgeschaltet (Testschalter)"};
    auto plattform =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!plattform) return Fehler{"EGL ohne eglGetPlatformDisplayEXT"};
    std::unique_ptr<Grafikgeraet> g(new Grafikgeraet());
    g->z_ = std::make_unique<Zustand>();
    Zustand& z = *g->z_;
    z.egl = plattform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint ma = 0, mi = 0;
    if (z.egl == EGL_NO_DISPLAY || !eglInitialize(z.egl, &ma, &mi)) return Fehler{"EGL ohne Anzeige (surfaceless)"};
    // EGL creates contexts for the API bound on this thread, so desktop OpenGL has to be selected
    // before eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API)) return Fehler{"EGL ohne OpenGL"};
    const EGLint attribute[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is given because the context never gets a surface; drawing goes to framebuffer
    // objects.
    z.egl_kontext = eglCreateContext(z.egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribute);
    if (z.egl_kontext == EGL_NO_CONTEXT) return Fehler{"EGL: kein OpenGL-4.5-Kontext"};
    if (!eglMakeCurrent(z.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, z.egl_kontext)) return Fehler{"eglMakeCurrent"};
    if (auto s = grundausstattung(z, g->name_); !s) return s.fehler();
    return g;
}

namespace {

// Mesa's driver, loaded with the first window context, stays for the
// process's life: unloaded when SDL ends, it leaves blocks of its own that
// nothing can name any more, and a later window would load it again anyway.
void treiber_behalten() {
    static std::once_flag einmal;
    std::call_once(einmal, [] {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) -> int {
                const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
                // RTLD_NOLOAD loads nothing new, it only finds the library already in the process,
                // and RTLD_NODELETE marks it as never to be unloaded. This works only once a
                // context has brought the driver in.
                if (name.ends_with("_dri.so")) (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
    });
}

}  // namespace

// The window is kept as a plain pointer and used again when the device is destroyed, so it has to
// outlive the device.
Ergebnis<std::unique_ptr<Grafikgeraet>> Grafikgeraet::fuer_fenster(SDL_Window* fenster) {
    if (g_anlegen_gesperrt) return Fehler{"Grafik abgeschaltet (Testschalter)"};
    if (!fenster) return Fehler{"keine Ansicht"};
    // SDL reads these attributes when the context is created, so they have to be set before that
    // call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    std::unique_ptr<Grafikgeraet> g(new Grafikgeraet());
    g->z_ = std::make_unique<Zustand>();
    g->z_->sdl_kontext = SDL_GL_CreateContext(fenster);
    if (!g->z_->sdl_kontext) return Fehler{std::string("SDL_GL_CreateContext: ") + SDL_GetError()};
    treiber_behalten();
    g->fenster_ = fenster;
    if (SDL_GL_MakeCurrent(fenster, g->z_->sdl_kontext) != 0)
        return Fehler{std::string("SDL_GL_MakeCurrent: ") + SDL_GetError()};
    SDL_GL_SetSwapInterval(1);
    if (auto s = grundausstattung(*g->z_, g->name_); !s) return s.fehler();
    return g;
}

// Makes the context current before the member z_ is destroyed, whose destructor then deletes its
// GL objects in the right context.
Grafikgeraet::~Grafikgeraet() {
    if (z_) aktuell_machen();
}

bool Grafikgeraet::aktuell_machen() {
    if (z_->sdl_kontext) return SDL_GL_MakeCurrent(fenster_, z_->sdl_kontext) == 0;
    return eglMakeCurrent(z_->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, z_->egl_kontext);
}

void Grafikgeraet::loslassen() {
    if (z_->sdl_kontext) {
        SDL_GL_MakeCurrent(fenster_, nullptr);
        return;
    }
    eglMakeCurrent(z_->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Releases the context first because SDL skips the call when the same window and context are
// already current, and the driver would not be reached.
void Grafikgeraet::groesse_uebernehmen() {
    if (!fenster_) return;
    SDL_GL_MakeCurrent(fenster_, nullptr);
    SDL_GL_MakeCurrent(fenster_, z_->sdl_kontext);
}

void Grafikgeraet::fenstergroesse(uint32_t& breite, uint32_t& hoehe) const {
    int w = 0, h = 0;
    if (fenster_) SDL_GL_GetDrawableSize(fenster_, &w, &h);
    breite = uint32_t(std::max(w, 0));
    hoehe = uint32_t(std::max(h, 0));
}

// Compiles both stages and links them. The vertex shader is deleted by hand when the fragment
// shader fails, because shader names have no owning type here.
Ergebnis<Programm> Grafikgeraet::programm_bauen(const std::string& vertex, const std::string& fragment) {
    auto v = shader_uebersetzen(GL_VERTEX_SHADER, vertex);
    if (!v) return v.fehler();
    auto f = shader_uebersetzen(GL_FRAGMENT_SHADER, fragment);
    if (!f) {
        glDeleteShader(*v);
        return f.fehler();
    }
    Programm p;
    p.id_ = glCreateProgram();
    glAttachShader(p.id_, *v);
    glAttachShader(p.id_, *f);
    glLinkProgram(p.id_);
    // Deleting an attached shader only marks it; GL frees it together with the program. After a
    // failed link, the log is copied before p deletes the program.
    glDeleteShader(*v);
    glDeleteShader(*f);
    GLint ok = 0;
    glGetProgramiv(p.id_, GL_LINK_STATUS, &ok);
    if (!ok) return Fehler{shader_log(p.id_, true)};
    return p;
}

Ergebnis<Programm> Grafikgeraet::rechenprogramm_bauen(const std::string& quelle) {
    auto c = shader_uebersetzen(GL_COMPUTE_SHADER, quelle);
    if (!c) return c.fehler();
    Programm p;
    p.id_ = glCreateProgram();
    glAttachShader(p.id_, *c);
    glLinkProgram(p.id_);
    glDeleteShader(*c);
    GLint ok = 0;
    glGetProgramiv(p.id_, GL_LINK_STATUS, &ok);
    if (!ok) return Fehler{shader_log(p.id_, true)};
    return p;
}

Status Grafikgeraet::rechnen(const Programm& p, std::span<const Textur* const> bilder, uint32_t gx, uint32_t gy) {
    glUseProgram(p.id_);
    // A null entry leaves its unit as it was, unlike zeichnen, where null unbinds the unit. The
    // image format comes from the texture and has to fit the layout declared in the shader.
    for (size_t i = 0; i < bilder.size(); ++i)
        if (bilder[i])
            glBindImageTexture(GLuint(i), bilder[i]->id_, 0, GL_FALSE, 0, GL_READ_WRITE,
                               formatdaten(bilder[i]->format()).intern);
    glDispatchCompute(gx, gy, 1);
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    glUseProgram(0);
    if (GLenum e = glGetError(); e != GL_NO_ERROR) return Fehler{"Rechnen: GL-Fehler " + std::to_string(e)};
    return erfolg();
}

Ergebnis<Textur> Grafikgeraet::textur_anlegen(uint32_t breite, uint32_t hoehe, Texturformat format) {
    // Built up front because the early refusal and the GL failure below report the same text.
    const std::string fehlschlag = "glTextureStorage2D " + std::to_string(breite) + "x" + std::to_string(hoehe) +
                                   " Format " + std::to_string(formatdaten(format).intern) + " lieferte nichts";
    GLint groesste = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &groesste);
    // Sizes are checked against the driver's limit before they are cast to GL's signed type. Zero
    // on either side is refused too.
    if (g_texturen_gesperrt || breite == 0 || hoehe == 0 || breite > uint32_t(groesste) || hoehe > uint32_t(groesste))
        return Fehler{fehlschlag};
    Textur t;
    glCreateTextures(GL_TEXTURE_2D, 1, &t.id_);
    // Integer textures are incomplete (read as 0) unless filtered NEAREST.
    glTextureParameteri(t.id_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(t.id_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTextureStorage2D(t.id_, 1, formatdaten(format).intern, GLsizei(breite), GLsizei(hoehe));
    t.breite_ = breite;
    t.hoehe_ = hoehe;
    t.format_ = format;
    if (glGetError() != GL_NO_ERROR) return Fehler{fehlschlag};
    return t;
}

// Checks the region and the memory before GL sees the pointer. Offsets are added in 64 bits, so a
// large x plus width cannot wrap round to a small value.
Status Grafikgeraet::hochladen(Textur& t, uint32_t x, uint32_t y, uint32_t breite, uint32_t hoehe,
                               const uint8_t* daten, size_t laenge, size_t zeilenbytes) {
    const size_t tb = texel_bytes(t.format());
    // The last row needs no padding. Example: BGRA8, 10 wide, 3 high, rows of 64 bytes: 2 * 64 +
    // 10 * 4 = 168 bytes are enough, not 192.
    if (!daten || zeilenbytes % tb || zeilenbytes < breite * tb || x + uint64_t(breite) > t.breite() ||
        y + uint64_t(hoehe) > t.hoehe() || laenge < (hoehe ? (hoehe - 1) * zeilenbytes + breite * tb : 0))
        return Fehler{"Ebene passt nicht zur Textur"};
    Formatdaten f = formatdaten(t.format());
    // GL wants the row length in texels: 64 bytes of 4-byte texels give 16. It is set back to 0
    // afterwards, because aus_puffer_hochladen relies on tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(zeilenbytes / tb));
    glTextureSubImage2D(t.id_, 0, GLint(x), GLint(y), GLsizei(breite), GLsizei(hoehe), f.format, f.typ, daten);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return erfolg();
}

Ergebnis<std::unique_ptr<Grafikgeraet::Zwischenpuffer>> Grafikgeraet::zwischenpuffer_anlegen(size_t laenge) {
    auto p = std::make_unique<Zwischenpuffer>();
    // Persistent keeps the mapping valid while the GPU reads the buffer, and coherent makes writes
    // visible without an explicit flush. Storage and mapping need the same flags.
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glCreateBuffers(1, &p->id);
    glNamedBufferStorage(p->id, GLsizeiptr(laenge), nullptr, flags);
    p->speicher = static_cast<uint8_t*>(glMapNamedBufferRange(p->id, 0, GLsizeiptr(laenge), flags));
    p->laenge = laenge;
    if (!p->speicher) {
        glDeleteBuffers(1, &p->id);
        return Fehler{"newBufferWithLength " + std::to_string(laenge) + " lieferte nichts"};
    }
    return p;
}

// Waits for the last copy before unmapping, as the GPU may still be reading. The struct is then
// reset to empty, so a second call does nothing.
void Grafikgeraet::zwischenpuffer_abbauen(Zwischenpuffer& p) {
    p.frei.abwarten();
    if (p.id) {
        glUnmapNamedBuffer(p.id);
        glDeleteBuffers(1, &p.id);
    }
    p = Zwischenpuffer{};
}

Status Grafikgeraet::aus_puffer_hochladen(Textur& t, Zwischenpuffer& p, uint32_t x, uint32_t y, uint32_t breite,
                                          uint32_t hoehe) {
    // Only 4-byte formats are accepted. A region of 100 x 50 needs 100 * 50 * 4 = 20000 bytes in
    // the buffer.
    if (texel_bytes(t.format()) != 4 || size_t(breite) * hoehe * 4 > p.laenge || x + uint64_t(breite) > t.breite() ||
        y + uint64_t(hoehe) > t.hoehe())
        return Fehler{"Quelle kleiner als der Ausschnitt"};
    Formatdaten f = formatdaten(t.format());
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, p.id);
    // With an unpack buffer bound, the last argument is an offset into it, so null means its
    // start. The buffer has to be unbound again, or hochladen's pointers would be taken as
    // offsets.
    glTextureSubImage2D(t.id_, 0, GLint(x), GLint(y), GLsizei(breite), GLsizei(hoehe), f.format, f.typ, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // The copy may still be running on return. The memory must not be written again until this
    // fence is done.
    p.frei = zaun_setzen();
    return erfolg();
}

Status Grafikgeraet::zeichnen(const Programm& p, const Ziel& ziel, std::span<const uint8_t> konstanten,
                              std::span<const Textur* const> texturen) {
    GLuint fbo = 0;
    if (ziel.textur) {
        Textur& t = const_cast<Textur&>(*ziel.textur);
        // The framebuffer is made at the first pass into the texture and kept with it, so later
        // passes reuse it. The const_cast is needed because the target is passed as const although
        // this cache changes.
        if (!t.fbo_) {
            glCreateFramebuffers(1, &t.fbo_);
            glNamedFramebufferTexture(t.fbo_, GL_COLOR_ATTACHMENT0, t.id_, 0);
        }
        if (glCheckNamedFramebufferStatus(t.fbo_, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return Fehler{"renderCommandEncoderWithDescriptor lieferte nichts"};
        fbo = t.fbo_;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, GLsizei(ziel.breite), GLsizei(ziel.hoehe));
    glUseProgram(p.id_);
    // Without constants, binding 0 keeps the buffer contents of an earlier pass.
    if (!konstanten.empty()) {
        // A fresh store each pass: earlier passes keep the data they read.
        glNamedBufferData(z_->konstanten, GLsizeiptr(konstanten.size()), konstanten.data(), GL_STREAM_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, z_->konstanten);
    }
    for (size_t i = 0; i < texturen.size(); ++i)
        glBindTextureUnit(GLuint(i), texturen[i] ? texturen[i]->id_ : 0);
    // No vertex buffer is set up, so the vertex shader has to work out its three corners from the
    // vertex index.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return erfolg();
}

Zaun Grafikgeraet::zaun_setzen() {
    Zaun z;
    z.sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the fence to the GPU now. Without it, polling through fertig() might never see the
    // fence signalled.
    glFlush();
    return z;
}

void Grafikgeraet::praesentieren() {
    if (fenster_) SDL_GL_SwapWindow(fenster_);
}

// Goes by the fence alone, so the fence has to be set after praesentieren. The test switch makes
// every frame look as if it had not arrived.
bool Grafikgeraet::angekommen(const Zaun& z) const { return !g_bilder_aus && z.fertig(); }

void Grafikgeraet::fertigstellen() { glFinish(); }

Ergebnis<std::vector<uint8_t>> Grafikgeraet::auslesen(const Textur& t) {
    const size_t n = size_t(t.breite()) * t.hoehe() * texel_bytes(t.format());
    std::vector<uint8_t> aus(n);
    Formatdaten f = formatdaten(t.format());
    // Writes rows without padding thanks to the pack alignment of 1: a 3 x 2 R16UI texture gives
    // exactly 3 * 2 * 2 = 12 bytes.
    glGetTextureImage(t.id_, 0, f.format, f.typ, GLsizei(n), aus.data());
    if (GLenum e = glGetError(); e != GL_NO_ERROR) return Fehler{"Auslesen: GL-Fehler " + std::to_string(e)};
    return aus;
}

// Has to run between drawing and praesentieren, because the back buffer's contents are undefined
// after a swap.
Ergebnis<std::vector<uint32_t>> Grafikgeraet::fenster_auslesen() {
    uint32_t w = 0, h = 0;
    fenstergroesse(w, h);
    if (!fenster_ || w == 0 || h == 0) return Fehler{"keine Schicht"};
    std::vector<uint32_t> unten(size_t(w) * h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, unten.data());
    std::vector<uint32_t> aus(unten.size());
    // GL delivers the bottom row first, so rows are flipped: at height 3, output row 0 takes input
    // row 2. The mask clears the alpha byte, leaving 0x00RRGGBB.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) aus[size_t(y) * w + x] = unten[size_t(h - 1 - y) * w + x] & 0xFFFFFF;
    return aus;
}

bool Grafikgeraet::verloren() {
    if (g_karte_weg) return true;
    return glGetGraphicsResetStatus() != GL_NO_ERROR;
}

}  // namespace vx::gl
