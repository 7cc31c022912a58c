#include "plattform/bgra_direkt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "plattform/parallel.h"

namespace vx {

namespace {

// BT.709 luma weights.
constexpr double KR = 0.2126, KB = 0.0722;

// Fixed point with F fraction bits per 8-bit input value, chosen so that
// every weight fits the 16 bits the SSE2 multiply-add takes. A 2x2 mean
// adds four pixels first and shifts two bits more.
template <bool ZEHN>
inline constexpr int F = ZEHN ? 13 : 15;

struct Koeffizienten {
    int32_t yr, yg, yb, y_null;  // y_null: offset and rounding
    int32_t ur, ug, ub;          // Cb
    int32_t vr, vg, vb;          // Cr
    int32_t c_offset;            // chroma offset in codes
    int32_t hoechst;             // largest code
};

int32_t fest(double v, int bits) { return int32_t(std::lround(std::ldexp(v, bits))); }

// The codes per unit of signal and the offsets of the format's range.
Koeffizienten koeffizienten(bool zehn, bool begrenzt) {
    const int bits = zehn ? F<true> : F<false>;
    const double stufen = zehn ? 4.0 : 1.0;
    const double sy = begrenzt ? 219.0 * stufen : (zehn ? 1023.0 : 255.0);
    const double sc = begrenzt ? 224.0 * stufen : sy;
    Koeffizienten k{};
    // Weights that add up to the scale exactly, so that grey stays grey and
    // white reaches the top code.
    const int32_t summe = fest(sy / 255.0, bits);
    k.yr = fest(KR * sy / 255.0, bits);
    k.yb = fest(KB * sy / 255.0, bits);
    k.yg = summe - k.yr - k.yb;
    k.y_null = (int32_t(begrenzt ? 16.0 * stufen : 0.0) << bits) + (1 << (bits - 1));
    const double cb = sc / 255.0 / (2.0 * (1.0 - KB)), cr = sc / 255.0 / (2.0 * (1.0 - KR));
    k.ub = fest((1.0 - KB) * cb, bits);
    k.ur = fest(-KR * cb, bits);
    k.ug = -k.ub - k.ur;
    k.vr = fest((1.0 - KR) * cr, bits);
    k.vb = fest(-KB * cr, bits);
    k.vg = -k.vr - k.vb;
    k.c_offset = zehn ? 512 : 128;
    k.hoechst = zehn ? 1023 : 255;
    return k;
}

struct Auftrag {
    const uint8_t* bgra;
    size_t zeilenbytes;
    uint32_t breite, hoehe;
    uint8_t* luma;
    size_t luma_zeile;
    uint8_t* chroma;
    size_t chroma_zeile;
    Koeffizienten k;
};

inline int32_t klemmen(int32_t v, int32_t hoechst) { return std::clamp(v, 0, hoechst); }

template <bool ZEHN>
inline void schreiben(uint8_t* zeile, size_t i, int32_t v) {
    if constexpr (ZEHN) {
        const uint16_t w = uint16_t(v << 6);
        std::memcpy(zeile + 2 * i, &w, 2);
    } else {
        zeile[i] = uint8_t(v);
    }
}

template <bool ZEHN>
inline int32_t luma(const Koeffizienten& k, int32_t r, int32_t g, int32_t b) {
    return klemmen((k.yr * r + k.yg * g + k.yb * b + k.y_null) >> F<ZEHN>, k.hoechst);
}

// Chroma with S fraction bits (F for one pixel, F + 2 for the sum of four).
template <int S>
inline int32_t chroma(int32_t kr, int32_t kg, int32_t kb, const Koeffizienten& k, int32_t r, int32_t g, int32_t b) {
    return klemmen((kr * r + kg * g + kb * b + (k.c_offset << S) + (1 << (S - 1))) >> S, k.hoechst);
}

// Row pair j (rows 2j and 2j+1, the last row twice when the height is odd)
// from column x0 (even), one 2x2 block at a time.
template <bool ZEHN>
void paar_einfach(const Auftrag& a, uint32_t j, uint32_t x0) {
    const uint32_t y[2] = {2 * j, std::min(2 * j + 1, a.hoehe - 1)};
    uint8_t* c = a.chroma + size_t(j) * a.chroma_zeile;
    for (uint32_t x = x0; x < a.breite; x += 2) {
        const uint32_t xs[2] = {x, std::min(x + 1, a.breite - 1)};
        int32_t rs = 0, gs = 0, bs = 0;
        for (uint32_t yy : y) {
            const uint8_t* q = a.bgra + size_t(yy) * a.zeilenbytes;
            uint8_t* l = a.luma + size_t(yy) * a.luma_zeile;
            for (uint32_t xx : xs) {
                const int32_t b = q[4 * xx], g = q[4 * xx + 1], r = q[4 * xx + 2];
                schreiben<ZEHN>(l, xx, luma<ZEHN>(a.k, r, g, b));
                rs += r;
                gs += g;
                bs += b;
            }
        }
        schreiben<ZEHN>(c, x, chroma<F<ZEHN> + 2>(a.k.ur, a.k.ug, a.k.ub, a.k, rs, gs, bs));
        schreiben<ZEHN>(c, x + 1, chroma<F<ZEHN> + 2>(a.k.vr, a.k.vg, a.k.vb, a.k, rs, gs, bs));
    }
}

// Row y from column x0, one pixel at a time, chroma at full size.
template <bool ZEHN>
void zeile_einfach(const Auftrag& a, uint32_t y, uint32_t x0) {
    const uint8_t* q = a.bgra + size_t(y) * a.zeilenbytes;
    uint8_t* l = a.luma + size_t(y) * a.luma_zeile;
    uint8_t* c = a.chroma + size_t(y) * a.chroma_zeile;
    for (uint32_t x = x0; x < a.breite; ++x) {
        const int32_t b = q[4 * x], g = q[4 * x + 1], r = q[4 * x + 2];
        schreiben<ZEHN>(l, x, luma<ZEHN>(a.k, r, g, b));
        schreiben<ZEHN>(c, 2 * size_t(x), chroma<F<ZEHN>>(a.k.ur, a.k.ug, a.k.ub, a.k, r, g, b));
        schreiben<ZEHN>(c, 2 * size_t(x) + 1, chroma<F<ZEHN>>(a.k.vr, a.k.vg, a.k.vb, a.k, r, g, b));
    }
}

// The SSE2 form: pixels as 16-bit lanes into the multiply-add, four pixels
// per register, the same integer arithmetic as the plain form.
struct Konstanten {
    __m128i y;       // luma weights: B, G, R, 0 for two pixels
    __m128i c;       // B, G, R, 0 of Cb, then of Cr
    __m128i y_null;  // offset and rounding, 32-bit lanes
    __m128i c_null;
};

template <bool HALB, bool ZEHN>
Konstanten konstanten(const Koeffizienten& k) {
    constexpr int S = F<ZEHN> + (HALB ? 2 : 0);
    Konstanten v;
    v.y = _mm_setr_epi16(int16_t(k.yb), int16_t(k.yg), int16_t(k.yr), 0, int16_t(k.yb), int16_t(k.yg),
                         int16_t(k.yr), 0);
    v.c = _mm_setr_epi16(int16_t(k.ub), int16_t(k.ug), int16_t(k.ur), 0, int16_t(k.vb), int16_t(k.vg),
                         int16_t(k.vr), 0);
    v.y_null = _mm_set1_epi32(k.y_null);
    v.c_null = _mm_set1_epi32((k.c_offset << S) + (1 << (S - 1)));
    return v;
}

// [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
inline __m128i paarsummen(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of the four pixels of p, 32-bit lanes, not yet clamped.
template <bool ZEHN>
inline __m128i luma4(__m128i p, const Konstanten& k) {
    const __m128i null = _mm_setzero_si128();
    const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(p, null), k.y);
    const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(p, null), k.y);
    return _mm_srai_epi32(_mm_add_epi32(paarsummen(a, b), k.y_null), F<ZEHN>);
}

// Sixteen values in 32-bit lanes, clamped by the packs (8 bits) or by
// min/max (10 bits), stored as bytes or as words with the value on top.
template <bool ZEHN>
inline void speichern(uint8_t* p, __m128i v0, __m128i v1, __m128i v2, __m128i v3) {
    __m128i a = _mm_packs_epi32(v0, v1), b = _mm_packs_epi32(v2, v3);
    if constexpr (ZEHN) {
        const __m128i null = _mm_setzero_si128(), hoechst = _mm_set1_epi16(1023);
        a = _mm_slli_epi16(_mm_min_epi16(_mm_max_epi16(a, null), hoechst), 6);
        b = _mm_slli_epi16(_mm_min_epi16(_mm_max_epi16(b, null), hoechst), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), b);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
    }
}

