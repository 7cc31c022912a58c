// Synthetic decoder pictures for the display tests: a pixel buffer in one of
// the eight bi-planar decoder formats, filled with a test pattern and marked
// with colour attachments, handed out as the `DecoderBild` the presenter and
// the processor conversion take; and the test's own reading of such a
// picture as normalised Y', Cb', Cr' for its double-precision expectations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/pixelpuffer.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {

// `Formatcode`: byte 0 chroma layout (1 = 4:2:0, 0 = 4:4:4), byte 1 = 1,
// byte 2 range (1 = video, 0 = full), byte 3 bits of the sample storage;
// 2 for a format outside the eight.
uint32_t formatcode(uint32_t format);
inline bool formatcode_bekannt(uint32_t code) { return code != 2; }
inline bool formatcode_420(uint32_t code) { return (code & 0xFF) == 1; }
inline bool formatcode_video(uint32_t code) { return (code >> 16 & 0xFF) == 1; }
inline uint32_t formatcode_bits(uint32_t code) { return code >> 24; }
// The largest sample of the format's storage: 255 or 65535.
inline uint32_t formatcode_maximum(uint32_t code) { return formatcode_bits(code) == 16 ? 65535u : 255u; }

// A pattern sample for (x, y, plane width, plane height, component 0 Y /
// 1 Cb / 2 Cr, maximum).
using Testmuster = uint32_t (*)(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t k, uint32_t m);

// The luma of a folded picture with scattered low bits: `v` is the pattern
// value of the 2 x 2 block, (x, y) the luma position in the double-size
// picture, m the maximum.
uint32_t testmuster_wert(uint32_t v, uint32_t x, uint32_t y, uint32_t m);

// The colour word of a buffer from its attachments (HLG and every other
// transfer but PQ read as BT.709 SDR) and a `DecoderBild` of it.
Ergebnis<DecoderBild> farbanhaenge_lesen(PixelpufferRef puffer);

// A test picture of the format and size, filled with the PQ pattern when
// `pq`, else the SDR pattern; PQ attachments when `pq`, the BT.601 matrix
// when `bt601` (set last).
Ergebnis<DecoderBild> testbild_puffer_anlegen(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, bool bt601);

// A folded test picture: the partner 4:2:0 format at 2w x 2h whose luma
// carries each sample of the w x h pattern in a 2 x 2 block (scattered by
// `testmuster_wert` when `gestreut`) and whose chroma plane is the native
// 4:4:4 chroma. Fails for a format without a folded form.
std::optional<uint32_t> gefalteter_partner(uint32_t format);
Ergebnis<DecoderBild> gefaltetes_testbild(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, bool gestreut);

// One sample as a 10-bit value: a byte times 4, or a little-endian 16-bit
// word shifted right by 6; 0 outside the plane.
uint32_t abtastwert_lesen(const Pixelpuffer& puffer, uint32_t bytes, size_t ebene, size_t versatz);

// (Y', Cb', Cr') of every pixel in row order, by the ten-bit rule of the
// range the format code states.
using Normiert = std::array<float, 3>;
std::vector<Normiert> normierte_bildpunkte(const DecoderBild& bild, uint32_t code, uint32_t breite, uint32_t hoehe);

}  // namespace vx
