/*
 * Decides whether a stream carries HDR10 and produces the metadata that goes with it. The viewer's
 * display record is parsed first, vx_hdr_entscheiden turns it and the host's state into a reason
 * code, and the stream's colour record is filled for SDR or HDR10 and serialised to 16 bytes.
 * Separate helpers compute the PQ curve and build the HEVC SEI unit.
 */
#include "host/kodierung/hdr.h"

#include <cmath>
#include <cstdlib>

#include "plattform/bytes.h"

namespace vx::host {

int vx_hdr_anzeige_lesen(const uint8_t* daten, size_t laenge, AnzeigeInfo& aus) {
    ByteLeser r(ByteSpan(daten, daten ? laenge : 0));
    uint8_t version = 0, flags = 0, wunsch = 0;
    AnzeigeInfo a;
    // Four single bytes and five 16-bit values make the minimum of 14. `aus` is written only after
    // all fields were read, so a failure leaves the caller's value alone.
    if (laenge < 14 || !r.u8(version) || version != 1 || !r.u8(flags) || !r.u8(wunsch) || !r.ueberspringen(1))
        return 0;
    a.flags = flags;
    a.wunsch = wunsch;
    if (!r.u16le(a.weiss) || !r.u16le(a.spitze) || !r.u16le(a.frei) || !r.u16le(a.kopfraum) ||
        !r.u16le(a.kopfraum_moeglich))
        return 0;
    aus = a;
    return 1;
}

// The first failed condition becomes the reported reason, so the order of the tests matters. With
// flags 2, the automatic wish gives 1 because the display is not showing HDR now, whereas wish 2
// gives 0.
int vx_hdr_entscheiden(bool host_hdr, bool kann, int kandidat, const AnzeigeInfo* info) {
    if (!info) return 7;
    if (info->wunsch != 0 && info->wunsch != 2) return 1;
    if (kandidat != 0 && kandidat != 2) return 2;
    if (!kann) return 4;
    if (!host_hdr) return 3;
    if (!(info->flags & 2)) return 5;
    if (info->wunsch == 2) return 0;
    return (info->flags & 1) ? 0 : 1;
}

const char* vx_hdr_grund_text(int grund) {
    static constexpr const char* TEXTE[] = {
        "HDR aktiv",
        "Client-Bildschirm SDR oder HDR aus",
        "Codec nicht HEVC 10 Bit",
        "Bildschirm des Hosts SDR",
        "Host kann kein HDR (System oder Encoder)",
        "Client kann HDR nicht darstellen",
        "Wechsel nach HDR gescheitert",
        "kein IN_ANZEIGE vom Client",
    };
    return grund >= 0 && grund <= 7 ? TEXTE[grund] : "unbekannter Grund";
}

void vx_hdr_info_sdr(HdrInfo& info, int grund) {
    info = HdrInfo{};
    info.grund = uint8_t(grund);
}

void vx_hdr_info_hdr10(HdrInfo& info, uint32_t sdr_weiss) {
    info = HdrInfo{16, 9, 9, 1, 0, 0, uint16_t(sdr_weiss), 1000, 50, 0, 0};
}

// Writes six single bytes and then five little-endian 16-bit values, so `aus` must have room for
// 16 bytes.
void vx_hdr_info_kodieren(const HdrInfo& info, uint8_t* aus) {
    aus[0] = 1;
    aus[1] = info.transfer;
    aus[2] = info.primaer;
    aus[3] = info.matrix;
    aus[4] = info.flag ? 1 : 0;
    aus[5] = info.grund;
    const uint16_t werte[5] = {info.weiss, info.spitze, info.minimum, info.null1, info.null2};
    for (int i = 0; i < 5; ++i) u16le_setzen(aus + 6 + 2 * i, werte[i]);
}

int vx_hdr_codec_kann(int kandidat) { return kandidat == 0 || kandidat == 2 ? 1 : 0; }

double vx_hdr_pq_aus_nit(double nit) {
    double y = nit / 10000.0;
    if (!(y > 0)) y = 0;  // NaN too
    if (y > 1) y = 1;
    constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    double a = std::pow(y, m1);
    // At 10000 nits y is 1 and the fraction is 19.6875 / 19.6875, so the signal is exactly 1 and
    // the 10-bit code 1023.
    return std::pow((c1 + c2 * a) / (1 + c3 * a), m2);
}

int vx_hdr_pq_code10(double nit) { return int(std::lround(vx_hdr_pq_aus_nit(nit) * 1023.0)); }

uint32_t hdr_sdr_weiss_deuten(const char* wert) {
    if (!wert || !*wert) return 100;
    char* ende = nullptr;
    long n = std::strtol(wert, &ende, 10);
    // The first character must be a digit because strtol also accepts blanks and signs: "+200"
    // falls back to 100.
    return (*ende == '\0' && wert[0] >= '0' && wert[0] <= '9' && n >= 50 && n <= 1000) ? uint32_t(n) : 100;
}

uint32_t hdr_sdr_weiss() {
    static const uint32_t w = hdr_sdr_weiss_deuten(std::getenv("VX_HDR_SDR_WEISS"));
    return w;
}

void vx_hdr_sei_primaer(HdrSeiWerte& w, int satz) {
    // x of green, blue, red, then y of green, blue, red, then white (D65).
    static constexpr uint16_t P3[8] = {13250, 7500, 34000, 34500, 3000, 16000, 15635, 16450};
    static constexpr uint16_t BT2020[8] = {8500, 6550, 35400, 39850, 2300, 14600, 15635, 16450};
    const uint16_t* q = satz == 0 ? P3 : BT2020;
    for (int i = 0; i < 8; ++i) w.farbort[i] = q[i];
}

size_t vx_hdr_sei_bauen(const HdrSeiWerte& w, uint8_t* puffer, size_t groesse) {
    if (groesse <= 50) return 0;
    uint8_t rbsp[33];
    size_t n = 0;
    auto u16 = [&](uint16_t v) {
        rbsp[n++] = uint8_t(v >> 8);
        rbsp[n++] = uint8_t(v);
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v));
    };
    rbsp[n++] = 0x89;
    // The payload's length in bytes: eight 16-bit coordinates and two 32-bit luminances.
    rbsp[n++] = 24;
    // Green, blue, red as (x, y) pairs, then white.
    for (int c = 0; c < 3; ++c) {
        u16(w.farbort[c]);
        u16(w.farbort[3 + c]);
    }
    u16(w.farbort[6]);
    u16(w.farbort[7]);
    u32(w.max_luminanz);
    u32(w.min_luminanz);
    rbsp[n++] = 0x90;
    rbsp[n++] = 4;
    u16(w.max_cll);
    u16(w.max_fall);
    // The stop bit that ends the SEI, followed by zero bits up to the byte boundary.
    rbsp[n++] = 0x80;
    size_t aus = 0;
    puffer[aus++] = 0x4E;
    puffer[aus++] = 0x01;
    int nullen = 0;
    for (size_t i = 0; i < n; ++i) {
        // At most 33 bytes plus 11 insertions fit in the 51 bytes checked above.
        if (nullen >= 2 && rbsp[i] <= 3) {
            // Keeps start codes out of the unit: after two zero bytes, a byte of 3 or less gets
            // 0x03 in front, so 00 00 01 is sent as 00 00 03 01. The zero count then starts anew.
            puffer[aus++] = 0x03;
            nullen = 0;
        }
        puffer[aus++] = rbsp[i];
        nullen = rbsp[i] == 0 ? nullen + 1 : 0;
    }
    return aus;
}

}  // namespace vx::host
