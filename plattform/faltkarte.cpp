/*
 * Runs one compute program that writes each luma sample of the source four times and each chroma
 * pair once. A one-time setup makes the context and compiles the program; each fold then checks
 * both buffers, uploads the two source planes, dispatches the program and reads the two target
 * planes back into the target's rows. The four textures stay in the object between folds, so a run
 * of pictures of one size creates them once.
 */
#include "plattform/faltkarte.h"

#include <cstring>
#include <vector>

namespace vx {

namespace {

// Must equal local_size_x and local_size_y in the shader below, because falten divides the picture
// size by it to get the number of work groups.
constexpr uint32_t GRUPPE = 16;

// One invocation per source position: its luma sample into the 2x2 block,
// its chroma pair to the same place.
constexpr const char* QUELLTEXT = R"(#version 450 core
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0, r16ui) uniform readonly uimage2D quelle_y;
layout(binding = 1, rg16ui) uniform readonly uimage2D quelle_uv;
layout(binding = 2, r16ui) uniform writeonly uimage2D ziel_y;
layout(binding = 3, rg16ui) uniform writeonly uimage2D ziel_uv;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(quelle_y)))) return;
    uvec4 y = imageLoad(quelle_y, p);
    ivec2 z = 2 * p;
    imageStore(ziel_y, z, y);
    imageStore(ziel_y, z + ivec2(1, 0), y);
    imageStore(ziel_y, z + ivec2(0, 1), y);
    imageStore(ziel_y, z + ivec2(1, 1), y);
    imageStore(ziel_uv, p, imageLoad(quelle_uv, p));
}
)";

// Tightly packed texel rows into a plane of `zeilenbytes` per row.
void zeilen_kopieren(const std::vector<uint8_t>& dicht, size_t zeile, uint32_t hoehe, uint8_t* ebene,
                     size_t zeilenbytes) {
    // Copies just the packed bytes of a row; padding at the end of a wider target row stays
    // untouched.
    for (uint32_t y = 0; y < hoehe; ++y) std::memcpy(ebene + y * zeilenbytes, dicht.data() + y * zeile, zeile);
}

}  // namespace

Ergebnis<std::unique_ptr<Faltkarte>> Faltkarte::anlegen() {
    auto g = gl::Grafikgeraet::ohne_fenster();
    if (!g) return g.fehler();
    std::unique_ptr<Faltkarte> k(new Faltkarte());
    k->geraet_ = std::move(*g);
    auto p = k->geraet_->rechenprogramm_bauen(QUELLTEXT);
    if (!p) return Fehler{"Rechenkerne nicht uebersetzt: " + p.fehler().text};
    k->programm_ = std::move(*p);
    // falten may be called from another thread, and a GL context can be current on one thread at a
    // time.
    k->geraet_->loslassen();
    return k;
}

// The textures and the program go while the context is current.
Faltkarte::~Faltkarte() {
    // geraet_ is declared before the program and the textures, and members are destroyed in
    // reverse order, so the context outlives them.
    if (geraet_) geraet_->aktuell_machen();
}

Status Faltkarte::falten(const Pixelpuffer& q, Pixelpuffer& z) {
    const uint32_t w = q.breite(), h = q.hoehe();
    if (q.format() != FORMAT_XF44 || q.ebenenzahl() != 2) return Fehler{"Quelle ist nicht xf44"};
    if (w < 2 || h < 2 || (w & 1) || (h & 1)) return Fehler{"Quelle " + std::to_string(w) + "x" + std::to_string(h) + " - nur gerade Groessen"};
    if (z.format() != FORMAT_XF20 || z.breite() != 2 * w || z.hoehe() != 2 * h || z.ebenenzahl() != 2)
        return Fehler{"Ziel passt nicht zur Quelle"};
    gl::Grafikgeraet& g = *geraet_;
    if (!g.aktuell_machen()) return Fehler{"Kontext nicht aktuell"};
    // Lets the context go on every return path below, the early error returns included.
    struct Lassen {
        gl::Grafikgeraet& g;
        ~Lassen() { g.loslassen(); }
    } lassen{g};
    // Keeps a texture that already has the wanted size and replaces it otherwise.
    auto textur = [&g](gl::Textur& t, uint32_t b, uint32_t hh, gl::Texturformat f) -> Status {
        if (t && t.breite() == b && t.hoehe() == hh) return erfolg();
        auto n = g.textur_anlegen(b, hh, f);
        if (!n) return n.fehler();
        t = std::move(*n);
        return erfolg();
    };
    for (const Status& s : {textur(quelle_y_, w, h, gl::Texturformat::R16UI), textur(quelle_uv_, w, h, gl::Texturformat::RG16UI),
                     textur(ziel_y_, 2 * w, 2 * h, gl::Texturformat::R16UI),
                     textur(ziel_uv_, w, h, gl::Texturformat::RG16UI)})
        if (!s) return Fehler{"Ebenen lassen sich nicht als Texturen nehmen: " + s.fehler().text};
    if (auto s = g.hochladen(quelle_y_, 0, 0, w, h, q.ebene(0), q.ebenengroesse(0), q.zeilenbytes(0)); !s) return s;
    if (auto s = g.hochladen(quelle_uv_, 0, 0, w, h, q.ebene(1), q.ebenengroesse(1), q.zeilenbytes(1)); !s) return s;
    const gl::Textur* bilder[] = {&quelle_y_, &quelle_uv_, &ziel_y_, &ziel_uv_};
    // Rounds up so that a partial group at the edge still runs: 1920x1080 gives 120 x 68 groups,
    // which cover 1088 rows, and the shader returns early for the 8 rows too many.
    if (auto s = g.rechnen(programm_, bilder, (w + GRUPPE - 1) / GRUPPE, (h + GRUPPE - 1) / GRUPPE); !s)
        return Fehler{"die Karte meldet " + s.fehler().text};
    auto y = g.auslesen(ziel_y_);
    if (!y) return Fehler{"die Karte meldet " + y.fehler().text};
    auto uv = g.auslesen(ziel_uv_);
    if (!uv) return Fehler{"die Karte meldet " + uv.fehler().text};
    // Luma has 2w texels of 2 bytes and chroma w texels of 4 bytes, so both packed rows are 4w
    // bytes long, 7680 for w = 1920.
    zeilen_kopieren(*y, size_t(2 * w) * 2, 2 * h, z.ebene(0), z.zeilenbytes(0));
    zeilen_kopieren(*uv, size_t(w) * 4, h, z.ebene(1), z.zeilenbytes(1));
    z.farbe() = q.farbe();
    return erfolg();
}

}  // namespace vx
