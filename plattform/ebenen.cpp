/*
 * Splits interleaved pairs into two separate rows. The fast forms handle whole blocks with SSE2
 * and pass the remaining pairs to the plain loops in `referenz`, so any length works, including
 * zero, and rows need no alignment.
 */
#include "plattform/ebenen.h"

#include <immintrin.h>

namespace vx::ebenen {

namespace referenz {

void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        a[i] = q[2 * i];
        b[i] = q[2 * i + 1];
    }
}

void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        a[i] = q[2 * i];
        b[i] = q[2 * i + 1];
    }
}

}  // namespace referenz

namespace {
inline __m128i block_laden(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void block_speichern(void* p, __m128i w) { _mm_storeu_si128(static_cast<__m128i*>(p), w); }
}  // namespace

void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t n) {
    const __m128i maske = _mm_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = block_laden(q + 2 * i), y = block_laden(q + 2 * i + 16);
        // Each little-endian word holds a pair: bytes 0x10, 0x80 read as 0x8010, the mask leaves
        // 0x10 and the shift 0x80. Both fit a byte, so the saturating pack changes nothing.
        block_speichern(a + i, _mm_packus_epi16(_mm_and_si128(x, maske), _mm_and_si128(y, maske)));
        block_speichern(b + i, _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8)));
    }
    // With n = 20 the loop takes 16 pairs and this takes the last 4, from q + 32.
    referenz::trennen8(q + 2 * i, a + i, b + i, n - i);
}

void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i x = block_laden(q + 2 * i), y = block_laden(q + 2 * i + 8);
        // Sign-extended halves keep their 16-bit patterns through the packing.
        __m128i gx = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16), gy = _mm_srai_epi32(_mm_slli_epi32(y, 16), 16);
        block_speichern(a + i, _mm_packs_epi32(gx, gy));
        block_speichern(b + i, _mm_packs_epi32(_mm_srai_epi32(x, 16), _mm_srai_epi32(y, 16)));
    }
    referenz::trennen16(q + 2 * i, a + i, b + i, n - i);
}

}  // namespace vx::ebenen
