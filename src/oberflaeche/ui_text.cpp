#include "src/oberflaeche/ui_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "src/kern/utf8.h"
#include "plattform/zahlen.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vx {

namespace {

constexpr char32_t ERSATZZEICHEN = 0xFFFD;
constexpr std::string_view AUSLASSUNG = "…";

// Calls f(code point) for each character; invalid sequences give U+FFFD.
template <typename F>
void fuer_jedes_zeichen(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto z = utf8_zeichen(text, pos);
        f(z ? *z : ERSATZZEICHEN);
    }
}

// n pixels under n coverage bytes: mischen_exakt with the coverage as
// opacity, 0 where it is 8 or less.
void decken(uint32_t* p, const uint8_t* c, int64_t n, uint32_t farbe) {
    int64_t i = 0;
#ifdef __SSE2__
    // Two pixels per half register: 16-bit lanes B, G, R, T, each with its
    // pixel's opacity a; (a*S + (255-a)*D) and the exact /255 fit the lanes.
    const __m128i null = _mm_setzero_si128();
    const __m128i acht = _mm_set1_epi8(8);
    const __m128i voll = _mm_set1_epi16(255);
    const __m128i eins = _mm_set1_epi16(1);
    const __m128i quelle_px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(farbe)), null);
    const __m128i quelle = _mm_unpacklo_epi64(quelle_px, quelle_px);
    const auto haelfte = [&](__m128i d16, __m128i a16) {
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(quelle, a16), _mm_mullo_epi16(d16, _mm_sub_epi16(voll, a16)));
        x = _mm_add_epi16(_mm_add_epi16(x, eins), _mm_srli_epi16(x, 8));
        return _mm_srli_epi16(x, 8);
    };
    for (; i + 4 <= n; i += 4) {
        int32_t roh;
        std::memcpy(&roh, c + i, 4);
        __m128i a = _mm_cvtsi32_si128(roh);
        a = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(a, acht), null), a);  // 8 or less: 0
        a = _mm_unpacklo_epi8(a, a);
        a = _mm_unpacklo_epi16(a, a);  // each opacity four times, one per channel
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i lo = haelfte(_mm_unpacklo_epi8(d, null), _mm_unpacklo_epi8(a, null));
        const __m128i hi = haelfte(_mm_unpackhi_epi8(d, null), _mm_unpackhi_epi8(a, null));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) p[i] = mischen_exakt(p[i], farbe, c[i] > 8 ? c[i] : 0);
}

// The glyph's bitmap with its top left at (gx, gy): coverage 8 or less
// writes nothing, 255 writes the colour, anything between blends exactly.
// Only each row's ink span is visited; there a blend with opacity 0 stands
// for "nothing written" (it returns the pixel unchanged) and one with 255
// for the plain colour, so the loop has no branches. The changed rectangle
// grows once, by the box of the pixels with ink.
void glyphe_setzen(Leinwand& l, const GlyphenEintrag& g, int64_t gx, int64_t gy, uint32_t farbe) {
    const int64_t i0 = std::max<int64_t>(0, -gx), i1 = std::min<int64_t>(int64_t(g.glyphe.breite), l.breite_i() - gx);
    const int64_t j0 = std::max<int64_t>(g.tinte_y0, -gy), j1 = std::min<int64_t>(g.tinte_y1, l.hoehe_i() - gy);
    int64_t min_x = std::numeric_limits<int64_t>::max(), max_x = -1, min_y = 0, max_y = -1;
    for (int64_t j = j0; j < j1; ++j) {
        const int64_t erste = g.tinte[size_t(2 * j)], ende = g.tinte[size_t(2 * j + 1)];
        const int64_t a = std::max(erste, i0), z = std::min(ende, i1);
        if (a >= z) continue;
        const uint8_t* deckung = g.glyphe.bitmap.data() + j * static_cast<int64_t>(g.glyphe.breite);
        uint32_t* zeile = l.zeile(static_cast<int32_t>(gy + j)) + gx;
        decken(zeile + a, deckung + a, z - a, farbe);
        // A clipped span may start or end on faint pixels: find the ink.
        int64_t links = a, rechts = z - 1;
        while (links <= rechts && deckung[links] <= 8) ++links;
        while (rechts >= links && deckung[rechts] <= 8) --rechts;
        if (links > rechts) continue;
        min_x = std::min(min_x, links);
        max_x = std::max(max_x, rechts);
        if (max_y < 0) min_y = j;
        max_y = j;
    }
    if (max_x < 0) return;
    l.geaendert_vereinigen({static_cast<int32_t>(gx + min_x), static_cast<int32_t>(gy + min_y),
                            static_cast<int32_t>(max_x - min_x + 1), static_cast<int32_t>(max_y - min_y + 1)});
}

}  // namespace

std::u32string zeichen_lesen(std::string_view text) {
    std::u32string aus;
    aus.reserve(text.size());
    fuer_jedes_zeichen(text, [&](char32_t z) { aus.push_back(z); });
    return aus;
}

