/*
 * Converts rows of decoded YCbCr pictures into RGB pixels. zeilenvorgabe checks a picture's
 * format, size and planes and condenses them into a row description; zeilen_umrechnen_in splits
 * the rows into bands for the pool, and zeile_rgb picks each row's loop from a table indexed by
 * sample storage, subsampling, interleaving and range. The scalar, generic vector and AVX2 loops
 * use the same integer arithmetic, so a change to one must be made in the others; HDR rows take a
 * separate scalar loop. The row functions check no sizes and rely on the checks made before.
 */
#include "src/anzeige/farbumrechnung.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "plattform/parallel.h"
#include "src/anzeige/prozessor.h"
#include "src/anzeige/sps.h"

namespace vx {

namespace {

// How a row stores its samples: A 1 bytes, 2 16-bit words with the value
// in the upper bits, 3 16-bit words with a 10-bit value in the low bits.
constexpr size_t bytes_je(int A) { return A == 1 ? 1 : 2; }

inline uint32_t wort(const uint8_t* p, size_t i) { return uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8; }

// Sample i of a row as an 8-bit value: of an upper-bit word only the upper
// byte counts, of a low-bit word the 10-bit value without its last 2 bits.
template <int A>
inline int32_t wert8(const uint8_t* p, size_t i) {
    // The 10-bit value 940 gives 235 in either word form: in the upper bits it is stored as
    // 0xEB00, whose upper byte is 235, and in the low bits 940 >> 2 is 235.
    if constexpr (A == 1) return p[i];
    if constexpr (A == 2) return p[2 * i + 1];
    return int32_t((wort(p, i) >> 2) & 0xFF);
}

// Sample i as a 10-bit code.
template <int A>
inline int32_t wert10(const uint8_t* p, size_t i) {
    // An 8-bit sample is scaled by four, so 235 becomes 940 and 255 becomes 1020.
    if constexpr (A == 1) return int32_t(p[i]) << 2;
    if constexpr (A == 2) return int32_t(wort(p, i) >> 6);
    return int32_t(wort(p, i) & 0x3FF);
}

inline uint32_t klemmen(int32_t v) { return uint32_t(std::clamp(v, 0, 255)); }

// Fixed-point arithmetic with 16 fractional bits. For limited range (G), 76309 is 255/219 and
// 74606 is 255/224 in that form: luma 235 gives (219 * 76309 + 32768) >> 16 = 255 and luma 16
// gives 0. The scaling rounds, the matrix products are only shifted down, and the vector loops
// must keep exactly this to yield the same pixels. Results outside 0 to 255 are clamped before
// packing; the top byte stays 0.
template <bool G>
inline uint32_t pixel_sdr(int32_t y, int32_t cb, int32_t cr, const Farbmatrix& m) {
    cb -= 128;
    cr -= 128;
    if (G) {
        y = ((y - 16) * 76309 + 32768) >> 16;
        cb = (cb * 74606 + 32768) >> 16;
        cr = (cr * 74606 + 32768) >> 16;
    }
    int32_t r = y + ((m.cr_r * cr) >> 16);
    int32_t g = y - ((m.cb_g * cb + m.cr_g * cr) >> 16);
    int32_t b = y + ((m.cb_b * cb) >> 16);
    return klemmen(r) << 16 | klemmen(g) << 8 | klemmen(b);
}

// The chroma rows of picture row y.
struct Chromazeile {
    const uint8_t* cb;
    // In interleaved rows this points one sample behind cb, so the same index P * k finds both
    // halves of a pair.
    const uint8_t* cr;
};
template <bool H>
inline Chromazeile chromazeile(const Zeilenvorgabe& v, uint32_t y) {
    // With subsampling two picture rows share one chroma row: rows 4 and 5 both read chroma row 2.
    const size_t r = H ? y >> 1 : y;
    return {v.cb + r * v.chroma_zeile, v.cr + r * v.cr_zeile};
}

// Pixels x0 .. breite-1 of row y, one at a time. P: samples from one
// chroma pair to the next in its row (2 interleaved, 1 separate).
template <int A, bool H, bool V, bool G>
void sdr_bereich(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus, uint32_t x0) {
    constexpr size_t P = V ? 2 : 1;
    const uint8_t* l = v.luma + size_t(y) * v.luma_zeile;
    Chromazeile c = chromazeile<H>(v, y);
    for (uint32_t x = x0; x < v.breite; ++x) {
        // Pixels 6 and 7 both use pair 3, which starts at sample 6 of an interleaved row and is
        // sample 3 of a separate one.
        size_t k = H ? x >> 1 : x;
        aus[x] = pixel_sdr<G>(wert8<A>(l, x), wert8<A>(c.cb, P * k), wert8<A>(c.cr, P * k), v.matrix);
    }
}

// The whole row through the scalar loop, with the signature the row tables need.
template <int A, bool H, bool V, bool G>
void sdr_einfach(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    sdr_bereich<A, H, V, G>(v, y, aus, 0);
}

// Vector loop: 16 pixels per step in 32-bit lanes, the same arithmetic.
using V16 = int32_t __attribute__((vector_size(64)));
using V8 = int32_t __attribute__((vector_size(32)));
using B16 = uint8_t __attribute__((vector_size(16)));
using B8 = uint8_t __attribute__((vector_size(8)));
using W16 = uint16_t __attribute__((vector_size(32)));
using W8 = uint16_t __attribute__((vector_size(16)));

// 16 or 8 samples widened to 8-bit values in 32-bit lanes. Vectors pass
// by reference: by value they would change the ABI.
template <int A, typename VB, typename VW, typename VI>
[[gnu::always_inline]] inline void laden(const uint8_t* p, VI& aus) {
    // The samples are copied with memcpy because a row address need not be aligned for a vector.
    // The number of bytes read is exactly that of the samples wanted, so a load at the end of a
    // row does not run past it.
    if constexpr (A == 1) {
        VB b;
        std::memcpy(&b, p, sizeof b);
        aus = __builtin_convertvector(b, VI);
    } else {
        VW w;
        std::memcpy(&w, p, sizeof w);
        if constexpr (A == 2)
            aus = __builtin_convertvector(w >> 8, VI);
        else
            aus = __builtin_convertvector((w >> 2) & 0xFF, VI);
    }
}
template <int A>
[[gnu::always_inline]] inline void laden16(const uint8_t* p, V16& aus) {
    laden<A, B16, W16>(p, aus);
}
// 8 samples, each doubled for the two pixels it serves.
template <int A>
[[gnu::always_inline]] inline void laden8_doppelt(const uint8_t* p, V16& aus) {
    V8 h;
    laden<A, B8, W8>(p, h);
    aus = __builtin_shufflevector(h, h, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
}

[[gnu::always_inline]] inline void klemmen16(V16& v) {
    // Vector comparisons give all ones in lanes where they hold. A lane of -5 is masked to 0 here;
    // a lane of 300 is cleared below and filled with 255 from the mask.
    v &= ~(v < 0);
    V16 gross = v > 255;
    v = (v & ~gross) | (gross & 255);
}

template <int A, bool H, bool V, bool G>
[[gnu::always_inline]] inline void sdr_vektor(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    constexpr size_t B = bytes_je(A);
    const uint8_t* l = v.luma + size_t(y) * v.luma_zeile;
    Chromazeile c = chromazeile<H>(v, y);
    // A local copy, so the compiler need not reload the factors after each store through aus.
    const Farbmatrix m = v.matrix;
    uint32_t x = 0;
    // Stops before a step would pass the end of the row. A width of 1000 takes 62 steps for 992
    // pixels and leaves 8 to the scalar loop.
    for (; x + 16 <= v.breite; x += 16) {
        V16 ly, cb, cr;
        laden16<A>(l + size_t(x) * B, ly);
        if constexpr (H && V) {
            // 8 pairs of interleaved chroma, each pair serving two pixels.
            V16 p;
            // Sixteen pixels need 8 pairs, which are 16 samples, so the sample offset in the
            // chroma row equals x.
            laden16<A>(c.cb + size_t(x) * B, p);
            cb = __builtin_shufflevector(p, p, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
            cr = __builtin_shufflevector(p, p, 1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
        } else if constexpr (H) {
            // Each separate row holds one sample for two pixels, hence x / 2.
            laden8_doppelt<A>(c.cb + size_t(x / 2) * B, cb);
            laden8_doppelt<A>(c.cr + size_t(x / 2) * B, cr);
        } else if constexpr (V) {
            V16 a, b;
            // At full chroma width 16 pixels need 16 pairs, read as two loads of 16 samples; the
            // shuffles then gather the even positions into cb and the odd ones into cr.
            laden16<A>(c.cb + size_t(x) * 2 * B, a);
            laden16<A>(c.cb + (size_t(x) * 2 + 16) * B, b);
            cb = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            cr = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        } else {
            laden16<A>(c.cb + size_t(x) * B, cb);
            laden16<A>(c.cr + size_t(x) * B, cr);
        }
        cb -= 128;
        cr -= 128;
        if constexpr (G) {
            ly = ((ly - 16) * 76309 + 32768) >> 16;
            cb = (cb * 74606 + 32768) >> 16;
            cr = (cr * 74606 + 32768) >> 16;
        }
        // The right shift keeps the sign in each lane, so negative chroma products round down as
        // they do in pixel_sdr.
        V16 r = ly + ((m.cr_r * cr) >> 16);
        V16 g = ly - ((m.cb_g * cb + m.cr_g * cr) >> 16);
        V16 b = ly + ((m.cb_b * cb) >> 16);
        klemmen16(r);
        klemmen16(g);
        klemmen16(b);
        V16 px = r << 16 | g << 8 | b;
        std::memcpy(aus + x, &px, sizeof px);
    }
    // The remaining pixels, fewer than 16, or the whole row if it is narrower than that.
    sdr_bereich<A, H, V, G>(v, y, aus, x);
}

// Gives the inlined loop a function of its own that a table can point to. It carries no target
// attribute, so it needs no processor check, unlike sdr_avx2.
template <int A, bool H, bool V, bool G>
void sdr_sse(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    sdr_vektor<A, H, V, G>(v, y, aus);
}

// AVX2: 8 pixels per step in the same 32-bit arithmetic, written with the
// intrinsics: the generic 16-lane form above widens bytes one at a time
// when compiled for AVX2.
template <int A>
__attribute__((target("avx2"))) inline __m256i achtbit(__m256i w) {
    if constexpr (A == 2) return _mm256_srli_epi32(w, 8);
    // The mask drops whatever stands above the 10-bit value.
    return _mm256_and_si256(_mm256_srli_epi32(w, 2), _mm256_set1_epi32(0xFF));
}

template <int A>
__attribute__((target("avx2"))) inline __m256i laden8(const uint8_t* p) {
    // Loads only the 8 bytes needed and widens them; the word form below loads 16 bytes. Neither
    // address has to be aligned.
    if constexpr (A == 1) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return achtbit<A>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2"))) inline __m256i klemmen8(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// (a * k + 32768) >> 16, arithmetic.
__attribute__((target("avx2"))) inline __m256i skalieren8(__m256i a, int32_t k) {
    // The largest scaled luma is 255 - 16 = 239, and 239 * 76309 is about 18.2 million, well
    // inside a 32-bit lane. The shift must be the arithmetic one because centred chroma can be
    // negative.
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(k)), _mm256_set1_epi32(32768)),
                             16);
}

// 8 pixels from 8-bit values in 32-bit lanes.
template <bool G>
__attribute__((target("avx2"))) inline void acht_pixel(__m256i ly, __m256i cb, __m256i cr, const Farbmatrix& m,
                                                       uint32_t* aus) {
    const __m256i mitte = _mm256_set1_epi32(128);
    cb = _mm256_sub_epi32(cb, mitte);
    cr = _mm256_sub_epi32(cr, mitte);
    if constexpr (G) {
        ly = skalieren8(_mm256_sub_epi32(ly, _mm256_set1_epi32(16)), 76309);
        cb = skalieren8(cb, 74606);
        cr = skalieren8(cr, 74606);
    }
    const __m256i r = _mm256_add_epi32(ly, _mm256_srai_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(m.cr_r)), 16));
    const __m256i g = _mm256_sub_epi32(
        ly, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(m.cb_g)),
                                               _mm256_mullo_epi32(cr, _mm256_set1_epi32(m.cr_g))),
                              16));
    const __m256i b = _mm256_add_epi32(ly, _mm256_srai_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(m.cb_b)), 16));
    // Each channel is clamped before it is shifted into place; a value outside 0 to 255 would
    // spill into its neighbours.
    const __m256i px = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(klemmen8(r), 16), _mm256_slli_epi32(klemmen8(g), 8)), klemmen8(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aus), px);
}

