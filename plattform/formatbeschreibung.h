// Video format descriptions made from H.264 or HEVC parameter sets: the
// picture size, chroma format and bit depth, the parameter sets themselves,
// and the colour extensions (range, primaries, transfer, matrix) read from
// the sequence parameter set's VUI. Parameter sets come from the network:
// every field is read through the bounded bit reader, every count is capped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plattform/bytes.h"

namespace vx {

enum class Videocodec : uint8_t { H264, HEVC };

// Status of a failed description, numbered as the media layer of the other
// platform numbers it.
inline constexpr int32_t FORMAT_UNGUELTIGER_PARAMETER = -12710;
// This layer's own status: a parameter set describes a picture larger than
// PUFFER_HOECHSTE_SEITE on a side; refused before any decoder sees it.
inline constexpr int32_t FORMAT_BILD_ZU_GROSS = -12790;
// This layer's own status: more parameter sets of one kind than the codec
// has ids for, or than the decoder's configuration record can count.
inline constexpr int32_t FORMAT_ZU_VIELE_SAETZE = -12791;

struct Formatbeschreibung {
    Videocodec codec = Videocodec::HEVC;
    uint32_t breite = 0;  // after the conformance window / frame cropping
    uint32_t hoehe = 0;
    uint32_t kodierte_breite = 0;
    uint32_t kodierte_hoehe = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t bittiefe_luma = 8;
    uint32_t bittiefe_chroma = 8;
    uint32_t profil = 0;  // profile_idc (general_profile_idc for HEVC)
    // The sets, NAL header included, in the order VPS, SPS, PPS.
    std::vector<Bytes> vps, sps, pps;
    int nal_laenge = 4;

    // Extensions (absent when the stream does not say).
    std::optional<bool> voller_bereich;
    std::optional<std::string> primaerfarben;
    std::optional<std::string> transfer;
    std::optional<std::string> matrix;

    // Parameter set i in index order (VPS, SPS, PPS), or null.
    const Bytes* parametersatz(size_t i) const;
    size_t parametersatz_anzahl() const { return vps.size() + sps.size() + pps.size(); }
};

using FormatRef = std::shared_ptr<const Formatbeschreibung>;

// Builds a description; 0 or FORMAT_UNGUELTIGER_PARAMETER. H.264 needs at
// least one SPS and one PPS, HEVC also a VPS; the first SPS is read. A size
// above PUFFER_HOECHSTE_SEITE on either side is refused, and so are more
// sets of a kind than the codec has ids (FORMAT_ZU_VIELE_SAETZE).
int32_t formatbeschreibung_h264(std::span<const ByteSpan> saetze, int nal_laenge, FormatRef& aus);
int32_t formatbeschreibung_hevc(std::span<const ByteSpan> saetze, int nal_laenge, FormatRef& aus);

enum class Satzart : uint8_t { VPS, SPS, PPS };

// How many ids the codec has for a kind of parameter set (H.264: 32 SPS,
// 256 PPS, no VPS; HEVC: 16 VPS, 16 SPS, 64 PPS).
uint32_t satzkennungen(Videocodec codec, Satzart art);

// The id a parameter set (whole NAL unit) carries; none when the unit is
// not of that kind, ends before its id, or names an id out of range.
std::optional<uint32_t> satzkennung_lesen(Videocodec codec, Satzart art, ByteSpan nal);

// H.264 profiles whose SPS carries chroma format and bit depth.
bool h264_hohes_profil(uint32_t profile_idc);

// The RBSP of NAL unit bytes: a 03 after two or more zero bytes is dropped.
Bytes emulationsschutz_entfernen(ByteSpan nal);

// H.273 code points and their texts (see farbe:: in pixelpuffer.h);
// 2 (unspecified) has no text.
std::optional<std::string> primaerfarben_text(uint8_t code);
std::optional<std::string> transfer_text(uint8_t code);
std::optional<std::string> matrix_text(uint8_t code);
// The code point of a text, 2 when it names nothing known.
uint8_t primaerfarben_code(std::string_view text);
uint8_t transfer_code(std::string_view text);
uint8_t matrix_code(std::string_view text);

}  // namespace vx
