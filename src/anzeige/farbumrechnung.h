// Processor colour conversion of a decoded picture into 32-bit pixels
// 0x00RRGGBB: integer arithmetic per row for SDR pictures (bit for bit the
// graphics card's stage 1), the table-driven PQ path for HDR10 pictures,
// rows spread over the data-parallel pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "src/anzeige/hdr.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {

struct RgbBild {
    std::vector<uint32_t> pixel;  // row after row, no padding
    uint32_t breite = 0;
    uint32_t hoehe = 0;
};

// The facts of an accepted decoder output format. `tief`: 16-bit samples
// hold their 10-bit value in the low bits of the word (separate planes as
// the decoder writes them) instead of the upper bits.
struct Ebenenformat {
    uint8_t unterabgetastet = 0;
    uint8_t verschraenkt = 1;
    uint8_t begrenzt = 0;
    uint8_t bits = 8;
    uint8_t tief = 0;
    bool operator==(const Ebenenformat&) const = default;
};
// The facts of a format code in its bi-planar layout.
std::optional<Ebenenformat> ebenenformat(uint32_t format);

// The stream's HDR values, when its information carried an HDR block.
struct StromHdrWerte {
    uint16_t weiss = 0;          // SDR white of the host, nit
    uint16_t mastering_max = 0;  // nit
    uint16_t max_cll = 0;        // nit
};

// The HDR set-up of a PQ picture on the processor (target headroom 1).
hdr::HdrVorgabe hdr_vorgabe(const std::optional<StromHdrWerte>& strom);

// What the conversion reads of a decoded buffer: size, format and each
// plane as the buffer reports it. A plane without an address counts as
// empty. Tests build views of planes that no buffer would have. Two planes:
// luma and interleaved Cb, Cr (16-bit values in the upper bits); three:
// luma, Cb and Cr each on its own (16-bit values in the low bits).
struct Ebenenansicht {
    struct Ebene {
        const uint8_t* daten = nullptr;
        size_t zeilenbytes = 0;
        uint32_t hoehe = 0;
    };
    uint32_t format = 0;
    uint32_t breite = 0;
    uint32_t hoehe = 0;
    size_t ebenenzahl = 0;
    Ebene ebenen[3];

    // Bytes per row x rows, 0 for a plane without an address.
    size_t groesse(size_t i) const;
    size_t zeilenbytes(size_t i) const { return i < ebenenzahl ? ebenen[i].zeilenbytes : 0; }
};
Ebenenansicht ebenenansicht(const Pixelpuffer& puffer);
// The facts of the view's format code in the view's plane layout.
std::optional<Ebenenformat> ebenenformat(const Ebenenansicht& ansicht);

// 16.16 fixed point: Cr->R, Cb->G, Cr->G, Cb->B.
struct Farbmatrix {
    int32_t cr_r, cb_g, cr_g, cb_b;
};
inline constexpr Farbmatrix MATRIX_BT709 = {103206, 12276, 30681, 121609};
inline constexpr Farbmatrix MATRIX_BT601 = {91881, 22553, 46802, 116130};
// BT.601 only for matrix code 6.
Farbmatrix matrix_fuer(Farbwort farbe);
// Limited when the format or the colour word says so.
bool begrenzt_wirksam(const Ebenenformat& format, Farbwort farbe);

// Read-only set-up shared by all rows of one picture. With interleaved
// chroma `cb` and `cr` point into the same plane, `cr` one sample later,
// and `cr_zeile` equals `chroma_zeile`.
struct Zeilenvorgabe {
    const uint8_t* luma = nullptr;
    size_t luma_laenge = 0, luma_zeile = 0;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    size_t chroma_laenge = 0, chroma_zeile = 0, chroma_zeilenlaenge = 0;
    size_t cr_zeile = 0;
    uint32_t breite = 0;
    uint32_t bytes = 1;  // per sample
    Ebenenformat format;
    bool begrenzt = false;
    Farbmatrix matrix = MATRIX_BT709;
    std::optional<hdr::HdrVorgabe> hdr;
};

// Converts picture row y into `aus` (breite pixels). The SDR rows take a
// vector loop per 16 pixels where the layout allows it.
void zeile_rgb(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus);
// The plain per-pixel form of the same rows, the reference of the tests.
void zeile_rgb_einfach(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus);
// The SSE2 form that machines without AVX2 take, on any machine (tests).
void zeile_rgb_sse2(const Zeilenvorgabe& v, uint32_t y, uint32_t* aus);

// All rows on the pool into a picture of breite x hoehe.
RgbBild zeilen_umrechnen(const Zeilenvorgabe& v, uint32_t hoehe);
// The same into `aus`, whose memory is reused: a picture of the same size
// costs no allocation and no clearing.
void zeilen_umrechnen_in(const Zeilenvorgabe& v, uint32_t hoehe, RgbBild& aus);

// Whether every plane the format needs has rows of the picture's length
// (no overlap) and all its rows.
bool ebenen_passen(const Ebenenansicht& bild, const Ebenenformat& format);

// The checks of a decoded picture and the set-up of its rows. Fails with
// the German text of the first check that does not hold.
Ergebnis<Zeilenvorgabe> zeilenvorgabe(const Ebenenansicht& bild, Farbwort farbe,
                                      const std::optional<StromHdrWerte>& hdr = std::nullopt);

// The checks, then every row. Fails with the German text of the first
// check that does not hold; nothing is read before all of them passed.
Ergebnis<RgbBild> to_rgb(const Ebenenansicht& bild, Farbwort farbe,
                         const std::optional<StromHdrWerte>& hdr = std::nullopt);
Ergebnis<RgbBild> to_rgb(const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr = std::nullopt);
// The same into `ziel`, reusing its memory; untouched on failure.
Status to_rgb_in(RgbBild& ziel, const DecoderBild& bild, const std::optional<StromHdrWerte>& hdr = std::nullopt);

// The log line of the first picture of a connection.
std::string erstes_bild_melden(const std::string& quelle, const DecoderBild& bild);

}  // namespace vx