// 4 interleaved chroma pairs in 32-bit lanes, each pair serving two pixels.
__attribute__((target("avx2"))) inline void paare_doppeln(__m256i p, __m256i& cb, __m256i& cr) {
    // The lanes arrive as Cb0 Cr0 Cb1 Cr1 and so on; this gives Cb0 Cb0 Cb1 Cb1 and the same for
    // Cr. The permutation works across both 128-bit halves, which an in-lane shuffle could not do.
    cb = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6));
    cr = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(1, 1, 3, 3, 5, 5, 7, 7));
}

// Separate half-size chroma planes, 16 pixels per step: 8 samples of each
// plane are interleaved into the pairs of the bi-planar layout, then take
// its path.
template <int A, bool G>
__attribute__((target("avx2"))) uint32_t getrennt_halb_avx2(const uint8_t* l, Chromazeile c, uint32_t breite,
                                                            const Farbmatrix& m, uint32_t* aus) {
    constexpr size_t B = bytes_je(A);
    uint32_t x = 0;
    for (; x + 16 <= breite; x += 16) {
        // Byte offset of the first of the 8 chroma samples that serve these 16 pixels.
        const size_t k = size_t(x / 2) * B;
        __m256i p0, p1;
        if constexpr (A == 1) {
            // Eight Cb and eight Cr bytes become 16 bytes of alternating pairs: the lower four
            // pairs go to p0 for the first 8 pixels, the upper four to p1 for the next 8.
            const __m128i paare = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.cb + k)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.cr + k)));
            p0 = _mm256_cvtepu8_epi32(paare);
            p1 = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(paare, paare));
        } else {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.cb + k));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.cr + k));
            // The words are interleaved before they are reduced to 8 bits, so both word forms
            // share this step and differ only in achtbit.
            p0 = achtbit<A>(_mm256_cvtepu16_epi32(_mm_unpacklo_epi16(b, r)));
            p1 = achtbit<A>(_mm256_cvtepu16_epi32(_mm_unpackhi_epi16(b, r)));
        }
        __m256i cb, cr;
        paare_doppeln(p0, cb, cr);
        acht_pixel<G>(laden8<A>(l + size_t(x) * B), cb, cr, m, aus + x);
        paare_doppeln(p1, cb, cr);
        acht_pixel<G>(laden8<A>(l + size_t(x + 8) * B), cb, cr, m, aus + x + 8);
    }
    // The first pixel not yet written, from which the caller's scalar loop goes on.
    return x;
}

