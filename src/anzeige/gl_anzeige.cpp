/*
 * Draws decoded pictures with OpenGL in two stages. Stage 1 turns the decoder's planes into an
 * intermediate texture of picture size, and stage 2 places that texture and an optional surface
 * overlay on the window or on an offscreen target. decoderbild_zeichnen fills the intermediate
 * texture on the graphics card, or through the processor conversion when the planes cannot be
 * uploaded; bild_praesentieren then runs stage 2 and swaps. The format of the intermediate texture
 * is the link between the stages: RGBA16F means EDR and selects the program, the texture units and
 * the allowed readback methods. Fences in unterwegs_ track submitted work, and once karte_verloren
 * is set the drawing and upload entry points refuse to go on.
 */
#include "src/anzeige/gl_anzeige.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "plattform/fensterauskunft.h"
#include "src/anzeige/blit.h"
#include "src/anzeige/falten.h"
#include "src/anzeige/sps.h"
#include "src/kern/protokoll.h"

namespace vx {

namespace {

using gl::Texturformat;

// Limits on work in flight and on staging buffers.
constexpr size_t HOECHSTENS_UNTERWEGS = 64;
// A soft limit: at three buffers puffer_in_textur removes a finished one before it makes another,
// but when all are still in use the list grows past three rather than waiting.
constexpr size_t ZWISCHENPUFFER_GRENZE = 3;

// Read at run time, so the shader folder has to exist where the program runs. The whole file is
// returned unchanged, and a file that cannot be opened fails with its name.
Ergebnis<std::string> shaderdatei(const char* name) {
    std::ifstream ein(std::string(VX_SHADER_ORDNER) + "/" + name);
    if (!ein) return Fehler{std::string("Shader: ") + name + " fehlt"};
    return std::string((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
}

// The result only points at `t`. The record must outlive the draw call that takes the bytes, which
// is why callers build it as a local variable first.
template <typename T>
std::span<const uint8_t> bytes_von(const T& t) {
    return {reinterpret_cast<const uint8_t*>(&t), sizeof t};
}

// The constant records of the programs, laid out as std140 blocks.
// `lage`: bit 0 Cb and Cr on planes of their own (Cr on unit 3), bit 1
// 16-bit values in the low bits.
struct Format {
    // `sub` is 0 for full chroma, 1 for subsampled planes and 2 for a folded 4:4:4 picture.
    // `schieb` is 8 for 16-bit samples and 0 for 8-bit ones.
    uint32_t sub, schieb, begrenzt, lage;
    // Same order as Farbmatrix: Cr to R, Cb to G, Cr to G, Cb to B, in 16.16 fixed point.
    int32_t c[4];
};
// The bytes go to the shader block as they are. Four 32-bit words and one four-component vector
// give 16 + 16 = 32 bytes without padding; a new member has to be added in the shader at the same
// offset.
static_assert(sizeof(Format) == 32);

// Matrix rows are stored as four floats because std140 aligns a three-component vector to 16
// bytes. Four vectors, four integers and four floats make 64 + 16 + 16 = 96 bytes; `frei2` only
// fills up the last group.
struct HdrKonstanten {
    float m0[4], m1[4], m2[4], ycc[4];
    uint32_t sub, acht, begrenzt, lage;
    float kehr_weiss, hs, hd, frei2;
};
static_assert(sizeof(HdrKonstanten) == 96);

// Three groups of 16 bytes: the target rectangle, then picture size and step, then the flags.
// `schritt` is the 16.16 distance in picture pixels between two neighbouring target pixels.
struct AnzeigeKonstanten {
    int32_t rect[4];
    uint32_t bild[2];
    uint32_t schritt[2];
    uint32_t modus, grund;
    // The target is the window: its row 0 is at the bottom, and it holds
    // 8-bit sRGB also for an EDR picture.
    uint32_t fenster, zielhoehe;
};
static_assert(sizeof(AnzeigeKonstanten) == 48);

using Matrix3 = std::array<std::array<float, 3>, 3>;
// The rows of these matrices each add up to 1 within rounding, so equal R, G and B stay equal and
// white remains white. They apply to linear light, and the name reads target first, then source.
constexpr Matrix3 EINHEIT = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr Matrix3 P3_AUS_709 = {{{0.822462f, 0.177538f, 0}, {0.033194f, 0.966806f, 0}, {0.017083f, 0.072397f, 0.910520f}}};
constexpr Matrix3 BT709_AUS_P3 = {{{1.224940f, -0.224940f, 0}, {-0.042057f, 1.042057f, 0}, {-0.019638f, -0.078636f, 1.098274f}}};
constexpr Matrix3 P3_AUS_2020 = {{{1.343578f, -0.282180f, -0.061399f}, {-0.065297f, 1.075788f, -0.010490f}, {0.002822f, -0.019598f, 1.016777f}}};
constexpr Matrix3 BT709_AUS_2020 = {{{1.660491f, -0.587641f, -0.072850f}, {-0.124550f, 1.132900f, -0.008349f}, {-0.018151f, -0.100579f, 1.118730f}}};

// The target is Display P3 for EDR and BT.709 for SDR. Code 1 means BT.709 primaries and 12 means
// Display P3; any other code is taken as BT.2020, so an unknown value still gives a picture.
Matrix3 primaermatrix(uint8_t primaer, bool edr) {
    if (primaer == 1) return edr ? P3_AUS_709 : EINHEIT;
    if (primaer == 12) return edr ? EINHEIT : BT709_AUS_P3;
    return edr ? P3_AUS_2020 : BT709_AUS_2020;
}

// The fourth component is only std140 padding and is set to zero so that the record has defined
// contents.
void zeile_setzen(float (&z)[4], const std::array<float, 3>& w) {
    z[0] = w[0];
    z[1] = w[1];
    z[2] = w[2];
    z[3] = 0;
}

std::string zahl2(float v) {
    char p[32];
    std::snprintf(p, sizeof p, "%.2f", double(v));
    return p;
}
std::string zahl0(float v) {
    char p[32];
    std::snprintf(p, sizeof p, "%.0f", double(v));
    return p;
}

// The checks of a decoded buffer before any plane is touched; the texts
// are those of the processor conversion.
Ergebnis<Ebenenformat> ebenen_pruefen(const Ebenenansicht& a, bool gefaltet) {
    // The format comes first because the later checks depend on its facts, and the plane sizes
    // come last because they need a valid picture size. After success the upload may read the
    // planes without checking them again.
    auto ef = ebenenformat(a);
    if (!ef) return Fehler{"Unbekanntes Bildformat vom Decoder: " + formatkennung_text(a.format)};
    if (a.breite == 0 || a.hoehe == 0) return Fehler{"Decoder liefert ein leeres Bild"};
    if (a.breite > PUFFER_HOECHSTE_SEITE || a.hoehe > PUFFER_HOECHSTE_SEITE)
        return Fehler{"Decoder liefert ein Bild von " + std::to_string(a.breite) + "x" + std::to_string(a.hoehe) +
                      ", groesser als 8192x8192"};
    if (a.ebenenzahl < 2) return Fehler{"Decoder liefert zu wenige Bildebenen"};
    if (gefaltet) {
        if (!ef->unterabgetastet) return Fehler{"Gefaltetes Bild ist nicht 4:2:0"};
        // A folded picture is shown at half the width and height of its buffer, so both sides must
        // divide evenly: a buffer of 3840x2160 carries 1920x1080.
        if (a.breite < 2 || a.hoehe < 2 || a.breite % 2 || a.hoehe % 2)
            return Fehler{"Gefaltetes Bild " + std::to_string(a.breite) + "x" + std::to_string(a.hoehe) +
                          " hat keine gerade Groesse"};
    }
    if (!ebenen_passen(a, *ef)) return Fehler{"Bildebenen des Decoders sind zu klein"};
    return *ef;
}

// Example: three separate planes with 10-bit values in the low bits give 1 | 2 = 3; interleaved
// chroma with values in the upper bits gives 0.
uint32_t lage(const Ebenenformat& f) { return (f.verschraenkt ? 0u : 1u) | (f.tief ? 2u : 0u); }

// A mark of 2 means that the stream brought no HDR block. hdr_werte applies the same test, so the
// processor path and the shader path agree on when to use defaults.
std::optional<StromHdrWerte> strom_werte(const StromHdr& s) {
    if (s.marke == 2) return std::nullopt;
    return StromHdrWerte{s.weiss, s.mastering_max, s.max_cll};
}

}  // namespace

// Microseconds since the first call, because `start` is set during that call. The steady clock
// does not jump with the system time, so differences between two values can be used as durations.
uint64_t anzeige_jetzt_us() {
    static const auto start = std::chrono::steady_clock::now();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                        .count());
}

// Expands a 16-bit half float: 1 sign bit, 5 exponent bits with bias 15, 10 fraction bits.
// Example: 0x3E00 has e = 15 and f = 512, so the result is (1 + 512/1024) * 2^0 = 1.5.
float halb_zu_f32(uint16_t h) {
    const float vorzeichen = (h & 0x8000) ? -1.0f : 1.0f;
    const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
    // Zero and subnormal numbers have no implied leading 1; their unit is 2^-24. The sign is kept,
    // so 0x8000 becomes -0.
    if (e == 0) return vorzeichen * std::ldexp(float(f), -24);
    if (e == 31) return f == 0 ? vorzeichen * INFINITY : NAN;
    return vorzeichen * std::ldexp(1.0f + float(f) / 1024.0f, e - 15);
}

// Joins all shader texts into one source and adds a `main` that calls `funktion`, so the programs
// differ only in entry point and output type. The #version line must be the first statement in
// GLSL, so the shader files must not bring one of their own.
Ergebnis<std::string> fragmentquelle(const std::string& stufe1, const std::string& stufe2, const std::string& hdr,
                                     const std::string& funktion, bool ganzzahl) {
    std::string quelle = stufe1 + "\n" + stufe2 + "\n" + hdr::shader_konstanten() + "\n" + hdr;
    // Looks for the function together with its return type, so a missing entry point is reported
    // by name here instead of as a compiler message about the generated `main`.
    const std::string kopf = (ganzzahl ? "uvec4 " : "vec4 ") + funktion + "(";
    if (quelle.find(kopf) == std::string::npos) return Fehler{"Shader: " + funktion + " fehlt"};
    return "#version 450 core\n" + quelle + "\nlayout(location = 0) out " + (ganzzahl ? "uvec4" : "vec4") +
           " aus;\nvoid main() { aus = " + funktion + "(); }\n";
}

// GL objects can only be deleted while their context is current, hence the order: make it current,
// wait for outstanding work, unmap the staging buffers, then drop the textures and programs. The
// device itself is a member and goes after this body. Without a device there is nothing to
// release.
GlAnzeige::~GlAnzeige() {
    if (!geraet_) return;
    geraet_->aktuell_machen();
    for (auto& z : unterwegs_) z.abwarten();
    unterwegs_.clear();
    ausstehend_.clear();
    for (auto& p : zwischenpuffer_) geraet_->zwischenpuffer_abbauen(*p);
    zwischenpuffer_.clear();
    // Textures and programs go while the context is still current.
    stufe1_ = {};
    stufe2_ = {};
    stufe1_pq_sdr_ = {};
    stufe1_pq_edr_ = {};
    stufe2_edr_ = {};
    platzhalter_ = {};
    platzhalter_f_ = {};
    ebene0_ = {};
    ebene1_ = {};
    ebene2_ = {};
    zwischentextur_ = {};
    oberflaechentextur_ = {};
    messziel_ = {};
    // Lets go of the decoder buffer kept for repeating stage 1.
    hdr_bild_.reset();
}

// The same programs without a window. Drawing, uploads and offscreen readback work as usual, while
// schicht_anpassen and bild_praesentieren report a missing layer.
Ergebnis<std::unique_ptr<GlAnzeige>> GlAnzeige::shader_bauen() {
    auto g = gl::Grafikgeraet::ohne_fenster();
    if (!g) return g.fehler();
    return bauen(std::move(*g));
}

Ergebnis<std::unique_ptr<GlAnzeige>> GlAnzeige::fuer_fenster(SDL_Window* fenster) {
    auto g = gl::Grafikgeraet::fuer_fenster(fenster);
    if (!g) return g.fehler();
    auto a = bauen(std::move(*g));
    if (!a) return a.fehler();
    uint32_t w = 0, h = 0;
    (*a)->geraet_->fenstergroesse(w, h);
    // Sets the target size for bild_praesentieren. A window that still reports zero width or
    // height is accepted here and gets its size with a later call.
    if (auto s = (*a)->schicht_anpassen(w, h); !s) return s.fehler();
    (*a)->melden("Anzeige: OpenGL " + (*a)->geraetename_ + " (gemeinsamer Speicher ja), " + std::to_string(w) + "x" +
                 std::to_string(h) + " bei Massstab 1, Bildwechsel abwarten, hoechstens 2 Bilder unterwegs (im "
                 "Spielmodus 1)");
    return a;
}

// Returns either a complete object or the first failure. A half-built object is released by the
// destructor, which therefore has to cope with empty textures and programs.
Ergebnis<std::unique_ptr<GlAnzeige>> GlAnzeige::bauen(std::unique_ptr<gl::Grafikgeraet> geraet) {
    std::unique_ptr<GlAnzeige> a(new GlAnzeige());
    a->geraet_ = std::move(geraet);
    a->geraetename_ = a->geraet_->name();
    // Set before anything can be logged. Callers may replace it, or clear it to silence the
    // object, since melden checks for an empty function.
    a->protokoll = [](const std::string& z) { protokoll_schreiben(0, z); };
    auto vs = shaderdatei("vs_main.vert");
    auto s1 = shaderdatei("stufe1.glsl");
    auto s2 = shaderdatei("stufe2.glsl");
    auto h = shaderdatei("hdr.glsl");
    for (auto* q : {&vs, &s1, &s2, &h})
        if (!*q) return q->fehler();
    struct Plan {
        gl::Programm* ziel;
        const char* funktion;
        bool ganzzahl;
        const char* name;
    };
    // `ganzzahl` has to match the target of the pass: integer output for the RGBA8UI intermediate
    // texture, float output for RGBA16F and for the normalised targets of stage 2.
    const Plan plaene[] = {
        {&a->stufe1_, "ps_umrechnen", true, "1 (umrechnen)"},
        {&a->stufe2_, "ps_anzeigen", false, "2 (anzeigen)"},
        {&a->stufe1_pq_sdr_, "ps_umrechnen_hdr_sdr", true, "1 (PQ nach SDR)"},
        {&a->stufe1_pq_edr_, "ps_umrechnen_hdr_edr", false, "1 (PQ nach EDR)"},
        {&a->stufe2_edr_, "ps_anzeigen_edr", false, "2 (anzeigen, EDR)"},
    };
    for (const Plan& p : plaene) {
        auto quelle = fragmentquelle(*s1, *s2, *h, p.funktion, p.ganzzahl);
        if (!quelle) return quelle.fehler();
        auto prog = a->geraet_->programm_bauen(*vs, *quelle);
        // A source the compiler refuses says so itself; a program that
        // does not link names its stage.
        if (!prog && prog.fehler().text.rfind("Shader: ", 0) == 0) return prog.fehler();
        if (!prog) return Fehler{std::string("Stufe ") + p.name + ": " + prog.fehler().text};
        *p.ziel = std::move(*prog);
    }
    // One pixel each, one of integer and one of float type. They are bound to units that a pass
    // does not use, because a sampler needs a texture of its own type even when the shader does
    // not read it.
    auto ph = a->geraet_->textur_anlegen(1, 1, Texturformat::RGBA8UI);
    auto phf = a->geraet_->textur_anlegen(1, 1, Texturformat::RGBA16F);
    if (!ph) return ph.fehler();
    if (!phf) return phf.fehler();
    a->platzhalter_ = std::move(*ph);
    a->platzhalter_f_ = std::move(*phf);
    return a;
}

void GlAnzeige::melden(const std::string& zeile) {
    if (protokoll) protokoll(zeile);
}

std::pair<uint32_t, uint32_t> GlAnzeige::zwischengroesse() const {
    if (!zwischentextur_) return {0, 0};
    return {zwischentextur_.breite(), zwischentextur_.hoehe()};
}

// The texture format is the only record of whether the current picture is EDR, so this cannot
// drift from what stage 1 really wrote.
bool GlAnzeige::zwischen_edr() const { return zwischentextur_ && zwischentextur_.format() == Texturformat::RGBA16F; }

// Finished work leaves the list; a lost context is noted once per text.
void GlAnzeige::befehlspuffer_abwarten() {
    // Blocks on the oldest fence only while more than 64 are pending. The loop after it does not
    // block: it removes finished fences from the front and stops at the first open one.
    while (unterwegs_.size() > HOECHSTENS_UNTERWEGS) {
        unterwegs_.front().abwarten();
        unterwegs_.pop_front();
    }
    while (!unterwegs_.empty() && unterwegs_.front().fertig()) unterwegs_.pop_front();
    // Callers test karte_verloren right after this method. Nothing here clears it again, so a lost
    // context ends drawing for good as far as this class is concerned.
    if (geraet_->verloren()) {
        std::string text = "GL-Kontext verloren (Code 11)";
        karte_verloren = text;
        if (letzter_befehlsfehler_ != text) {
            melden("Anzeige: Befehlspuffer gescheitert: " + text);
            letzter_befehlsfehler_ = text;
        }
    }
}

// Called after work has been submitted; the fence then covers all commands issued up to this
// point.
void GlAnzeige::befehlspuffer_merken() { unterwegs_.push_back(geraet_->zaun_setzen()); }

// Keeps the texture while size and format match, which is the normal case from picture to picture.
// A change from SDR to EDR changes the format and therefore replaces it.
Status GlAnzeige::zwischentextur_anlegen(uint32_t breite, uint32_t hoehe, Texturformat format) {
    if (zwischentextur_ && zwischentextur_.breite() == breite && zwischentextur_.hoehe() == hoehe &&
        zwischentextur_.format() == format)
        return erfolg();
    // The old texture is released before the new one is made, so both never take up memory
    // together. If the allocation fails none is left, and stage 2 draws without a picture.
    zwischentextur_ = {};
    auto t = geraet_->textur_anlegen(breite, hoehe, format);
    if (!t) return Fehler{"Zwischentextur fehlt"};
    zwischentextur_ = std::move(*t);
    return erfolg();
}

// Stands in for binding the planes without a copy: the plane textures are
// kept while size and format stay, and each plane goes up straight from
// the decoder's buffer.
Status GlAnzeige::ebenentexturen_holen(const Ebenenansicht& a, const Ebenenformat& f) {
    // Lets tests force the failure that sends decoderbild_zeichnen to the processor conversion.
    if (gl::test::ebenen_binden_gesperrt()) return Fehler{"glTextureSubImage2D Ebene 0: Testschalter"};
    const bool breit = f.bits == 16;
    // Rounded up, so an odd size keeps its last chroma column and row: a width of 1919 gives 960
    // chroma samples.
    const uint32_t wc = f.unterabgetastet ? (a.breite + 1) / 2 : a.breite;
    const uint32_t hc = f.unterabgetastet ? (a.hoehe + 1) / 2 : a.hoehe;
    const Texturformat f0 = breit ? Texturformat::R16UI : Texturformat::R8UI;
    // Interleaved chroma needs two channels in one texture; separate planes use the one-channel
    // format of the luma plane.
    const Texturformat f1 = f.verschraenkt ? (breit ? Texturformat::RG16UI : Texturformat::RG8UI) : f0;
    struct Plan {
        gl::Textur* t;
        Texturformat format;
        uint32_t w, h;
    };
    const Plan plaene[] = {{&ebene0_, f0, a.breite, a.hoehe}, {&ebene1_, f1, wc, hc}, {&ebene2_, f1, wc, hc}};
    // Two planes for interleaved chroma, three otherwise. With two, ebene2_ keeps whatever it
    // held, and ebenen binds a placeholder in its place.
    for (size_t i = 0; i < (f.verschraenkt ? 2u : 3u); ++i) {
        const Plan& p = plaene[i];
        if (!*p.t || p.t->breite() != p.w || p.t->hoehe() != p.h || p.t->format() != p.format) {
            *p.t = {};
            auto t = geraet_->textur_anlegen(p.w, p.h, p.format);
            if (!t) return Fehler{"glTextureStorage2D Ebene " + std::to_string(i) + ": " + t.fehler().text};
            *p.t = std::move(*t);
        }
        // The row length in bytes is passed on because the decoder may pad its rows beyond the
        // picture width. Any error returned here leads to the processor path for this picture.
        if (auto s = geraet_->hochladen(*p.t, 0, 0, p.w, p.h, a.ebenen[i].daten, a.groesse(i), a.zeilenbytes(i)); !s)
            return Fehler{"glTextureSubImage2D Ebene " + std::to_string(i) + ": " + s.fehler().text};
    }
    return erfolg();
}

// Units 0, 1 and 3 hold the planes; the rest keep textures of the types
// their samplers declare.
std::array<const gl::Textur*, 4> GlAnzeige::ebenen(const Ebenenformat& f) const {
    return {&ebene0_, &ebene1_, &platzhalter_f_, f.verschraenkt ? &platzhalter_ : &ebene2_};
}

// Fills the intermediate texture from one decoded picture; showing it is left to
// bild_praesentieren. The buffer is checked before any plane is read.
Status GlAnzeige::decoderbild_zeichnen(const DecoderBild& bild, bool gefaltet) {
    befehlspuffer_abwarten();
    if (karte_verloren) return Fehler{*karte_verloren};
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    const Ebenenansicht a = ebenenansicht(*bild.puffer);
    auto ef = ebenen_pruefen(a, gefaltet);
    if (!ef) return ef.fehler();
    const uint32_t w = gefaltet ? a.breite / 2 : a.breite, h = gefaltet ? a.hoehe / 2 : a.hoehe;

    // The upload is tried again for every picture, and only the message is limited to once per
    // object. The fallback yields 8-bit SDR pixels for PQ pictures too, so the intermediate
    // texture is then RGBA8UI even on an EDR screen.
    if (auto gebunden = ebenentexturen_holen(a, *ef); !gebunden) {
        if (!cpu_gemeldet_) {
            melden("Anzeige: " + gebunden.fehler().text + " - Umrechnung auf der CPU");
            cpu_gemeldet_ = true;
        }
        auto rgb = gefaltet ? gefaltet_to_rgb(a, bild.farbe, strom_werte(strom_hdr))
                            : to_rgb(a, bild.farbe, strom_werte(strom_hdr));
        if (!rgb) return rgb.fehler();
        return rgb_bild_hochladen(*rgb);
    }

    // Compared with the previous picture only so that the log line appears when format, size or
    // folding changes, not for each frame.
    Ebenen neu{a.format, a.breite, a.hoehe, gefaltet};
    if (!letzte_ebenen_ || letzte_ebenen_->format != neu.format || letzte_ebenen_->breite != neu.breite ||
        letzte_ebenen_->hoehe != neu.hoehe || letzte_ebenen_->gefaltet != neu.gefaltet) {
        melden("Ebenen neu: " + formatkennung_text(a.format) + " " + std::to_string(a.breite) + "x" +
               std::to_string(a.hoehe) + ", Farbebenen " + std::to_string(ebene1_.breite()) + "x" +
               std::to_string(ebene1_.hoehe()) + ", " + std::to_string(ef->bits) + " Bit, " +
               (ef->begrenzt ? "begrenzter" : "voller") + " Wertebereich, Zeilen " +
               std::to_string(a.zeilenbytes(0)) + "/" + std::to_string(a.zeilenbytes(1)) +
               " Byte, ohne eigene Kopie (glTextureSubImage2D)" +
               (gefaltet ? ", gefaltetes 4:4:4 " + std::to_string(w) + "x" + std::to_string(h) : std::string()));
        letzte_ebenen_ = neu;
    }
    // Forgotten before drawing, so that pq_stufe1 cannot paint an older PQ picture over this one
    // if it is SDR or if its drawing fails.
    hdr_bild_.reset();

    // The second-lowest byte of the colour word is the transfer function; 16 is PQ.
    if (((bild.farbe >> 8) & 0xFF) == 16) {
        HdrWerte werte = hdr_werte();
        if (auto s = pq_bild_zeichnen(*ef, w, h, gefaltet, bild.farbe, werte); !s) return s;
        // Keeps the decoder buffer alive together with the values used, so pq_stufe1 can repeat
        // the conversion when the screen changes while no new picture arrives.
        hdr_bild_ = HdrBild{bild.puffer, w, h, werte, *ef, bild.farbe, gefaltet};
        return erfolg();
    }
    hdr_meldung(std::nullopt, {});
    if (auto s = zwischentextur_anlegen(w, h, Texturformat::RGBA8UI); !s) return s;
    const Farbmatrix m = matrix_fuer(bild.farbe);
    Format f{gefaltet ? 2u : ef->unterabgetastet,
             ef->bits == 16 ? 8u : 0u,
             begrenzt_wirksam(*ef, bild.farbe) ? 1u : 0u,
             lage(*ef),
             {m.cr_r, m.cb_g, m.cr_g, m.cb_b}};
    if (auto s = geraet_->zeichnen(stufe1_, {&zwischentextur_, w, h}, bytes_von(f), ebenen(*ef)); !s) return s;
    befehlspuffer_merken();
    return erfolg();
}

// The possible and the current headroom, in that order. Without a window they come from
// schirm_edr, which lets offscreen runs choose a screen.
std::array<float, 2> GlAnzeige::schirmwerte() const {
    if (!geraet_->hat_fenster()) return schirm_edr;
    // A window off every known screen counts as SDR.
    const auto k = plattform::kopfraum_des_fensters(geraet_->fenster());
    return k ? std::array<float, 2>{k->moeglich, k->jetzt} : std::array<float, 2>{1.0f, 1.0f};
}

HdrWerte GlAnzeige::hdr_werte() const {
    HdrWerte w;
    const auto [moeglich, jetzt] = schirmwerte();
    // Whether to use EDR follows the possible headroom, the mapping target follows the current
    // one. A capable screen that offers 1.0 at the moment therefore stays in EDR with hd = 1 and
    // does not switch formats back and forth. Infinite or NaN readings count as 1.
    if (moeglich > 1.0f) {
        w.hd = std::isfinite(jetzt) ? std::max(jetzt, 1.0f) : 1.0f;
        w.edr = 1;
    }
    const bool block = strom_hdr.marke != 2;
    // Source peak in nit: MaxCLL if given, else the mastering maximum, else 1000. A value of zero
    // in the block means not given.
    float spitze = 1000.0f;
    if (block && strom_hdr.max_cll != 0)
        spitze = strom_hdr.max_cll;
    else if (block && strom_hdr.mastering_max != 0)
        spitze = strom_hdr.mastering_max;
    // On an EDR screen this option pins 1.0 to 100 nit instead of the host's SDR white. Otherwise
    // the white of the stream applies, or 203 nit when it names none.
    if (w.edr && helligkeit_wie_host)
        w.weiss = 100.0f;
    else
        w.weiss = block && strom_hdr.weiss != 0 ? float(strom_hdr.weiss) : 203.0f;
    // Source peak as a multiple of white: 1000 nit over a white of 203 gives about 4.93, over 100
    // gives 10.
    w.hs = spitze / w.weiss;
    return w;
}

// Stage 1 for PQ pictures, shared by new pictures and by the repeat in pq_stufe1. The plane
// textures must already hold the picture.
Status GlAnzeige::pq_bild_zeichnen(const Ebenenformat& f, uint32_t breite, uint32_t hoehe, bool gefaltet,
                                   Farbwort farbe, const HdrWerte& w) {
    hdr_meldung(farbe, w);
    const Texturformat ziel = w.edr ? Texturformat::RGBA16F : Texturformat::RGBA8UI;
    if (auto s = zwischentextur_anlegen(breite, hoehe, ziel); !s) return s;
    const Matrix3 m = primaermatrix(uint8_t(farbe >> 16), w.edr);
    HdrKonstanten k{};
    zeile_setzen(k.m0, m[0]);
    zeile_setzen(k.m1, m[1]);
    zeile_setzen(k.m2, m[2]);
    // The top byte of the colour word is the matrix code: 1 selects the BT.709 factors, anything
    // else those of BT.2020. The order is the same as in Farbmatrix, but as floats.
    const std::array<float, 4> ycc = (farbe >> 24) == 1 ? std::array<float, 4>{1.5748f, 0.187324f, 0.468124f, 1.8556f}
                                                        : std::array<float, 4>{1.4746f, 0.164553f, 0.571353f, 1.8814f};
    std::copy(ycc.begin(), ycc.end(), k.ycc);
    k.sub = gefaltet ? 2u : f.unterabgetastet;
    k.acht = f.bits == 8;
    k.begrenzt = f.begrenzt;
    k.lage = lage(f);
    k.kehr_weiss = 1.0f / w.weiss;
    k.hs = w.hs;
    // An SDR target cannot show more than white, so its headroom is capped at 1.
    k.hd = w.edr ? w.hd : std::min(w.hd, 1.0f);
    if (auto s = geraet_->zeichnen(w.edr ? stufe1_pq_edr_ : stufe1_pq_sdr_, {&zwischentextur_, breite, hoehe},
                                   bytes_von(k), ebenen(f));
        !s)
        return s;
    befehlspuffer_merken();
    return erfolg();
}

// Runs before each presentation and repeats stage 1 when the screen or the brightness setting has
// changed since the PQ picture was drawn. Without a kept PQ picture it does nothing.
Status GlAnzeige::pq_stufe1() {
    if (!hdr_bild_) return erfolg();
    HdrWerte neu = hdr_werte();
    const HdrWerte& alt = hdr_bild_->werte;
    // Headroom moves in small steps with screen brightness, so changes of up to 1 percent are
    // ignored: from 2.0 nothing happens until it has moved by more than 0.02. The other values
    // must match exactly.
    if (neu.edr == alt.edr && neu.weiss == alt.weiss && neu.hs == alt.hs &&
        std::fabs(neu.hd - alt.hd) <= 0.01f * std::max(alt.hd, 1.0f))
        return erfolg();
    const Ebenenansicht a = ebenenansicht(*hdr_bild_->puffer);
    if (auto s = ebenentexturen_holen(a, hdr_bild_->format); !s) return s;
    if (auto s = pq_bild_zeichnen(hdr_bild_->format, hdr_bild_->breite, hdr_bild_->hoehe, hdr_bild_->gefaltet,
                                  hdr_bild_->farbe, neu);
        !s)
        return s;
    // Stored only after success, so a failed attempt is repeated at the next presentation.
    hdr_bild_->werte = neu;
    return erfolg();
}

// Logs changes of the HDR state, not pictures. Without a colour word the stream is SDR, and that
// is reported only if an HDR line came before it.
void GlAnzeige::hdr_meldung(std::optional<Farbwort> farbe, const HdrWerte& w) {
    if (!farbe) {
        if (letzte_hdr_meldung_) {
            letzte_hdr_meldung_.reset();
            melden("Anzeige: SDR-Strom - Stufe 1 wie immer, bitgleich zum CPU-Weg");
        }
        return;
    }
    const std::string beschreibung = farbbeschreibung_text(*farbe);
    // The key leaves out the headroom although the line prints it; otherwise every change of
    // screen brightness would write a new line.
    std::string schluessel = beschreibung + "|" + std::to_string(w.edr) + "|" + std::to_string(w.weiss) + "|" +
                             std::to_string(w.hs) + "|" + (w.edr && helligkeit_wie_host ? "1" : "0");
    if (letzte_hdr_meldung_ == schluessel) return;
    letzte_hdr_meldung_ = schluessel;
    if (w.edr)
        melden("Anzeige: HDR-Strom (" + beschreibung +
               ") auf einem EDR-Schirm: erweitert linear Display P3, abgebildet auf den Kopfraum " + zahl2(w.hd) +
               "; Quelle Weiss " + zahl0(w.weiss) + " nit, Spitze " + zahl0(w.weiss * w.hs) + " nit (Hs " +
               zahl2(w.hs) + ")" + (helligkeit_wie_host ? "; Helligkeit wie am Host: 1.0 = 100 nit" : ""));
    else
        melden("Anzeige: HDR-Strom (" + beschreibung +
               ") auf einem SDR-Schirm: abgebildet auf SDR (farbtontreu beim SDR-Weiss abgeschnitten), BT.709, "
               "sRGB; Quelle Weiss " +
               zahl0(w.weiss) + " nit, Spitze " + zahl0(w.weiss * w.hs) + " nit");
}

// Takes finished 0x00RRGGBB pixels as the intermediate picture, without stage 1.
Status GlAnzeige::rgb_bild_hochladen(const RgbBild& b) {
    befehlspuffer_abwarten();
    if (karte_verloren) return Fehler{*karte_verloren};
    if (b.breite == 0 || b.hoehe == 0 || b.pixel.size() < size_t(b.breite) * b.hoehe)
        return Fehler{"RGB-Bild ist leer oder zu klein"};
    // A kept PQ picture would otherwise be drawn over these pixels by pq_stufe1 at the next
    // presentation.
    hdr_bild_.reset();
    if (auto s = zwischentextur_anlegen(b.breite, b.hoehe, Texturformat::RGBA8UI); !s) return s;
    return puffer_in_textur(zwischentextur_, b.pixel, b.breite, 0, 0, b.breite, b.hoehe);
}

// Rows into a persistently mapped staging buffer, then one copy into the
// texture; a buffer is reused once its last copy has passed.
Status GlAnzeige::puffer_in_textur(gl::Textur& t, std::span<const uint32_t> quelle, uint32_t zeilenlaenge,
                                   uint32_t x, uint32_t y, uint32_t breite, uint32_t hoehe) {
    if (breite == 0 || hoehe == 0) return erfolg();
    // The last row only has to reach the end of the section, not the full row length. With rows of
    // 100, x = 20, y = 10 and a section of 30x5, 100 * 14 + 50 = 1450 pixels are enough.
    if (quelle.size() < uint64_t(zeilenlaenge) * (y + hoehe - 1) + x + breite)
        return Fehler{"Quelle kleiner als der Ausschnitt"};
    const size_t n = size_t(breite) * 4 * hoehe;
    gl::Grafikgeraet::Zwischenpuffer* frei = nullptr;
    // The first buffer that is both finished and large enough is taken. Writing into one whose
    // copy is still running would change pixels the card has yet to read.
    for (auto& p : zwischenpuffer_)
        if (p->frei.fertig() && p->laenge >= n) {
            frei = p.get();
            break;
        }
    if (!frei) {
        if (zwischenpuffer_.size() >= ZWISCHENPUFFER_GRENZE) {
            auto it = std::find_if(zwischenpuffer_.begin(), zwischenpuffer_.end(),
                                   [](const auto& p) { return p->frei.fertig(); });
            if (it != zwischenpuffer_.end()) {
                geraet_->zwischenpuffer_abbauen(**it);
                zwischenpuffer_.erase(it);
            }
        }
        auto p = geraet_->zwischenpuffer_anlegen(n);
        if (!p) return p.fehler();
        zwischenpuffer_.push_back(std::move(*p));
        frei = zwischenpuffer_.back().get();
    }
    // Rows are packed without gaps in the staging buffer, whatever the row length of the source,
    // so the upload needs only the width and height of the section.
    for (uint32_t r = 0; r < hoehe; ++r)
        std::memcpy(frei->speicher + size_t(r) * breite * 4, quelle.data() + size_t(y + r) * zeilenlaenge + x,
                    size_t(breite) * 4);
    if (auto s = geraet_->aus_puffer_hochladen(t, *frei, x, y, breite, hoehe); !s) return s;
    befehlspuffer_merken();
    return erfolg();
}

// A size of zero, as a minimised window may report, is ignored and the last real size is kept.
Status GlAnzeige::schicht_anpassen(uint32_t breite, uint32_t hoehe) {
    if (breite == 0 || hoehe == 0) return erfolg();
    if (!geraet_->hat_fenster()) return Fehler{"keine Schicht"};
    if (breite != bild_breite_ || hoehe != bild_hoehe_) {
        // Making the context current again lets the driver pick up the
        // window's new size before the next frame.
        geraet_->groesse_uebernehmen();
        // The overlay is drawn only at exactly the target size, so the old one is of no use. The
        // next oberflaeche_hochladen then uploads the complete surface, not just a changed part.
        oberflaechentextur_ = {};
        bild_breite_ = breite;
        bild_hoehe_ = hoehe;
    }
    return erfolg();
}

// Stage 2 for all targets. Picture and overlay are each optional; without them the pass still
// paints the background. It sets no fence, so callers that need to know when it is done set their
// own.
Status GlAnzeige::ziel_zeichnen(const gl::Ziel& ziel, std::optional<Bildrechteck> r, bool oberflaeche,
                                bool fenster) {
    AnzeigeKonstanten k{};
    const bool bild = r && r->breite > 0 && r->hoehe > 0 && zwischentextur_;
    // Without a picture the size is given as 1x1, matching the placeholder, so it is never zero.
    k.bild[0] = zwischentextur_ ? zwischentextur_.breite() : 1;
    k.bild[1] = zwischentextur_ ? zwischentextur_.hoehe() : 1;
    if (bild) {
        k.rect[0] = r->x;
        k.rect[1] = r->y;
        k.rect[2] = r->breite;
        k.rect[3] = r->hoehe;
        // Example: a picture 1920 wide on 1280 target pixels gives (1920 << 16) / 1280 = 98304, a
        // step of 1.5. The division rounds down, so the steps across the rectangle do not add up
        // to more than the picture.
        k.schritt[0] = uint32_t((uint64_t(k.bild[0]) << 16) / uint64_t(r->breite));
        k.schritt[1] = uint32_t((uint64_t(k.bild[1]) << 16) / uint64_t(r->hoehe));
    }
    // The overlay is not scaled. During a resize, when its size does not match the target yet, it
    // is left out.
    const bool mit_oberflaeche = oberflaeche && oberflaechentextur_ && oberflaechentextur_.breite() == ziel.breite &&
                                 oberflaechentextur_.hoehe() == ziel.hoehe;
    k.modus = (bild ? 1u : 0u) | (mit_oberflaeche ? 2u : 0u);
    k.grund = HINTERGRUND;
    k.fenster = fenster ? 1 : 0;
    k.zielhoehe = ziel.hoehe;
    const bool edr = zwischen_edr();
    // The picture sits on the first unit as integers or on the third as floats, never on both; the
    // other unit gets the placeholder of its type.
    const gl::Textur* texturen[] = {edr || !zwischentextur_ ? &platzhalter_ : &zwischentextur_,
                                    mit_oberflaeche ? &oberflaechentextur_ : &platzhalter_,
                                    edr ? &zwischentextur_ : &platzhalter_f_};
    if (auto s = geraet_->zeichnen(edr ? stufe2_edr_ : stufe2_, ziel, bytes_von(k), texturen); !s) return s;
    return erfolg();
}

// Draws stage 2 into the window and swaps. The result tells a lost card, a failure, a skipped
// frame and a shown one apart, so the caller can react to each differently.
Praesentationsergebnis GlAnzeige::bild_praesentieren(std::optional<Bildrechteck> rechteck, bool oberflaeche) {
    using A = Praesentationsart;
    befehlspuffer_abwarten();
    if (karte_verloren) return {A::KarteWeg, *karte_verloren};
    if (!geraet_->hat_fenster()) return {A::Fehlgeschlagen, "keine Schicht"};
    // While paused nothing is drawn and the presentation wish stays in place. `ausgelassen`
    // records that a frame is owed until one is shown again.
    if (pausiert) {
        ausgelassen = true;
        return {A::Uebersprungen, {}};
    }
    const uint64_t jetzt = uhr();
    // Counts the attempts, and notes the time of the first, until praesentiert_zaehlen has
    // confirmed a frame. The counter stops at its maximum instead of wrapping to zero.
    if (praesentiert == 0) {
        if (versuche_ohne_bild < UINT32_MAX) ++versuche_ohne_bild;
        if (!erster_versuch_us) erster_versuch_us = jetzt;
    }
    // Must run before the EDR state is read, because it may replace the intermediate texture with
    // one of the other format.
    if (auto s = pq_stufe1(); !s) return {A::Fehlgeschlagen, s.fehler().text};
    const bool edr = zwischen_edr();
    if (edr != schicht_edr_) {
        schicht_edr_ = edr;
        melden(edr ? "Anzeige: Schicht auf EDR umgestellt (RGBA16Float, erweitert linear Display P3, "
                     "wantsExtendedDynamicRangeContent)"
                   : "Anzeige: Schicht zurueck auf SDR (BGRA8)");
    }
    // GL presents at once; the wish only sets when the picture is expected.
    uint64_t verzoegerung = 0;
    std::optional<uint64_t> stempel;
    // The wish is taken out, so it applies to one frame only. Expected times never run backwards:
    // with a wish for 5000, a last target of 8000 and the clock at 6000, the target stays 8000 and
    // the delay is 2000 microseconds.
    if (auto wunsch = std::exchange(praesentationswunsch, std::nullopt)) {
        uint64_t ziel = std::max(wunsch->faellig_us, letzte_zielzeit_us_);
        letzte_zielzeit_us_ = ziel;
        verzoegerung = ziel > jetzt ? ziel - jetzt : 0;
        stempel = wunsch->stempel;
    } else if (letzte_zielzeit_us_ > jetzt) {
        verzoegerung = letzte_zielzeit_us_ - jetzt;
    }
    // At most one second, so a wish far in the future cannot keep its entry in ausstehend_ for
    // long.
    verzoegerung = std::min<uint64_t>(verzoegerung, 1'000'000);
    if (auto s = ziel_zeichnen({nullptr, bild_breite_, bild_hoehe_}, rechteck, oberflaeche, true); !s)
        return {A::Fehlgeschlagen, s.fehler().text};
    geraet_->praesentieren();
    // The swap has put the frame on the window when it returns: that is
    // its moment on screen. The fence only confirms it for the count.
    if (stempel) anzeigezeiten.emplace_back(*stempel, uhr());
    // The time stamp is left empty because the display time has already been recorded above;
    // praesentiert_zaehlen then only counts this frame.
    ausstehend_.push_back({jetzt + verzoegerung, geraet_->zaun_setzen(), std::nullopt});
    ausgelassen = false;
    // True only when the shown picture really has room above white: an EDR picture on a screen
    // whose headroom is 1 does not count.
    hdr_aktiv = edr && hdr_bild_ && hdr_bild_->werte.edr && hdr_bild_->werte.hd > 1.0f;
    return {A::Gezeigt, {}};
}

// Sorts the presented frames into arrived, still pending and given up. An entry whose fence has
// not arrived 50 ms after its expected time is dropped without being counted.
void GlAnzeige::praesentiert_zaehlen() {
    const uint64_t u = uhr();
    std::deque<Ausstehend> bleiben;
    uint64_t zahl = 0;
    for (auto& e : ausstehend_) {
        if (geraet_->angekommen(e.zaun)) {
            ++zahl;
            if (e.stempel) anzeigezeiten.emplace_back(*e.stempel, u);
        } else if (u < e.erwartet_us + 50'000) {
            bleiben.push_back(std::move(e));
        }
    }
    ausstehend_ = std::move(bleiben);
    praesentiert += zahl;
}

// Updates the overlay texture. `pixel` is always the complete surface, and `g` names the part that
// changed.
Status GlAnzeige::oberflaeche_hochladen(std::span<const uint32_t> pixel, uint32_t breite, uint32_t hoehe,
                                        Bildrechteck g) {
    befehlspuffer_abwarten();
    if (karte_verloren) return Fehler{*karte_verloren};
    if (pixel.size() < size_t(breite) * hoehe) return Fehler{"Oberflaechenpuffer passt nicht zur Groesse"};
    if (breite == 0 || hoehe == 0) return erfolg();
    if (oberflaechentextur_ && oberflaechentextur_.breite() == breite && oberflaechentextur_.hoehe() == hoehe) {
        // Clips the changed part to the surface in 64 bits, so position plus size cannot overflow.
        // Example: x = -10 with a width of 50 leaves columns 0 to 39; a part entirely outside
        // uploads nothing.
        const int64_t x0 = std::max<int64_t>(g.x, 0), y0 = std::max<int64_t>(g.y, 0);
        const int64_t x1 = std::min<int64_t>(breite, int64_t(g.x) + g.breite);
        const int64_t y1 = std::min<int64_t>(hoehe, int64_t(g.y) + g.hoehe);
        if (x0 >= x1 || y0 >= y1) return erfolg();
        return puffer_in_textur(oberflaechentextur_, pixel, breite, uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0),
                                uint32_t(y1 - y0));
    }
    // A texture of a new size has no contents yet, so the whole surface goes up and `g` is
    // ignored.
    oberflaechentextur_ = {};
    auto t = geraet_->textur_anlegen(breite, hoehe, Texturformat::RGBA8UI);
    if (!t) return t.fehler();
    oberflaechentextur_ = std::move(*t);
    return puffer_in_textur(oberflaechentextur_, pixel, breite, 0, 0, breite, hoehe);
}

Ergebnis<std::vector<uint32_t>> GlAnzeige::auslese_stufe(const gl::Textur& t) {
    auto b = geraet_->auslesen(t);
    // Called before the result is tested, so that a context lost during the readback is noted even
    // when reading failed.
    befehlspuffer_abwarten();
    if (!b) return b.fehler();
    std::vector<uint32_t> aus(size_t(t.breite()) * t.hoehe());
    // Builds 0x00RRGGBB from four bytes per pixel and drops the fourth: the bytes 30 20 10 FF
    // (hex) become 0x00102030.
    for (size_t i = 0; i < aus.size(); ++i)
        aus[i] = uint32_t((*b)[4 * i + 2]) << 16 | uint32_t((*b)[4 * i + 1]) << 8 | (*b)[4 * i];
    return aus;
}

Ergebnis<RgbBild> GlAnzeige::zwischen_auslesen() {
    if (!zwischentextur_) return Fehler{"Zwischentextur fehlt"};
    // Half-float pixels take eight bytes, while auslese_stufe assembles four per pixel, so an EDR
    // texture must not get there.
    if (zwischen_edr()) return Fehler{"die Zwischentextur ist EDR - zwischen_auslesen_edr"};
    auto p = auslese_stufe(zwischentextur_);
    if (!p) return p.fehler();
    return RgbBild{std::move(*p), zwischentextur_.breite(), zwischentextur_.hoehe()};
}

Ergebnis<GlAnzeige::Fliesszahlbild> GlAnzeige::zwischen_auslesen_edr() {
    if (!zwischentextur_) return Fehler{"Zwischentextur fehlt"};
    if (!zwischen_edr()) return Fehler{"die Zwischentextur ist nicht EDR"};
    auto b = geraet_->auslesen(zwischentextur_);
    if (!b) return b.fehler();
    Fliesszahlbild f;
    f.breite = zwischentextur_.breite();
    f.hoehe = zwischentextur_.hoehe();
    // Two bytes per half float, low byte first, which gives four values (R, G, B, A) per pixel.
    f.werte.resize(b->size() / 2);
    for (size_t i = 0; i < f.werte.size(); ++i)
        f.werte[i] = halb_zu_f32(uint16_t((*b)[2 * i] | (*b)[2 * i + 1] << 8));
    return f;
}

// Draws stage 2 into a texture made for this call and reads it back, with the window flag off
// because rows are not flipped here.
Ergebnis<std::vector<uint32_t>> GlAnzeige::ziel_auslesen(uint32_t breite, uint32_t hoehe,
                                                         std::optional<Bildrechteck> rechteck, bool oberflaeche) {
    if (zwischen_edr()) return Fehler{"die Zwischentextur ist EDR - offscreen_edr"};
    auto t = geraet_->textur_anlegen(breite, hoehe, Texturformat::BGRA8);
    if (!t) return t.fehler();
    if (auto s = ziel_zeichnen({&*t, breite, hoehe}, rechteck, oberflaeche, false); !s) return s.fehler();
    return auslese_stufe(*t);
}

Ergebnis<GlAnzeige::Fliesszahlbild> GlAnzeige::ziel_auslesen_edr(uint32_t breite, uint32_t hoehe,
                                                                 std::optional<Bildrechteck> rechteck,
                                                                 bool oberflaeche) {
    // ziel_zeichnen picks its program by the intermediate texture, so the format of the target has
    // to follow it. An SDR picture is therefore refused here and belongs to ziel_auslesen.
    if (!zwischen_edr()) return Fehler{"keine EDR-Zwischentextur"};
    auto t = geraet_->textur_anlegen(breite, hoehe, Texturformat::RGBA16F);
    if (!t) return t.fehler();
    if (auto s = ziel_zeichnen({&*t, breite, hoehe}, rechteck, oberflaeche, false); !s) return s.fehler();
    auto b = geraet_->auslesen(*t);
    befehlspuffer_abwarten();
    if (!b) return b.fehler();
    Fliesszahlbild f;
    f.breite = breite;
    f.hoehe = hoehe;
    f.werte.resize(b->size() / 2);
    for (size_t i = 0; i < f.werte.size(); ++i)
        f.werte[i] = halb_zu_f32(uint16_t((*b)[2 * i] | (*b)[2 * i + 1] << 8));
    return f;
}

Ergebnis<std::vector<uint32_t>> GlAnzeige::offscreen_zeichnen(std::optional<Bildrechteck> rechteck,
                                                              bool oberflaeche) {
    return ziel_auslesen(700, 400, rechteck, oberflaeche);
}

Ergebnis<std::vector<uint32_t>> GlAnzeige::fenster_auslesen() { return geraet_->fenster_auslesen(); }

// Stage 2 without the cost of a readback, for measuring. It returns once the commands are issued;
// the caller uses zaun_setzen or fertigstellen to learn when the card is done.
Status GlAnzeige::stufe2_ohne_auslesen(uint32_t breite, uint32_t hoehe, std::optional<Bildrechteck> rechteck,
                                       bool oberflaeche) {
    if (auto s = messziel_anlegen(breite, hoehe, zwischen_edr()); !s) return s;
    return ziel_zeichnen({&messziel_, breite, hoehe}, rechteck, oberflaeche, false);
}

Status GlAnzeige::messziel_anlegen(uint32_t breite, uint32_t hoehe, bool edr) {
    const Texturformat format = edr ? Texturformat::RGBA16F : Texturformat::BGRA8;
    // The target is kept between calls so that repeated runs do not include an allocation. It
    // stays in memory until messziel_freigeben or the destructor.
    if (messziel_ && messziel_.breite() == breite && messziel_.hoehe() == hoehe && messziel_.format() == format)
        return erfolg();
    messziel_ = {};
    auto t = geraet_->textur_anlegen(breite, hoehe, format);
    if (!t) return t.fehler();
    messziel_ = std::move(*t);
    return erfolg();
}

void GlAnzeige::messziel_freigeben() { messziel_ = {}; }

gl::Zaun GlAnzeige::zaun_setzen() { return geraet_->zaun_setzen(); }

void GlAnzeige::fertigstellen() { geraet_->fertigstellen(); }

void GlAnzeige::geraet_groesse(uint32_t& breite, uint32_t& hoehe) const { geraet_->fenstergroesse(breite, hoehe); }

}  // namespace vx