inline __m128i laden(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <bool ZEHN>
void paar_sse2(const Auftrag& a, const Konstanten& k, uint32_t j) {
    constexpr size_t B = ZEHN ? 2 : 1;
    const uint32_t y0 = 2 * j, y1 = std::min(2 * j + 1, a.hoehe - 1);
    const uint8_t* q0 = a.bgra + size_t(y0) * a.zeilenbytes;
    const uint8_t* q1 = a.bgra + size_t(y1) * a.zeilenbytes;
    uint8_t* l0 = a.luma + size_t(y0) * a.luma_zeile;
    uint8_t* l1 = a.luma + size_t(y1) * a.luma_zeile;
    uint8_t* c = a.chroma + size_t(j) * a.chroma_zeile;
    const __m128i null = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= a.breite; x += 16) {
        __m128i w0[4], w1[4], cc[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i p0 = laden(q0 + 4 * size_t(x) + 16 * i), p1 = laden(q1 + 4 * size_t(x) + 16 * i);
            w0[i] = luma4<ZEHN>(p0, k);
            w1[i] = luma4<ZEHN>(p1, k);
            // Column sums of the two rows, then each pixel pair's sum in
            // both halves of the register: Cb terms below, Cr terms above.
            __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p0, null), _mm_unpacklo_epi8(p1, null));
            __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p0, null), _mm_unpackhi_epi8(p1, null));
            lo = _mm_add_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
            hi = _mm_add_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
            const __m128i s = paarsummen(_mm_madd_epi16(lo, k.c), _mm_madd_epi16(hi, k.c));
            cc[i] = _mm_srai_epi32(_mm_add_epi32(s, k.c_null), F<ZEHN> + 2);
        }
        speichern<ZEHN>(l0 + B * x, w0[0], w0[1], w0[2], w0[3]);
        speichern<ZEHN>(l1 + B * x, w1[0], w1[1], w1[2], w1[3]);
        speichern<ZEHN>(c + B * x, cc[0], cc[1], cc[2], cc[3]);
    }
    paar_einfach<ZEHN>(a, j, x);
}