template <int A, bool H, bool V, bool G>
__attribute__((target("avx2"))) void sdr_avx2(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    constexpr size_t B = bytes_je(A);
    const uint8_t* l = v.luma + size_t(y) * v.luma_zeile;
    Chromazeile c = chromazeile<H>(v, y);
    const Farbmatrix m = v.matrix;
    uint32_t x = 0;
    if constexpr (H && !V) {
        x = getrennt_halb_avx2<A, G>(l, c, v.breite, m, aus);
    } else {
        // Sorts four pairs so that the Cb values fill the lower half of the register and the Cr
        // values the upper half.
        const __m256i paare = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        for (; x + 8 <= v.breite; x += 8) {
            __m256i cb, cr;
            if constexpr (H) {
                paare_doppeln(laden8<A>(c.cb + size_t(x) * B), cb, cr);
            } else if constexpr (V) {
                const __m256i a = _mm256_permutevar8x32_epi32(laden8<A>(c.cb + size_t(x) * 2 * B), paare);
                const __m256i b = _mm256_permutevar8x32_epi32(laden8<A>(c.cb + (size_t(x) * 2 + 8) * B), paare);
                // Joins the two lower halves into 8 Cb values and, below, the two upper halves
                // into 8 Cr values, both in pixel order.
                cb = _mm256_permute2x128_si256(a, b, 0x20);
                cr = _mm256_permute2x128_si256(a, b, 0x31);
            } else {
                cb = laden8<A>(c.cb + size_t(x) * B);
                cr = laden8<A>(c.cr + size_t(x) * B);
            }
            acht_pixel<G>(laden8<A>(l + size_t(x) * B), cb, cr, m, aus + x);
        }
    }
    // Finishes fewer than 8 pixels, or fewer than 16 after the loop for separate half-size planes.
    sdr_bereich<A, H, V, G>(v, y, aus, x);
}

