/*
 * Builds decoder pictures out of computed patterns and reads them back as normalised colour values
 * for tests. One format table drives the work: it gives sample width, range and chroma layout,
 * from which the filling code derives its byte steps and maximum. A picture is made in a fixed
 * order, namely allocate, fill luma, fill chroma, set colour attachments, and then derive the
 * colour word from those attachments, so they must be in place before the buffer is handed on.
 * Folded pictures take the same path at double size in a 4:2:0 partner format.
 */
#include "src/diagnose/testbild.h"

#include <algorithm>
#include <cstring>

#include "src/anzeige/sps.h"
#include "src/diagnose/anzeigeprobe.h"

namespace vx {

namespace {

struct Formatzeile {
    uint32_t format;
    bool halb;    // 4:2:0
    bool video;   // video range
    uint8_t bits; // sample storage
};
// A format missing here makes formatcode return 2 and testbild_puffer_anlegen fail.
constexpr Formatzeile FORMATE[] = {
    {FORMAT_420V, true, true, 8},    {FORMAT_420F, true, false, 8},   {FORMAT_444V, false, true, 8},
    {FORMAT_444F, false, false, 8},  {FORMAT_X420, true, true, 16},   {FORMAT_XF20, true, false, 16},
    {FORMAT_X444, false, true, 16},  {FORMAT_XF44, false, false, 16},
};

const Formatzeile* formatzeile(uint32_t format) {
    for (const auto& z : FORMATE)
        if (z.format == format) return &z;
    return nullptr;
}

// Sixteen-bit samples are written low byte first whatever the machine's byte order;
// abtastwert_lesen reads them the same way. Any width other than 1 is written as two bytes.
void wert_schreiben(uint8_t* ort, uint32_t bytes, uint32_t wert) {
    if (bytes == 1) {
        *ort = uint8_t(wert);
        return;
    }
    ort[0] = uint8_t(wert);
    ort[1] = uint8_t(wert >> 8);
}

Ergebnis<PixelpufferRef> puffer_anlegen(uint32_t format, uint32_t breite, uint32_t hoehe) {
    PixelpufferRef p;
    const PufferStatus s = pixelpuffer_anlegen(breite, hoehe, format, p);
    // An Ok status with an empty reference also counts as a failure, so callers may dereference a
    // successful result.
    if (s != PufferStatus::Ok || !p)
        return Fehler{zeilentext("pixelpuffer_anlegen %s %ux%u: Status %d", formatkennung_text(format).c_str(), breite,
                                 hoehe, int(s))};
    return p;
}

// The chroma plane of the buffer, filled from the pattern as a picture of
// its own size.
void chroma_fuellen(Pixelpuffer& p, Testmuster muster, uint32_t bytes, uint32_t m) {
    // The size comes from the buffer, not the picture, so the same loop serves 4:4:4, 4:2:0 and
    // folded pictures.
    const uint32_t cw = p.ebenenbreite(1), ch = p.ebenenhoehe(1);
    for (uint32_t cy = 0; cy < ch; ++cy) {
        uint8_t* zeile = p.ebene(1) + size_t(cy) * p.zeilenbytes(1);
        for (uint32_t cx = 0; cx < cw; ++cx) {
            // Cb and Cr alternate within a row. With two-byte samples, pair cx = 3 has Cb at byte
            // 12 and Cr at byte 14.
            wert_schreiben(zeile + size_t(2 * cx) * bytes, bytes, muster(cx, cy, cw, ch, 1, m));
            wert_schreiben(zeile + size_t(2 * cx + 1) * bytes, bytes, muster(cx, cy, cw, ch, 2, m));
        }
    }
}

void anhaenge_setzen(Pixelpuffer& p, bool pq, bool bt601) {
    if (pq) {
        p.farbe().primaerfarben = farbe::ITU_R_2020;
        p.farbe().transfer = farbe::SMPTE_ST_2084_PQ;
        p.farbe().matrix = farbe::ITU_R_2020;
    }
    // Placed after the PQ block so that BT.601 replaces only the matrix and leaves PQ primaries
    // and transfer standing.
    if (bt601) p.farbe().matrix = farbe::ITU_R_601_4;
}

}  // namespace

uint32_t formatcode(uint32_t format) {
    const Formatzeile* z = formatzeile(format);
    if (!z) return 2;
    // 4:2:0 video range with 16-bit storage gives 0x10010101. Byte 1 is 1 in every known code, so
    // none can equal the 2 for unknown formats.
    return uint32_t(z->halb ? 1 : 0) | 1u << 8 | uint32_t(z->video ? 1 : 0) << 16 | uint32_t(z->bits) << 24;
}

uint32_t testmuster_wert(uint32_t v, uint32_t x, uint32_t y, uint32_t m) {
    // Sixteen-bit storage: the scatter works on the top ten bits, so the low
    // six bits of the result are zero.
    if (m >= 1024) return testmuster_wert(v >> 6, x, y, m >> 6) << 6;
    const int64_t bx = x >> 1, by = y >> 1;
    // The 2 x 2 blocks form a checkerboard. Odd blocks get an offset of -4 to 4, clamped to 0..m:
    // v = 100 at (2, 0) gives 14 % 9 = 5, hence 101.
    if ((bx + by) % 2 == 1) {
        const int64_t w = int64_t((13 * uint64_t(y) + 7 * uint64_t(x)) % 9) + int64_t(v) - 4;
        return uint32_t(std::clamp<int64_t>(w, 0, m));
    }
    // Even blocks only add 0 or 1. In ten bits the base ends in binary 11, so adding 1 carries
    // past the low two bits: 100 becomes 103, and the high samples 104. The cap at m - 1 leaves
    // room for the 1.
    const uint32_t basis = std::min<uint32_t>(m - 1, m > 255 ? (v | 3) : v);
    const int64_t f = int64_t((y & 1) << 1 | (x & 1));
    const int64_t g = bx + 3 * by;
    bool hoch;
    // f numbers the four samples of a block. Here two of them are high, otherwise exactly one. In
    // 8 bits, v = 100 in block (0, 0) gives 101 in the upper row and 100 in the lower; block (1,
    // 1) raises only its top left sample.
    if (((bx + by) & 3) == 0) hoch = ((f - g) & 2) == 0;
    else hoch = f == (g & 3);
    return basis + (hoch ? 1 : 0);
}

Ergebnis<DecoderBild> farbanhaenge_lesen(PixelpufferRef puffer) {
    static constexpr Farbschluessel PRIMAER[3] = {{farbe::ITU_R_709_2, 1}, {farbe::ITU_R_2020, 9}, {farbe::P3_D65, 12}};
    static constexpr Farbschluessel TRANSFER[3] = {
        {farbe::ITU_R_709_2, 1}, {farbe::SMPTE_ST_2084_PQ, 16}, {farbe::ITU_R_2100_HLG, 18}};
    static constexpr Farbschluessel MATRIX[3] = {{farbe::ITU_R_709_2, 1}, {farbe::ITU_R_601_4, 6}, {farbe::ITU_R_2020, 9}};
    if (!puffer) return Fehler{"kein Pixelpuffer"};
    const uint32_t format = puffer->format();
    const uint8_t p = cf_schluessel_index(puffer->farbe().primaerfarben, PRIMAER);
    const uint8_t t = cf_schluessel_index(puffer->farbe().transfer, TRANSFER);
    const uint8_t m = cf_schluessel_index(puffer->farbe().matrix, MATRIX);
    const uint32_t code = formatcode(format);
    // Unknown formats count as not full range; without the first test, code 2 would pass as full
    // because its range byte is 0.
    const uint8_t voll = formatcode_bekannt(code) && !formatcode_video(code) ? 1 : 0;
    // Primaries and matrix are taken over only for PQ. Otherwise the primaries become 1 and the
    // matrix is reduced to 6 or 1.
    const Farbwort farbe = t == 16 ? farbwort(voll, 16, p, m) : farbwort(voll, 1, 1, (m == 5 || m == 6) ? 6 : 1);
    return DecoderBild(std::move(puffer), 0, format, farbe);
}

Ergebnis<DecoderBild> testbild_puffer_anlegen(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, bool bt601) {
    const Formatzeile* z = formatzeile(format);
    if (!z) return Fehler{"Format " + formatkennung_text(format) + " unbekannt"};
    auto p = puffer_anlegen(format, breite, hoehe);
    if (!p) return p.fehler();
    Pixelpuffer& b = **p;
    const Testmuster muster = pq ? &testmuster_pq : &testmuster_sdr;
    // The maximum is that of the storage, so 16-bit patterns run up to 65535, not 1023.
    const uint32_t bytes = z->bits / 8, m = z->bits == 16 ? 65535u : 255u;
    for (uint32_t y = 0; y < hoehe; ++y) {
        uint8_t* zeile = b.ebene(0) + size_t(y) * b.zeilenbytes(0);
        for (uint32_t x = 0; x < breite; ++x) wert_schreiben(zeile + size_t(x) * bytes, bytes, muster(x, y, breite, hoehe, 0, m));
    }
    chroma_fuellen(b, muster, bytes, m);
    anhaenge_setzen(b, pq, bt601);
    return farbanhaenge_lesen(std::move(*p));
}

std::optional<uint32_t> gefalteter_partner(uint32_t format) {
    // Range and sample width stay the same; only the chroma layout changes.
    switch (format) {
        case FORMAT_XF44: return FORMAT_XF20;
        case FORMAT_X444: return FORMAT_X420;
        case FORMAT_444F: return FORMAT_420F;
        case FORMAT_444V: return FORMAT_420V;
        default: return std::nullopt;
    }
}

Ergebnis<DecoderBild> gefaltetes_testbild(uint32_t format, uint32_t breite, uint32_t hoehe, bool pq, bool gestreut) {
    const auto partner = gefalteter_partner(format);
    if (!partner) return Fehler{formatkennung_text(format) + " hat keine gefaltete Form"};
    // Not null, because all four partners are in the format table.
    const Formatzeile* z = formatzeile(*partner);
    auto p = puffer_anlegen(*partner, 2 * breite, 2 * hoehe);
    if (!p) return p.fehler();
    Pixelpuffer& b = **p;
    const Testmuster muster = pq ? &testmuster_pq : &testmuster_sdr;
    const uint32_t bytes = z->bits / 8, m = z->bits == 16 ? 65535u : 255u;
    for (uint32_t y = 0; y < 2 * hoehe; ++y) {
        uint8_t* zeile = b.ebene(0) + size_t(y) * b.zeilenbytes(0);
        for (uint32_t x = 0; x < 2 * breite; ++x) {
            // Halving the position repeats one pattern sample over a 2 x 2 block; the pattern is
            // still told the native size.
            uint32_t v = muster(x >> 1, y >> 1, breite, hoehe, 0, m);
            if (gestreut) v = testmuster_wert(v, x, y, m);
            wert_schreiben(zeile + size_t(x) * bytes, bytes, v);
        }
    }
    // The chroma plane of the double-size 4:2:0 picture has exactly the
    // native w x h pairs; the pattern sees the native chroma size.
    const uint32_t cw = b.ebenenbreite(1), ch = b.ebenenhoehe(1);
    // Checked before filling, because chroma_fuellen goes by the plane's size and would otherwise
    // draw the pattern at the wrong scale.
    if (cw != breite || ch != hoehe) return Fehler{zeilentext("Chromaebene %ux%u statt %ux%u", cw, ch, breite, hoehe)};
    chroma_fuellen(b, muster, bytes, m);
    anhaenge_setzen(b, pq, false);
    return farbanhaenge_lesen(std::move(*p));
}

uint32_t abtastwert_lesen(const Pixelpuffer& puffer, uint32_t bytes, size_t ebene, size_t versatz) {
    const uint8_t* d = puffer.ebene(ebene);
    if (!d || versatz + bytes > puffer.ebenengroesse(ebene)) return 0;
    if (bytes == 1) return uint32_t(d[versatz]) * 4;
    // Drops the low six bits: 0xFFC0 and 0xFFFF both read as 1023.
    return (uint32_t(d[versatz]) | uint32_t(d[versatz + 1]) << 8) >> 6;
}

std::vector<Normiert> normierte_bildpunkte(const DecoderBild& bild, uint32_t code, uint32_t breite, uint32_t hoehe) {
    std::vector<Normiert> aus;
    if (!bild.puffer) return aus;
    const Pixelpuffer& p = *bild.puffer;
    // The code, not the buffer, decides how bytes are interpreted, so it must match the buffer's
    // format. For 4:2:0, pixel (5, 3) uses chroma pair (2, 1).
    const uint32_t s = formatcode_420(code) ? 1 : 0;
    const uint32_t bytes = formatcode_bits(code) == 16 ? 2 : 1;
    const bool video = formatcode_video(code);
    aus.reserve(size_t(breite) * hoehe);
    for (uint32_t y = 0; y < hoehe; ++y)
        for (uint32_t x = 0; x < breite; ++x) {
            const size_t luma = p.zeilenbytes(0) * y + size_t(x) * bytes;
            const size_t chroma = p.ebenenzahl() < 2 ? 0 : p.zeilenbytes(1) * (y >> s) + size_t(x >> s) * 2 * bytes;
            const float yy = float(abtastwert_lesen(p, bytes, 0, luma));
            const float cb = float(abtastwert_lesen(p, bytes, 1, chroma));
            const float cr = float(abtastwert_lesen(p, bytes, 1, chroma + bytes));
            // Ten-bit video luma 64..940 maps to 0..1 and chroma 64..960 to -0.5..0.5. An 8-bit
            // 235 is read as 940 and gives 1.0.
            if (video) aus.push_back({(yy - 64.0f) / 876.0f, (cb - 512.0f) / 896.0f, (cr - 512.0f) / 896.0f});
            else aus.push_back({yy / 1023.0f, (cb - 512.0f) / 1023.0f, (cr - 512.0f) / 1023.0f});
        }
    return aus;
}

}  // namespace vx
