// Row kernels between planar and bi-planar (interleaved Cb, Cr) pictures:
// the one pass of the picture path between the codecs' planar pictures and
// the pixel buffers. Each has a plain reference form; the fast forms use
// SSE2 (AVX2 where the processor has it) and give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::ebenen {

// z[2i] = u[i], z[2i+1] = v[i]
void verschraenken8(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t paare);
// The same for 10-bit samples moved into the upper bits of 16-bit words.
void verschraenken10(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t paare);
// z[i] = q[i] << 6
void hochschieben10(const uint16_t* q, uint16_t* z, size_t anzahl);
// a[i] = q[2i], b[i] = q[2i+1]
void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t paare);
void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t paare);

// The SSE2 forms alone, which the fast forms fall back to.
namespace sse2 {
void verschraenken8(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t paare);
void verschraenken10(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t paare);
void hochschieben10(const uint16_t* q, uint16_t* z, size_t anzahl);
}  // namespace sse2

namespace referenz {
void verschraenken8(const uint8_t* u, const uint8_t* v, uint8_t* z, size_t paare);
void verschraenken10(const uint16_t* u, const uint16_t* v, uint16_t* z, size_t paare);
void hochschieben10(const uint16_t* q, uint16_t* z, size_t anzahl);
void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t paare);
void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t paare);
}  // namespace referenz

}  // namespace vx::ebenen