// The HDR row loop, one pixel at a time on 10-bit codes. v.hdr must be set, since it is
// dereferenced unchecked; the three row functions test it before they come here.
template <int A, bool H, bool V, bool G>
void pq_zeile(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    constexpr size_t P = V ? 2 : 1;
    const hdr::HdrTabellen& t = hdr::pq_tabellen();
    const hdr::HdrVorgabe h = *v.hdr;
    // Computed once per row so that the pixels need no division. hdr_vorgabe replaces a white
    // level of 0 by its default, which keeps the divisor from being zero there.
    const float kehr_weiss = 1.0f / h.weiss;
    const float hd = std::min(h.hd, 1.0f);
    const uint8_t* l = v.luma + size_t(y) * v.luma_zeile;
    Chromazeile c = chromazeile<H>(v, y);
    for (uint32_t x = 0; x < v.breite; ++x) {
        size_t k = H ? x >> 1 : x;
        aus[x] = hdr::pq_pixel(t, wert10<A>(l, x), wert10<A>(c.cb, P * k), wert10<A>(c.cr, P * k), G, kehr_weiss,
                               h.hs, hd);
    }
}

using Zeilenfunktion = void (*)(const Zeilenvorgabe&, uint32_t, uint32_t*);

// Index of the row loop: sample storage, subsampling, interleaving, range.
constexpr size_t index(int art, bool h, bool v, bool g) {
    // Low-bit words, subsampled, interleaved and limited give 16 | 4 | 2 | 1 = 23, the last of the
    // 24 entries; 8-bit samples with all three flags off give 0.
    return size_t(art - 1) << 3 | size_t(h) << 2 | size_t(v) << 1 | size_t(g);
}

