#include "src/anzeige/falten.h"

#include <string>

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

}  // namespace

Ergebnis<Ebenenbild> zurueckfalten(const Ebenenansicht& q, Farbwort farbe) {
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
    const size_t s = ef->bits == 16 ? 2 : 1;
    Ebenenbild z;
    z.breite = w2 / 2;
    z.hoehe = h2 / 2;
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

Status gefaltet_to_rgb_in(RgbBild& ziel, const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr) {
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    auto e = zurueckfalten(ebenenansicht(*bild.puffer), bild.farbe);
    if (!e) return e.fehler();
    zeilen_umrechnen_in(vorgabe_entfaltet(*e, bild.farbe, hdr), e->hoehe, ziel);
    return erfolg();
}

}  // namespace vx