// Cb, Cr of the two pixels in p's 16-bit lanes: [Cb0, Cr0, Cb1, Cr1].
template <bool ZEHN>
inline __m128i chroma2(__m128i p, const Konstanten& k) {
    const __m128i a = _mm_madd_epi16(_mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 1, 0)), k.c);
    const __m128i b = _mm_madd_epi16(_mm_shuffle_epi32(p, _MM_SHUFFLE(3, 2, 3, 2)), k.c);
    return _mm_srai_epi32(_mm_add_epi32(paarsummen(a, b), k.c_null), F<ZEHN>);
}

template <bool ZEHN>
void zeile_sse2(const Auftrag& a, const Konstanten& k, uint32_t y) {
    constexpr size_t B = ZEHN ? 2 : 1;
    const uint8_t* q = a.bgra + size_t(y) * a.zeilenbytes;
    uint8_t* l = a.luma + size_t(y) * a.luma_zeile;
    uint8_t* c = a.chroma + size_t(y) * a.chroma_zeile;
    const __m128i null = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= a.breite; x += 16) {
        __m128i w[4], cc[8];
        for (int i = 0; i < 4; ++i) {
            const __m128i p = laden(q + 4 * size_t(x) + 16 * i);
            w[i] = luma4<ZEHN>(p, k);
            cc[2 * i] = chroma2<ZEHN>(_mm_unpacklo_epi8(p, null), k);
            cc[2 * i + 1] = chroma2<ZEHN>(_mm_unpackhi_epi8(p, null), k);
        }
        speichern<ZEHN>(l + B * x, w[0], w[1], w[2], w[3]);
        speichern<ZEHN>(c + B * 2 * x, cc[0], cc[1], cc[2], cc[3]);
        speichern<ZEHN>(c + B * (2 * x + 16), cc[4], cc[5], cc[6], cc[7]);
    }
    zeile_einfach<ZEHN>(a, y, x);
}