std::string zeichen_schreiben(std::u32string_view zeichen) {
    std::string aus;
    aus.reserve(zeichen.size());
    for (char32_t z : zeichen) utf8_anhaengen(aus, z);
    return aus;
}

int32_t zeichenbreite(Oberflaeche& o, char32_t zeichen, uint32_t groesse, int32_t abstand) {
    const GlyphenEintrag* g = glyphe_finden(o, zeichen, groesse);
    return g ? ganz_begrenzt<int32_t>(int64_t{g->vorschub_ganz} + abstand) : 0;
}

int32_t text_zeichnen(Oberflaeche& o, Leinwand& l, int32_t x, int32_t y, std::string_view text, uint32_t groesse,
                      uint32_t farbe, int32_t abstand) {
    farbe &= 0xFFFFFFu;
    int64_t stift = x;
    fuer_jedes_zeichen(text, [&](char32_t z) {
        const GlyphenEintrag* g = glyphe_finden(o, z, groesse);
        if (!g) return;
        if (g->tinte_y0 < g->tinte_y1) {
            const Glyphe& gl = g->glyphe;
            glyphe_setzen(l, *g, stift + gl.links, int64_t{y} - (int64_t{gl.unten} + int64_t(gl.hoehe)), farbe);
        }
        stift += int64_t{g->vorschub_ganz} + abstand;
    });
    return ganz_begrenzt<int32_t>(stift);
}

int32_t text_zentriert_zeichnen(Oberflaeche& o, Leinwand& l, int32_t mitte_x, int32_t y, std::string_view text) {
    const int32_t breite = textbreite(o, text, 12, 2);
    return text_zeichnen(o, l, ganz_begrenzt<int32_t>(int64_t{mitte_x} - breite / 2), y, text, 12, 0xD7E3EC, 2);
}

int32_t textbreite(Oberflaeche& o, std::string_view text, uint32_t groesse, int32_t abstand) {
    int64_t summe = 0;
    fuer_jedes_zeichen(text, [&](char32_t z) {
        if (const GlyphenEintrag* g = glyphe_finden(o, z, groesse)) summe += int64_t{g->vorschub_ganz} + abstand;
    });
    return ganz_begrenzt<int32_t>(summe);
}

int32_t texthoehe(Oberflaeche& o, std::string_view text, uint32_t groesse) {
    int64_t hoechste = 0;
    fuer_jedes_zeichen(text, [&](char32_t z) {
        const GlyphenEintrag* g = glyphe_finden(o, z, groesse);
        if (g && g->glyphe.breite != 0 && g->glyphe.hoehe != 0) {
            hoechste = std::max(hoechste, int64_t{g->glyphe.unten} + int64_t(g->glyphe.hoehe));
        }
    });
    return ganz_begrenzt<int32_t>(hoechste);
}

std::optional<int32_t> textbreite_12(Oberflaeche& o, std::span<const std::string> zeilen) {
    std::optional<int32_t> breiteste;
    for (const std::string& z : zeilen) {
        const int32_t b = textbreite(o, z, 12, 2);
        if (!breiteste || b > *breiteste) breiteste = b;
    }
    return breiteste;
}

std::string text_kuerzen(Oberflaeche& o, std::string_view text, int32_t maximum, uint32_t groesse, int32_t abstand) {
    if (text.empty() && maximum >= 0) return {};
    const std::u32string z = zeichen_lesen(text);
    // Prefix widths: breiten[k] is the width of the first k characters.
    std::vector<int64_t> breiten(z.size() + 1, 0);
    for (size_t i = 0; i < z.size(); ++i) breiten[i + 1] = breiten[i] + zeichenbreite(o, z[i], groesse, abstand);
    if (!text.empty() && breiten.back() <= maximum) return std::string(text);
    if (o.ueberlaeufe) {
        const int64_t breite = std::min<int64_t>(breiten.back(), std::numeric_limits<int32_t>::max());
        o.ueberlaeufe->push_back({std::string(text), int32_t(breite), maximum});
    }
    const int64_t auslassung = textbreite(o, AUSLASSUNG, groesse, abstand);
    for (size_t k = z.size() > 0 ? z.size() - 1 : 0; k >= 1; --k) {
        size_t ende = k;
        while (ende > 0 && ist_leerraum(z[ende - 1])) --ende;
        if (breiten[ende] + auslassung <= maximum) {
            return zeichen_schreiben(std::u32string_view(z).substr(0, ende)) + std::string(AUSLASSUNG);
        }
    }
    return std::string(AUSLASSUNG);
}

EingepassterText text_einpassen(Oberflaeche& o, std::string_view text, int32_t breite) {
    if (textbreite(o, text, 15, 2) <= breite) return {std::string(text), 15, 2};
    if (textbreite(o, text, 13, 1) <= breite) return {std::string(text), 13, 1};
    return {text_kuerzen(o, text, breite, 13, 1), 13, 1};
}

}  // namespace vx
