// Row kernels from bi-planar (interleaved Cb, Cr) rows into planar ones:
// the encoder's input pass. Each has a plain reference form; the fast forms
// use SSE2 and give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::ebenen {

// a[i] = q[2i], b[i] = q[2i+1]
void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t paare);
void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t paare);

namespace referenz {
void trennen8(const uint8_t* q, uint8_t* a, uint8_t* b, size_t paare);
void trennen16(const uint16_t* q, uint16_t* a, uint16_t* b, size_t paare);
}  // namespace referenz

}  // namespace vx::ebenen
