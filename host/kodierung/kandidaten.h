// The host's fixed table of eight codec candidates (the index is the
// candidate number on the wire) and what this machine can encode of them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "draht/codecklasse.h"
#include "plattform/pixelpuffer.h"

namespace vx::host {

struct CodecKandidat {
    const char* name;
    uint32_t codec;           // 'hvc1', 'avc1', 'av01'
    const char* profilname;   // profile-level constant, looked up by name when used
    uint32_t zehn_bit;
    uint32_t nativ444;
    uint32_t gefaltet;        // 4:4:4 carried in a double-size 4:2:0 picture
};

inline constexpr int KANDIDATEN = 8;
const CodecKandidat& codec_kandidat(int index);
// The codec class of a candidate's platform codec.
draht::Codecklasse codecklasse_von(const CodecKandidat& k);
// The capture format the candidate takes: '420f' for 3 and 4, else 'xf44'.
uint32_t kandidat_eingabeformat(int index);

// Filled once by the start probe; all zero until then.
struct KandidatFaehigkeit {
    std::atomic<uint32_t> verfuegbar{0};
    std::atomic<uint32_t> hardware{0};
    std::atomic<uint32_t> hdr{0};
};
KandidatFaehigkeit& kandidat_faehigkeit(int index);

// The largest doubled picture size of folded candidates (0: unknown).
struct Faltgrenze {
    std::atomic<uint32_t> breite{0};
    std::atomic<uint32_t> hoehe{0};
};
Faltgrenze& faltgrenze();

}  // namespace vx::host
