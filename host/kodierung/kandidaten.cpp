/*
 * Holds the constant codec table and, beside it under the same index, the mutable abilities found
 * on this machine. Both lookups answer an index outside the table with entry 0, so callers always
 * get a valid reference.
 */
#include "host/kodierung/kandidaten.h"

#include "plattform/kompression.h"

namespace vx::host {

namespace {

// A row's position is its candidate number, and kandidat_eingabeformat and the HDR rules name rows
// by number, so rows must not be reordered.
constexpr CodecKandidat TABELLE[KANDIDATEN] = {
    {"HEVC 4:4:4 10 Bit", CODEC_HVC1, "kVTProfileLevel_HEVC_Main44410_AutoLevel", 1, 1, 0},
    {"HEVC 4:4:4 8 Bit", CODEC_HVC1, "kVTProfileLevel_HEVC_Main444_AutoLevel", 0, 1, 0},
    {"HEVC 4:2:0 10 Bit", CODEC_HVC1, "kVTProfileLevel_HEVC_Main10_AutoLevel", 1, 0, 0},
    {"HEVC 4:2:0 8 Bit", CODEC_HVC1, "kVTProfileLevel_HEVC_Main_AutoLevel", 0, 0, 0},
    {"H.264 High", CODEC_AVC1, "kVTProfileLevel_H264_High_AutoLevel", 0, 0, 0},
    {"AV1", CODEC_AV01, "kVTProfileLevel_AV1_Main_AutoLevel", 0, 0, 0},
    {"HEVC 4:4:4 10 Bit (GPU)", CODEC_HVC1, "kVTProfileLevel_HEVC_Main10_AutoLevel", 1, 0, 1},
    {"HEVC 4:4:4 8 Bit (GPU)", CODEC_HVC1, "kVTProfileLevel_HEVC_Main_AutoLevel", 0, 0, 1},
};

std::array<KandidatFaehigkeit, KANDIDATEN> g_faehigkeiten;

}  // namespace

const CodecKandidat& codec_kandidat(int index) { return TABELLE[index >= 0 && index < KANDIDATEN ? index : 0]; }

draht::Codecklasse codecklasse_von(const CodecKandidat& k) {
    if (k.codec == CODEC_AVC1) return draht::Codecklasse::H264;
    return k.codec == CODEC_HVC1 ? draht::Codecklasse::Hevc : draht::Codecklasse::Av1;
}

// The folded candidates 6 and 7 also take 'xf44', since folding starts from the 4:4:4 picture.
uint32_t kandidat_eingabeformat(int index) { return index == 3 || index == 4 ? FORMAT_420F : FORMAT_XF44; }

Faltgrenze& faltgrenze() {
    static Faltgrenze g;
    return g;
}

KandidatFaehigkeit& kandidat_faehigkeit(int index) {
    return g_faehigkeiten[index >= 0 && index < KANDIDATEN ? index : 0];
}

}  // namespace vx::host
