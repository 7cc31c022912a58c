#include "src/anzeige/farbumrechnung.h"

#include <algorithm>

#include <tbb/parallel_for.h>

namespace vx {

namespace {

// 16.16 fixed point: Cr->R, Cb->G, Cr->G, Cb->B.
struct Matrix {
    int32_t cr_r, cb_g, cr_g, cb_b;
};
constexpr Matrix BT709 = {103206, 12276, 30681, 121609};
constexpr Matrix BT601 = {91881, 22553, 46802, 116130};

struct Zeilenvorgabe {
    const uint8_t* luma;
    size_t luma_zeile;
    const uint8_t* chroma;
    size_t chroma_zeile;
    uint32_t breite;
    Ebenenformat format;
    bool begrenzt;
    Matrix matrix;
};

inline uint8_t klemmen(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// One row; the sample width and the chroma step are fixed per loop.
template <int BYTES, bool HALB, bool BEGRENZT>
void zeile_rgb(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    const uint8_t* l = v.luma + y * v.luma_zeile;
    const uint8_t* c = v.chroma + size_t(HALB ? y >> 1 : y) * v.chroma_zeile;
    auto wert = [](const uint8_t* p, size_t i) -> int32_t {
        // Of a 16-bit sample only the upper byte counts.
        return BYTES == 1 ? p[i] : p[2 * i + 1];
    };
    const Matrix m = v.matrix;
    for (uint32_t x = 0; x < v.breite; ++x) {
        size_t k = HALB ? x >> 1 : x;
        int32_t ly = wert(l, x);
        int32_t cb = wert(c, 2 * k) - 128;
        int32_t cr = wert(c, 2 * k + 1) - 128;
        if (BEGRENZT) {
            ly = ((ly - 16) * 76309 + 32768) >> 16;
            cb = (cb * 74606 + 32768) >> 16;
            cr = (cr * 74606 + 32768) >> 16;
        }
        int32_t r = ly + ((m.cr_r * cr) >> 16);
        int32_t g = ly - ((m.cb_g * cb + m.cr_g * cr) >> 16);
        int32_t b = ly + ((m.cb_b * cb) >> 16);
        aus[x] = uint32_t(klemmen(r)) << 16 | uint32_t(klemmen(g)) << 8 | klemmen(b);
    }
}

using Zeilenfunktion = void (*)(const Zeilenvorgabe&, uint32_t, uint32_t*);

Zeilenfunktion waehlen(int bytes, bool halb, bool begrenzt) {
    static constexpr Zeilenfunktion F[2][2][2] = {
        {{zeile_rgb<1, false, false>, zeile_rgb<1, false, true>}, {zeile_rgb<1, true, false>, zeile_rgb<1, true, true>}},
        {{zeile_rgb<2, false, false>, zeile_rgb<2, false, true>}, {zeile_rgb<2, true, false>, zeile_rgb<2, true, true>}},
    };
    return F[bytes == 2][halb][begrenzt];
}

}  // namespace

std::optional<Ebenenformat> ebenenformat(uint32_t f) {
    switch (f) {
        case FORMAT_420F: return Ebenenformat{1, 1, 0, 8};
        case FORMAT_420V: return Ebenenformat{1, 1, 1, 8};
        case FORMAT_444F: return Ebenenformat{0, 1, 0, 8};
        case FORMAT_444V: return Ebenenformat{0, 1, 1, 8};
        case FORMAT_XF20: return Ebenenformat{1, 1, 0, 16};
        case FORMAT_X420: return Ebenenformat{1, 1, 1, 16};
        case FORMAT_XF44: return Ebenenformat{0, 1, 0, 16};
        case FORMAT_X444: return Ebenenformat{0, 1, 1, 16};
        default: return std::nullopt;
    }
}

Ergebnis<RgbBild> to_rgb(const DecoderBild& bild, const std::optional<StromHdrWerte>&) {
    const Pixelpuffer* p = bild.puffer.get();
    uint32_t fmt = p ? p->format() : bild.format;
    auto ef = ebenenformat(fmt);
    if (!ef) return Fehler{"Unbekanntes Bildformat vom Decoder: " + formatkennung_text(fmt)};
    if (!p || p->breite() == 0 || p->hoehe() == 0) return Fehler{"Decoder liefert ein leeres Bild"};
    if (p->ebenenzahl() < 2) return Fehler{"Decoder liefert zu wenige Bildebenen"};
    uint32_t w = p->breite(), h = p->hoehe();
    size_t s = ef->bits == 16 ? 2 : 1;
    size_t wc = ef->unterabgetastet ? (w + 1) / 2 : w, hc = ef->unterabgetastet ? (h + 1) / 2 : h;
    auto groesse = [&](size_t e) { return p->ebene(e) ? p->zeilenbytes(e) * p->ebenenhoehe(e) : 0; };
    if (groesse(0) < (h - 1) * p->zeilenbytes(0) + w * s || groesse(1) < (hc - 1) * p->zeilenbytes(1) + wc * 2 * s)
        return Fehler{"Bildebenen des Decoders sind zu klein"};
    if (((bild.farbe >> 8) & 0xFF) == 16)
        return Fehler{"HDR-Bilder (PQ) rechnet dieser Stand noch nicht auf dem Prozessor um"};
    bool begrenzt = ef->begrenzt || (bild.farbe & 1) == 0;
    Zeilenvorgabe v{p->ebene(0), p->zeilenbytes(0), p->ebene(1), p->zeilenbytes(1), w, *ef, begrenzt,
                    (bild.farbe >> 24) == 6 ? BT601 : BT709};
    Zeilenfunktion zeile = waehlen(int(s), ef->unterabgetastet, begrenzt);
    RgbBild aus;
    aus.breite = w;
    aus.hoehe = h;
    aus.pixel.assign(size_t(w) * h, 0);
    tbb::parallel_for(uint32_t(0), h, [&](uint32_t y) { zeile(v, y, aus.pixel.data() + size_t(y) * w); });
    return aus;
}

}  // namespace vx