// The order must match index(): the range flag changes fastest, then interleaving, then
// subsampling. A swapped entry would compile and read the planes in the wrong layout.
#define VX_ACHT(F, A)                                                                                          \
    F<A, false, false, false>, F<A, false, false, true>, F<A, false, true, false>, F<A, false, true, true>,     \
        F<A, true, false, false>, F<A, true, false, true>, F<A, true, true, false>, F<A, true, true, true>
#define VX_TABELLE(NAME, F) constexpr Zeilenfunktion NAME[24] = {VX_ACHT(F, 1), VX_ACHT(F, 2), VX_ACHT(F, 3)}
VX_TABELLE(EINFACH, sdr_einfach);
VX_TABELLE(SSE, sdr_sse);
VX_TABELLE(AVX2, sdr_avx2);
VX_TABELLE(PQ, pq_zeile);
#undef VX_TABELLE
#undef VX_ACHT

size_t zeilenindex(const Zeilenvorgabe& v) {
    // The low-bit form counts only for two-byte samples; a size other than 2 is read as bytes.
    const int art = v.bytes != 2 ? 1 : v.format.tief ? 3 : 2;
    return index(art, v.format.unterabgetastet, v.format.verschraenkt, v.begrenzt);
}

}  // namespace

std::optional<Ebenenformat> ebenenformat(uint32_t f) {
    // The values stand for subsampled, interleaved, limited range and bits per stored sample. The
    // formats listed here are all taken as interleaved; separate planes are recognised by the
    // overload that sees the plane count.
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

// A zero in the stream's values counts as not given. The peak comes from max_cll, then from
// mastering_max, then from the default of 1000. A white level of 100 with no max_cll and a
// mastering_max of 600 gives a ratio of 6.
hdr::HdrVorgabe hdr_vorgabe(const std::optional<StromHdrWerte>& strom) {
    float weiss = 203.0f, spitze = 1000.0f;
    if (strom) {
        if (strom->weiss != 0) weiss = strom->weiss;
        if (strom->max_cll != 0)
            spitze = strom->max_cll;
        else if (strom->mastering_max != 0)
            spitze = strom->mastering_max;
    }
    return {weiss, spitze / weiss, 1.0f};
}

size_t Ebenenansicht::groesse(size_t i) const {
    // A missing plane has size 0, so ebenen_passen refuses it.
    if (i >= ebenenzahl || !ebenen[i].daten) return 0;
    return ebenen[i].zeilenbytes * ebenen[i].hoehe;
}

// Takes over pointers and sizes but no samples, so the buffer must outlive the view. Planes beyond
// the third are ignored.
Ebenenansicht ebenenansicht(const Pixelpuffer& p) {
    Ebenenansicht a;
    a.format = p.format();
    a.breite = p.breite();
    a.hoehe = p.hoehe();
    a.ebenenzahl = std::min<size_t>(p.ebenenzahl(), 3);
    for (size_t i = 0; i < a.ebenenzahl; ++i) a.ebenen[i] = {p.ebene(i), p.zeilenbytes(i), p.ebenenhoehe(i)};
    return a;
}

std::optional<Ebenenformat> ebenenformat(const Ebenenansicht& a) {
    auto f = ebenenformat(a.format);
    // Three planes override what the format code says: chroma is separate, and 16-bit words are
    // read as holding their 10 bits at the lower end. FORMAT_XF44 is thus read from the upper bits
    // with two planes and from the lower bits with three.
    if (f && a.ebenenzahl >= 3) {
        f->verschraenkt = 0;
        f->tief = f->bits == 16;
    }
    return f;
}

// The top byte of the colour word selects the matrix; every value other than 6 falls back to
// BT.709.
Farbmatrix matrix_fuer(Farbwort farbe) { return (farbe >> 24) == 6 ? MATRIX_BT601 : MATRIX_BT709; }

// Full range needs both a full-range format and bit 0 set in the colour word; either one alone
// leads to limited range.
bool begrenzt_wirksam(const Ebenenformat& f, Farbwort farbe) { return f.begrenzt || (farbe & 1) == 0; }

// HDR takes precedence over the choice of instruction set. The index depends only on the row
// description, so it is the same for each row of a picture.
void zeile_rgb(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    size_t i = zeilenindex(v);
    if (v.hdr) return PQ[i](v, y, aus);
    (avx2_da() ? AVX2 : SSE)[i](v, y, aus);
}

// Does not ask for AVX2, whatever the processor offers; HDR rows come out of the same loop as in
// zeile_rgb.
void zeile_rgb_sse2(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    size_t i = zeilenindex(v);
    if (v.hdr) return PQ[i](v, y, aus);
    SSE[i](v, y, aus);
}

void zeile_rgb_einfach(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus) {
    size_t i = zeilenindex(v);
    if (v.hdr) return PQ[i](v, y, aus);
    EINFACH[i](v, y, aus);
}

// The planes described by v must hold all hoehe rows, because nothing is checked here. The memory
// of aus is reused where it suffices.
void zeilen_umrechnen_in(const Zeilenvorgabe& v, uint32_t hoehe, RgbBild& aus) {
    aus.breite = v.breite;
    aus.hoehe = hoehe;
    aus.pixel.resize(size_t(v.breite) * hoehe);  // every row writes all its pixels
    // Called before the bands start, so that its first call does not come from several of them at
    // once.
    if (v.hdr) hdr::pq_tabellen();
    plattform::in_baendern(hoehe, 8, [&](uint32_t von, uint32_t bis) {
        // Each row writes only its own stretch of pixels, so the bands need no lock between them.
        for (uint32_t y = von; y < bis; ++y) zeile_rgb(v, y, aus.pixel.data() + size_t(y) * v.breite);
    });
}

RgbBild zeilen_umrechnen(const Zeilenvorgabe& v, uint32_t hoehe) {
    RgbBild aus;
    zeilen_umrechnen_in(v, hoehe, aus);
    return aus;
}

// Width and height must not be 0, or zeilen - 1 would wrap around; zeilenvorgabe refuses empty
// pictures first. The last row needs only its samples, not its padding: 1920 x 1080 bytes of luma
// in rows of 2048 need 1079 * 2048 + 1920 = 2211712 bytes.
bool ebenen_passen(const Ebenenansicht& p, const Ebenenformat& f) {
    const bool getrennt = !f.verschraenkt;
    const size_t w = p.breite, h = p.hoehe, s = f.bits == 16 ? 2 : 1;
    // Odd sizes round up, so a width of 1921 has 961 chroma samples and the last pixel still finds
    // its own.
    const size_t wc = f.unterabgetastet ? (w + 1) / 2 : w, hc = f.unterabgetastet ? (h + 1) / 2 : h;
    const size_t chroma_zeile = wc * (getrennt ? 1 : 2) * s;
    // Rows shorter than the picture would overlap; such planes are refused
    // like planes that are too small.
    auto passt = [&p](size_t i, size_t zeile, size_t zeilen) {
        return p.zeilenbytes(i) >= zeile && p.groesse(i) >= (zeilen - 1) * p.zeilenbytes(i) + zeile;
    };
    return passt(0, w * s, h) && passt(1, chroma_zeile, hc) && (!getrennt || passt(2, chroma_zeile, hc));
}

// Runs every check before the first pointer is taken, and the row loops rely on that. The result
// points into the planes of p and is valid only as long as they are.
Ergebnis<Zeilenvorgabe> zeilenvorgabe(const Ebenenansicht& p, Farbwort farbe, const std::optional<StromHdrWerte>& hdr) {
    auto ef = ebenenformat(p);
    if (!ef) return Fehler{"Unbekanntes Bildformat vom Decoder: " + formatkennung_text(p.format)};
    if (p.breite == 0 || p.hoehe == 0) return Fehler{"Decoder liefert ein leeres Bild"};
    if (p.breite > PUFFER_HOECHSTE_SEITE || p.hoehe > PUFFER_HOECHSTE_SEITE)
        return Fehler{"Decoder liefert ein Bild von " + std::to_string(p.breite) + "x" + std::to_string(p.hoehe) +
                      ", groesser als 8192x8192"};
    if (p.ebenenzahl < 2) return Fehler{"Decoder liefert zu wenige Bildebenen"};
    if (!ebenen_passen(p, *ef)) return Fehler{"Bildebenen des Decoders sind zu klein"};
    const bool getrennt = !ef->verschraenkt;
    const size_t s = ef->bits == 16 ? 2 : 1;
    const size_t wc = ef->unterabgetastet ? (size_t(p.breite) + 1) / 2 : p.breite;
    Zeilenvorgabe v;
    v.luma = p.ebenen[0].daten;
    v.luma_laenge = p.groesse(0);
    v.luma_zeile = p.zeilenbytes(0);
    v.cb = p.ebenen[1].daten;
    // Interleaved Cr starts one sample after Cb in the same plane, and therefore also uses that
    // plane's row length below.
    v.cr = getrennt ? p.ebenen[2].daten : p.ebenen[1].daten + s;
    v.chroma_laenge = p.groesse(1);
    v.chroma_zeile = p.zeilenbytes(1);
    v.cr_zeile = p.zeilenbytes(getrennt ? 2 : 1);
    v.chroma_zeilenlaenge = wc * (getrennt ? 1 : 2) * s;
    v.breite = p.breite;
    v.bytes = uint32_t(s);
    v.format = *ef;
    v.begrenzt = begrenzt_wirksam(*ef, farbe);
    v.matrix = matrix_fuer(farbe);
    // Bits 8 to 15 of the colour word hold the transfer function; 16 is PQ and sends the rows
    // through pq_zeile. Missing stream values are no obstacle, since hdr_vorgabe has defaults.
    if (((farbe >> 8) & 0xFF) == 16) v.hdr = hdr_vorgabe(hdr);
    return v;
}

Ergebnis<RgbBild> to_rgb(const Ebenenansicht& p, Farbwort farbe, const std::optional<StromHdrWerte>& hdr) {
    auto v = zeilenvorgabe(p, farbe, hdr);
    if (!v) return v.fehler();
    return zeilen_umrechnen(*v, p.hoehe);
}

Ergebnis<RgbBild> to_rgb(const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr) {
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    return to_rgb(ebenenansicht(*bild.puffer), bild.farbe, hdr);
}

Status to_rgb_in(RgbBild& ziel, const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr) {
    if (!bild.puffer) return Fehler{"Decoder liefert ein leeres Bild"};
    const Ebenenansicht p = ebenenansicht(*bild.puffer);
    auto v = zeilenvorgabe(p, bild.farbe, hdr);
    // Returns before ziel is touched, so the previous picture survives a failure.
    if (!v) return v.fehler();
    zeilen_umrechnen_in(*v, p.hoehe, ziel);
    return erfolg();
}

std::string erstes_bild_melden(const std::string& quelle, const DecoderBild& bild) {
    // A picture without a buffer is reported through an empty view instead of failing.
    Ebenenansicht a = bild.puffer ? ebenenansicht(*bild.puffer) : Ebenenansicht{};
    return "Erstes Bild aus " + quelle + ": " + std::to_string(a.breite) + "x" + std::to_string(a.hoehe) + " " +
           formatkennung_text(a.format) + ", Zeilen " + std::to_string(a.zeilenbytes(0)) + "/" +
           std::to_string(a.zeilenbytes(1)) + "/" + std::to_string(a.zeilenbytes(2)) + " Byte, Ebenen " +
           std::to_string(a.ebenenzahl) + ", Farbe " + farbbeschreibung_text(bild.farbe);
}

}  // namespace vx