// A band is a range of row pairs (half-size chroma) or of rows.
using Bandfunktion = void (*)(const Auftrag&, uint32_t, uint32_t);

template <bool ZEHN, bool HALB>
void band_einfach(const Auftrag& a, uint32_t von, uint32_t bis) {
    for (uint32_t i = von; i < bis; ++i) {
        if constexpr (HALB)
            paar_einfach<ZEHN>(a, i, 0);
        else
            zeile_einfach<ZEHN>(a, i, 0);
    }
}

template <bool ZEHN, bool HALB>
void band_sse2(const Auftrag& a, uint32_t von, uint32_t bis) {
    const Konstanten k = konstanten<HALB, ZEHN>(a.k);
    for (uint32_t i = von; i < bis; ++i) {
        if constexpr (HALB)
            paar_sse2<ZEHN>(a, k, i);
        else
            zeile_sse2<ZEHN>(a, k, i);
    }
}

#define VX_TABELLE(NAME, F) \
    constexpr Bandfunktion NAME[4] = {F<false, false>, F<false, true>, F<true, false>, F<true, true>}
VX_TABELLE(EINFACH, band_einfach);
VX_TABELLE(SSE2, band_sse2);
#undef VX_TABELLE

Bandfunktion bandfunktion(bool zehn, bool halb, Wandelweg weg) {
    const size_t i = size_t(zehn) << 1 | size_t(halb);
    return weg == Wandelweg::Einfach ? EINFACH[i] : SSE2[i];
}

}  // namespace

bool direkt_wandelbar(uint32_t format) {
    const Formatangaben* f = formatangaben(format);
    return f && f->ebenen == 2 && (f->bytes_je_wert == 1 || f->bytes_je_wert == 2);
}

bool direkt_wandeln(const uint8_t* bgra, size_t zeilenbytes, Pixelpuffer& ziel, Wandelweg weg) {
    if (!direkt_wandelbar(ziel.format()) || ziel.breite() == 0 || ziel.hoehe() == 0) return false;
    const Formatangaben& f = *formatangaben(ziel.format());
    const bool zehn = f.bytes_je_wert == 2;
    const Auftrag a{bgra, zeilenbytes, ziel.breite(), ziel.hoehe(), ziel.ebene(0), ziel.zeilenbytes(0),
                    ziel.ebene(1), ziel.zeilenbytes(1), koeffizienten(zehn, f.begrenzt)};
    const Bandfunktion band = bandfunktion(zehn, f.unterabgetastet, weg);
    const uint32_t einheiten = f.unterabgetastet ? (ziel.hoehe() + 1) / 2 : ziel.hoehe();
    // Bands of about 32 rows: enough work per task for the pool, and enough
    // bands that every core gets some.
    plattform::in_baendern(einheiten, f.unterabgetastet ? 16 : 32,
                           [&](uint32_t von, uint32_t bis) { band(a, von, bis); });
    return true;
}

}  // namespace vx
