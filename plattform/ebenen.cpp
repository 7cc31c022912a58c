#include "plattform/ebenen.h"

#include <immintrin.h>

namespace vx::ebenen {

namespace referenz {

void verschraenken8(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        z[2 * i] = u[i];
        z[2 * i + 1] = v[i];
    }
}

void verschraenken10(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        z[2 * i] = uint16_t(u[i] << 6);
        z[2 * i + 1] = uint16_t(v[i] << 6);
    }
}

void hochschieben10(const uint16_t* q, uint16_t* z, size_t n) {
    for (size_t i = 0; i < n; ++i) z[i] = uint16_t(q[i] << 6);
}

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
inline __m128i laden(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void speichern(void* p, __m128i w) { _mm_storeu_si128(static_cast<__m128i*>(p), w); }
}  // namespace

namespace sse2 {

void verschraenken8(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = laden(u + i), b = laden(v + i);
        speichern(z + 2 * i, _mm_unpacklo_epi8(a, b));
        speichern(z + 2 * i + 16, _mm_unpackhi_epi8(a, b));
    }
    referenz::verschraenken8(u + i, v + i, z + 2 * i, n - i);
}

void verschraenken10(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = _mm_slli_epi16(laden(u + i), 6), b = _mm_slli_epi16(laden(v + i), 6);
        speichern(z + 2 * i, _mm_unpacklo_epi16(a, b));
        speichern(z + 2 * i + 8, _mm_unpackhi_epi16(a, b));
    }
    referenz::verschraenken10(u + i, v + i, z + 2 * i, n - i);
}

void hochschieben10(const uint16_t* q, uint16_t* z, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) speichern(z + i, _mm_slli_epi16(laden(q + i), 6));
    referenz::hochschieben10(q + i, z + i, n - i);
}

}  // namespace sse2

// The AVX2 forms: twice the width per step, about a quarter less time per
// picture where the rows sit in the cache. Only called after a run-time
// check of the processor.
namespace {

#define VX_AVX2 __attribute__((target("avx2")))

VX_AVX2 inline __m256i laden256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
VX_AVX2 inline void speichern256(void* p, __m256i w) { _mm256_storeu_si256(static_cast<__m256i*>(p), w); }

// The unpack instructions work within 128-bit lanes; the lane swap puts
// the halves back in row order.
VX_AVX2 void verschraenken8_avx2(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = laden256(u + i), b = laden256(v + i);
        __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
        speichern256(z + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
        speichern256(z + 2 * i + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    sse2::verschraenken8(u + i, v + i, z + 2 * i, n - i);
}

VX_AVX2 void verschraenken10_avx2(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_slli_epi16(laden256(u + i), 6), b = _mm256_slli_epi16(laden256(v + i), 6);
        __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
        speichern256(z + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
        speichern256(z + 2 * i + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    sse2::verschraenken10(u + i, v + i, z + 2 * i, n - i);
}

VX_AVX2 void hochschieben10_avx2(const uint16_t* q, uint16_t* z, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) speichern256(z + i, _mm256_slli_epi16(laden256(q + i), 6));
    sse2::hochschieben10(q + i, z + i, n - i);
}

#undef VX_AVX2

bool mit_avx2() {
    static const bool da = __builtin_cpu_supports("avx2");
    return da;
}

}  // namespace

void verschraenken8(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t n) {
    if (mit_avx2()) verschraenken8_avx2(u, v, z, n);
    else sse2::verschraenken8(u, v, z, n);
}

void verschraenken10(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t n) {
    if (mit_avx2()) verschraenken10_avx2(u, v, z, n);
    else sse2::verschraenken10(u, v, z, n);
}

void hochschieben10(const uint16_t* q, uint16_t* z, size_t n) {
    if (mit_avx2()) hochschieben10_avx2(q, z, n);
    else sse2::hochschieben10(q, z, n);
}

void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t n) {
    const __m128i maske = _mm_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = laden(q + 2 * i), y = laden(q + 2 * i + 16);
        speichern(a + i, _mm_packus_epi16(_mm_and_si128(x, maske), _mm_and_si128(y, maske)));
        speichern(b + i, _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8)));
    }
    referenz::trennen8(q + 2 * i, a + i, b + i, n - i);
}

void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i x = laden(q + 2 * i), y = laden(q + 2 * i + 8);
        // Sign-extended halves keep their 16-bit patterns through the packing.
        __m128i gx = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16), gy = _mm_srai_epi32(_mm_slli_epi32(y, 16), 16);
        speichern(a + i, _mm_packs_epi32(gx, gy));
        speichern(b + i, _mm_packs_epi32(_mm_srai_epi32(x, 16), _mm_srai_epi32(y, 16)));
    }
    referenz::trennen16(q + 2 * i, a + i, b + i, n - i);
}

}  // namespace vx::ebenen
