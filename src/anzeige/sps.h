// Bitstream and colour rules under the viewer's decoder: Annex B splitting,
// emulation prevention, Exp-Golomb codes, the little of a sequence
// parameter set that chooses the decoder's output format, the colour word
// of a format description, the accepted output formats, and the texts of a
// colour word and of the stream's HDR information. Pure computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plattform/bitleser.h"
#include "plattform/bytes.h"
#include "plattform/formatbeschreibung.h"

namespace vx {

// u32 colour word: byte 0 full range, byte 1 transfer, byte 2 primaries,
// byte 3 matrix (H.273 code points).
using Farbwort = uint32_t;

constexpr Farbwort farbwort(uint8_t voll, uint8_t transfer, uint8_t primaer, uint8_t matrix) {
    return uint32_t(voll) | uint32_t(transfer) << 8 | uint32_t(primaer) << 16 | uint32_t(matrix) << 24;
}

// (start, end) of every NAL unit after its start code, in stream order.
std::vector<std::pair<size_t, size_t>> nal_einheiten_finden(ByteSpan daten);

// The same units handed to `je(start, end)` one by one, nothing collected,
// so that a caller can bound how many it takes: stops at the first call
// that returns false, and then returns false.
template <typename F>
bool nal_einheiten_durchgehen(ByteSpan d, F&& je) {
    // A start code ends in the byte 1, which is rare in coded data: memchr
    // finds the candidates far faster than a byte loop over the whole unit.
    const auto naechster = [&](size_t ab) {
        for (size_t i = ab + 2; i < d.size(); ++i) {
            const void* eins = std::memchr(d.data() + i, 1, d.size() - i);
            if (!eins) break;
            i = size_t(static_cast<const uint8_t*>(eins) - d.data());
            if (d[i - 1] == 0 && d[i - 2] == 0) return i - 2;
        }
        return d.size();
    };
    if (d.size() <= 2) return true;
    for (size_t start = naechster(0); start < d.size();) {
        const size_t beginn = start + 3;
        const size_t folgender = naechster(beginn);
        size_t ende = folgender;
        while (ende > beginn && d[ende - 1] == 0) --ende;
        if (ende > beginn && !je(beginn, ende)) return false;
        start = folgender;
    }
    return true;
}

// Unsigned Exp-Golomb code; none when the data ends first or 32 zero bits
// come before the first 1. The reader stays where reading stopped.
inline std::optional<uint32_t> exp_golomb_lesen(BitLeser& leser) { return leser.ue(); }

// What the output format is chosen from.
struct SpsLesung {
    uint32_t chroma_format_idc = 1;
    uint32_t bittiefe = 8;
    bool operator==(const SpsLesung&) const = default;
};

// Reads the first SPS (whole NAL unit); none when it is not readable.
std::optional<SpsLesung> sps_lesen_h264(ByteSpan nal);
std::optional<SpsLesung> sps_lesen_hevc(ByteSpan nal);

// One of the eight bi-planar formats: 'f' codes for full range, else 'v'
// or 'x'; the widest format when the SPS is not readable.
uint32_t ausgabeformat_waehlen(const std::optional<SpsLesung>& lesung, bool voller_bereich);

// The accepted decoder output formats.
bool pixelformat_erlaubt(uint32_t format);

// A colour extension value mapped through a table of three (constant,
// code) pairs; 2 for none, for an unknown text without '#', or for a text
// too long for 64 bytes.
struct Farbschluessel {
    const char* konstante;
    uint8_t code;
};
uint8_t cf_schluessel_index(const std::optional<std::string>& wert, const Farbschluessel (&tabelle)[3]);

// The colour word of a format description.
Farbwort farbwort_aus_format(const Formatbeschreibung& format);

std::string farbbeschreibung_text(Farbwort farbe);

// The colour part of the stream information.
struct Stromfarbe {
    uint8_t voll = 1;  // full-range flag
    uint8_t transfer = 1, primaerfarben = 1, matrix = 1;
    uint16_t weiss = 0;          // SDR white, nit
    uint16_t mastering_max = 0;  // nit
    uint16_t mastering_min = 0;  // 1/10,000 nit
    uint16_t max_cll = 0, max_fall = 0;
    uint8_t grund = 0;           // the host's HDR reason code
};
std::string hdrinfo_text(const Stromfarbe& farbe);

}  // namespace vx
