// HDR10 metadata helpers shared by the test picture and the encoder
// session: the PQ curve, the HEVC SEI with mastering display colour volume
// and content light level, and which candidates can carry HDR10.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::host {

// Input of the SEI builder: chromaticities in units of 0.00002 stored as
// x of green, blue, red, then y of green, blue, red, then white x, white y;
// luminances in 0.0001 cd/m2.
struct HdrSeiWerte {
    uint16_t farbort[8] = {};
    uint32_t max_luminanz = 0;
    uint32_t min_luminanz = 0;
    uint16_t max_cll = 0;
    uint16_t max_fall = 0;
};

// The viewer's display description (IN_ANZEIGE, at least 14 bytes).
struct AnzeigeInfo {
    uint8_t flags = 0;  // bit 0 shows HDR now, bit 1 can show HDR
    uint8_t wunsch = 0; // 0 automatic, 2 on, other off
    uint16_t weiss = 0, spitze = 0, frei = 0, kopfraum = 0, kopfraum_moeglich = 0;
};
// 1 when at least 14 bytes of version 1.
int vx_hdr_anzeige_lesen(const uint8_t* daten, size_t laenge, AnzeigeInfo& aus);

// HdrGrund 0..7 (0 = HDR10 is used).
int vx_hdr_entscheiden(bool host_hdr, bool kandidat_kann_hdr, int kandidat, const AnzeigeInfo* info);
const char* vx_hdr_grund_text(int grund);

// The colour record of the stream information, internal form.
struct HdrInfo {
    uint8_t transfer = 1, primaer = 1, matrix = 1, flag = 1, grund = 0, frei = 0;
    uint16_t weiss = 0, spitze = 0, minimum = 0, null1 = 0, null2 = 0;
};
void vx_hdr_info_sdr(HdrInfo& info, int grund);
// HDR10: PQ, BT.2020, the SDR white, 1000 nits peak, 0.005 nits minimum.
void vx_hdr_info_hdr10(HdrInfo& info, uint32_t sdr_weiss);
// The 16 bytes as sent inside AUS_STROMINFO.
void vx_hdr_info_kodieren(const HdrInfo& info, uint8_t* aus);

// 1 for candidates 0 and 2 (HEVC 10 bit).
int vx_hdr_codec_kann(int kandidat);

// SMPTE ST 2084 inverse EOTF: nits -> signal 0..1 (NaN counts as 0).
double vx_hdr_pq_aus_nit(double nit);
// The 10-bit PQ code of a luminance, halves rounded away from zero.
int vx_hdr_pq_code10(double nit);

// The SDR white in nits: VX_HDR_SDR_WEISS (read once) when it is a decimal
// number from 50 to 1000, else 100.
uint32_t hdr_sdr_weiss();
uint32_t hdr_sdr_weiss_deuten(const char* wert);

// Set 0: Display P3, any other: BT.2020; white D65 in both.
void vx_hdr_sei_primaer(HdrSeiWerte& werte, int satz);

// Writes the prefix SEI NAL unit (header 0x4E 0x01, emulation prevention
// applied); its length, 0 when the buffer has 50 bytes or fewer.
size_t vx_hdr_sei_bauen(const HdrSeiWerte& werte, uint8_t* puffer, size_t groesse);

}  // namespace vx::host
