// The unscaled conversion of captured BGRX rows into the encoder's Y'CbCr
// formats, BT.709, in integer arithmetic: a luma plane and an interleaved
// Cb/Cr plane, 8 bits or 10 bits in the upper bits of 16-bit words, full or
// video range, chroma at full size or at half size (the mean of 2x2 pixels;
// an odd last column or row counts its pixels twice). Rows go in bands
// across the data-parallel pool. libswscale stays for the scaled case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plattform/pixelpuffer.h"

namespace vx {

// Which form of the row loops runs. The plain form is the reference the
// SSE2 form (part of every x86-64) matches bit for bit.
enum class Wandelweg : uint8_t { Einfach, Sse2 };

// The Y'CbCr formats the direct conversion writes ('BGRA' is not one).
bool direkt_wandelbar(uint32_t format);

// Converts `ziel.breite()` x `ziel.hoehe()` pixels of 4 bytes (B, G, R, X)
// with `zeilenbytes` per row into the whole target. False when the target's
// format is not direct.
bool direkt_wandeln(const uint8_t* bgra, size_t zeilenbytes, Pixelpuffer& ziel, Wandelweg weg = Wandelweg::Sse2);

}  // namespace vx
