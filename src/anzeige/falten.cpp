#include "src/anzeige/falten.h"

#include <cstring>
#include <string>

#include "plattform/parallel.h"
#include "src/anzeige/hdr.h"

namespace vx {

namespace {

inline uint32_t lesen(const uint8_t* p, size_t i, bool breit) {
    return breit ? uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8 : p[i];
}

inline void schreiben(uint8_t* p, size_t i, uint32_t v, bool breit) {
    if (breit) {
        p[2 * i] = uint8_t(v);
        p[2 * i + 1] = uint8_t(v >> 8);
    } else {
        p[i] = uint8_t(v);
    }
}

// The rows a folded picture's output row reads. P: samples from one
// chroma pair to the next (2 interleaved, 1 separate).
struct Faltzeilen {
    const uint8_t *oben, *unten, *cb, *cr;
    size_t p;
};

Faltzeilen faltzeilen(const Ebenenansicht& q, uint32_t r, bool getrennt, size_t s) {
    const uint8_t* o = q.ebenen[0].daten + size_t(2 * r) * q.ebenen[0].zeilenbytes;
    const uint8_t* c = q.ebenen[1].daten + size_t(r) * q.ebenen[1].zeilenbytes;
    if (getrennt) return {o, o + q.ebenen[0].zeilenbytes, c, q.ebenen[2].daten + size_t(r) * q.ebenen[2].zeilenbytes, 1};
    return {o, o + q.ebenen[0].zeilenbytes, c, c + s, 2};
}

// Output row r: the rounded mean of each 2 x 2 luma block on its carrying
// bits, and the chroma pairs of row r taken apart. The planes keep the
// bi-planar form: 10-bit values in the upper bits of their words.
void zeile_entfalten(const Ebenenansicht& q, Ebenenbild& z, uint32_t r, const Ebenenformat& f) {
    const bool breit = f.bits == 16;
    const uint32_t fuell = breit ? 6 : 0;
    const Faltzeilen zl = faltzeilen(q, r, !f.verschraenkt, breit ? 2 : 1);
    auto wert = [&](const uint8_t* p, size_t i) {
        const uint32_t v = lesen(p, i, breit);
        return f.tief ? (v & 0x3FF) << 6 : v;
    };
    const size_t ab = size_t(r) * z.breite * (breit ? 2 : 1);
    for (size_t i = 0; i < z.breite; ++i) {
        uint32_t summe = (wert(zl.oben, 2 * i) >> fuell) + (wert(zl.oben, 2 * i + 1) >> fuell) +
                         (wert(zl.unten, 2 * i) >> fuell) + (wert(zl.unten, 2 * i + 1) >> fuell);
        schreiben(z.luma.data() + ab, i, ((summe + 2) >> 2) << fuell, breit);
        schreiben(z.cb.data() + ab, i, wert(zl.cb, zl.p * i), breit);
        schreiben(z.cr.data() + ab, i, wert(zl.cr, zl.p * i), breit);
    }
}

// The checks of a folded picture; its format when they hold.
Ergebnis<Ebenenformat> faltung_pruefen(const Ebenenansicht& q) {
    auto ef = ebenenformat(q);
    if (!ef) return Fehler{"Unbekanntes Bildformat vom Decoder: " + formatkennung_text(q.format)};
    if (!ef->unterabgetastet) return Fehler{"Gefaltetes Bild ist nicht 4:2:0"};
    const uint32_t w2 = q.breite, h2 = q.hoehe;
    if (w2 < 2 || h2 < 2 || w2 % 2 || h2 % 2)
        return Fehler{"Gefaltetes Bild " + std::to_string(w2) + "x" + std::to_string(h2) + " hat keine gerade Groesse"};
    if (w2 > PUFFER_HOECHSTE_SEITE || h2 > PUFFER_HOECHSTE_SEITE)
        return Fehler{"Decoder liefert ein Bild von " + std::to_string(w2) + "x" + std::to_string(h2) +
                      ", groesser als 8192x8192"};
    if (q.ebenenzahl < 2) return Fehler{"Decoder liefert zu wenige Bildebenen"};
    if (!ebenen_passen(q, *ef)) return Fehler{"Bildebenen des Decoders sind zu klein"};
    return *ef;
}

// Luma of an unfolded row in the folded picture's own sample form: the
// rounded mean of each 2 x 2 block (of the 10-bit values of 16-bit
// samples). A: 1 8-bit samples, 2 10 bits in the upper bits of a word, 3 in
// the lower bits (the bits above are ignored).
template <int A>
void luma_mitteln(const uint8_t* o, const uint8_t* u, uint32_t breite, uint8_t* aus) {
    if constexpr (A == 1) {
        for (size_t i = 0; i < breite; ++i)
            aus[i] = uint8_t((o[2 * i] + o[2 * i + 1] + u[2 * i] + u[2 * i + 1] + 2) >> 2);
    } else {
        // Word loads and stores through memcpy: the compiler makes plain
        // (vector) moves of them.
        auto zehn = [](const uint8_t* p, size_t i) {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            return A == 2 ? uint32_t(v >> 6) : uint32_t(v & 0x3FF);
        };
        for (size_t i = 0; i < breite; ++i) {
            uint32_t m = (zehn(o, 2 * i) + zehn(o, 2 * i + 1) + zehn(u, 2 * i) + zehn(u, 2 * i + 1) + 2) >> 2;
            if constexpr (A == 2) m <<= 6;
            const uint16_t w = uint16_t(m);
            std::memcpy(aus + 2 * i, &w, 2);
        }
    }
}

}  // namespace

Ergebnis<Ebenenbild> zurueckfalten(const Ebenenansicht& q, Farbwort farbe) {
    auto ef = faltung_pruefen(q);
    if (!ef) return ef.fehler();
    const size_t s = ef->bits == 16 ? 2 : 1;
    Ebenenbild z;
    z.breite = q.breite / 2;
    z.hoehe = q.hoehe / 2;
    z.format = Ebenenformat{0, 0, ef->begrenzt, ef->bits};
    z.farbe = farbe;
    const size_t n = size_t(z.breite) * z.hoehe * s;
    z.luma.assign(n, 0);
    z.cb.assign(n, 0);
    z.cr.assign(n, 0);
    for (uint32_t r = 0; r < z.hoehe; ++r) zeile_entfalten(q, z, r, *ef);
    return z;
}

Ergebnis<Ebenenbild> zurueckfalten(const DecoderBild& bild) {
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    return zurueckfalten(ebenenansicht(*bild.puffer), bild.farbe);
}

namespace {

// The rows of the unfolded planes, as the conversion reads them.
Zeilenvorgabe vorgabe_entfaltet(const Ebenenbild& b, Farbwort farbe, const std::optional<StromHdrWerte>& hdr) {
    const size_t s = b.format.bits == 16 ? 2 : 1;
    Zeilenvorgabe v;
    v.luma = b.luma.data();
    v.luma_laenge = b.luma.size();
    v.luma_zeile = b.breite * s;
    v.cb = b.cb.data();
    v.cr = b.cr.data();
    v.chroma_laenge = b.cb.size();
    v.chroma_zeile = v.cr_zeile = v.chroma_zeilenlaenge = b.breite * s;
    v.breite = b.breite;
    v.bytes = uint32_t(s);
    v.format = b.format;
    v.begrenzt = begrenzt_wirksam(b.format, farbe);
    v.matrix = matrix_fuer(farbe);
    if (((farbe >> 8) & 0xFF) == 16) v.hdr = hdr_vorgabe(hdr);
    return v;
}

}  // namespace

Ergebnis<RgbBild> gefaltet_to_rgb(const Ebenenansicht& q, Farbwort farbe, const std::optional<StromHdrWerte>& hdr) {
    auto e = zurueckfalten(q, farbe);
    if (!e) return e.fehler();
    return zeilen_umrechnen(vorgabe_entfaltet(*e, farbe, hdr), e->hoehe);
}

Ergebnis<RgbBild> gefaltet_to_rgb(const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr) {
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    return gefaltet_to_rgb(ebenenansicht(*bild.puffer), bild.farbe, hdr);
}

// The unfolded picture is 4:4:4 whose chroma rows are the folded picture's
// own: each band computes one row of luma at a time and converts the row
// at once, so no unfolded planes are made and the pool does all the work.
Status gefaltet_to_rgb_in(RgbBild& ziel, const Ebenenansicht& q, Farbwort farbe,
                          const std::optional<StromHdrWerte>& hdr) {
    auto ef = faltung_pruefen(q);
    if (!ef) return ef.fehler();
    const uint32_t w = q.breite / 2, h = q.hoehe / 2;
    const bool getrennt = !ef->verschraenkt;
    const size_t s = ef->bits == 16 ? 2 : 1;
    Zeilenvorgabe basis;
    basis.luma_laenge = size_t(w) * s;
    basis.luma_zeile = 0;  // every row reads the band's own luma row
    basis.cb = q.ebenen[1].daten;
    basis.cr = getrennt ? q.ebenen[2].daten : q.ebenen[1].daten + s;
    basis.chroma_laenge = q.groesse(1);
    basis.chroma_zeile = q.zeilenbytes(1);
    basis.cr_zeile = q.zeilenbytes(getrennt ? 2 : 1);
    basis.chroma_zeilenlaenge = size_t(w) * (getrennt ? 1 : 2) * s;
    basis.breite = w;
    basis.bytes = uint32_t(s);
    basis.format = Ebenenformat{0, ef->verschraenkt, ef->begrenzt, ef->bits, ef->tief};
    basis.begrenzt = begrenzt_wirksam(basis.format, farbe);
    basis.matrix = matrix_fuer(farbe);
    if (((farbe >> 8) & 0xFF) == 16) {
        basis.hdr = hdr_vorgabe(hdr);
        hdr::pq_tabellen();
    }
    const auto mitteln = s == 1 ? luma_mitteln<1> : ef->tief ? luma_mitteln<3> : luma_mitteln<2>;
    ziel.breite = w;
    ziel.hoehe = h;
    ziel.pixel.resize(size_t(w) * h);  // every row writes all its pixels
    plattform::in_baendern(h, 8, [&](uint32_t von, uint32_t bis) {
        alignas(64) uint8_t luma[PUFFER_HOECHSTE_SEITE];  // at most 4096 samples of 2 bytes
        Zeilenvorgabe v = basis;
        v.luma = luma;
        for (uint32_t y = von; y < bis; ++y) {
            const uint8_t* oben = q.ebenen[0].daten + size_t(2 * y) * q.ebenen[0].zeilenbytes;
            mitteln(oben, oben + q.ebenen[0].zeilenbytes, w, luma);
            zeile_rgb(v, y, ziel.pixel.data() + size_t(y) * w);
        }
    });
    return erfolg();
}

Status gefaltet_to_rgb_in(RgbBild& ziel, const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr) {
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    return gefaltet_to_rgb_in(ziel, ebenenansicht(*bild.puffer), bild.farbe, hdr);
}

}  // namespace vx
