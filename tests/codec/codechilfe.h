// Helpers of the codec tests: sessions set up as the host sets them up,
// with a callback that keeps every sample; Annex B access units as the host
// sends them; samples of either plane layout; PSNR between two pictures.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host/kodierung/encoder.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/kompression.h"

namespace vx::test {

// A session for a candidate with the host's properties (profile, real time,
// no reordering, closed GOP, colour, rates); its samples land in `proben`.
// `profilname` names the profile-level constant.
inline KompressionRef profil_sitzung(uint32_t codec, const char* profilname, uint32_t breite, uint32_t hoehe,
                                     uint32_t kbit, bool hdr, std::vector<Kodierprobe>& proben,
                                     int32_t bildrate = 60) {
    KompressionRef s;
    if (Kompressionssitzung::anlegen(breite, hoehe, codec, true,
                                     [&proben](uint64_t, int32_t status, uint32_t, const Kodierprobe* p) {
                                         if (status == 0 && p) proben.push_back(*p);
                                     },
                                     s) != 0)
        return nullptr;
    std::optional<std::string> profil = profil_konstante_suchen(profilname);
    if (!profil || s->setzen(KEigenschaft::ProfileLevel, *profil) != 0) return nullptr;
    s->setzen(KEigenschaft::RealTime, true);
    s->setzen(KEigenschaft::AllowFrameReordering, false);
    s->setzen(KEigenschaft::AllowOpenGOP, false);
    if (hdr) {
        if (host::hdr_eigenschaften_setzen(*s) != 0) return nullptr;
    } else {
        for (auto e : {KEigenschaft::ColorPrimaries, KEigenschaft::TransferFunction, KEigenschaft::YCbCrMatrix})
            s->setzen(e, std::string(farbe::ITU_R_709_2));
    }
    s->setzen(KEigenschaft::MaxFrameDelayCount, int64_t(1));
    host::encoder_raten_setzen(*s, 0, host::raten_packen(bildrate, kbit), true);
    s->vorbereiten();
    return s;
}

// The same for a candidate, with its codec and profile.
inline KompressionRef kandidat_sitzung(int kandidat, uint32_t breite, uint32_t hoehe, uint32_t kbit, bool hdr,
                                       std::vector<Kodierprobe>& proben, int32_t bildrate = 60) {
    const host::CodecKandidat& k = host::codec_kandidat(kandidat);
    return profil_sitzung(k.codec, k.profilname, breite, hoehe, kbit, hdr, proben, bildrate);
}

// The NAL units of a sample (each behind a 4-byte big-endian length).
inline std::vector<ByteSpan> probe_einheiten(const Kodierprobe& p) {
    std::vector<ByteSpan> aus;
    kodierprobe_einheiten(p, aus);
    return aus;
}

// An access unit as the host sends it: parameter sets in front of key
// pictures, every unit behind 00 00 00 01.
inline Bytes annexb(const Kodierprobe& p) {
    Bytes aus;
    ByteSchreiber s(aus);
    if (p.schluesselbild)
        for (size_t i = 0; i < p.format->parametersatz_anzahl(); ++i) {
            s.u32be(1);
            s.bytes(*p.format->parametersatz(i));
        }
    for (ByteSpan n : probe_einheiten(p)) {
        s.u32be(1);
        s.bytes(n);
    }
    return aus;
}

// Sample (x, y) of component `k` (0 luma, 1 Cb, 2 Cr; x, y on that
// component's grid) as a value of `bits` bits (8 or 10), from either plane
// layout: Cb, Cr pairs with 16-bit words in the upper bits, or planes of
// their own with 16-bit words in the low bits.
inline int wert(const Pixelpuffer& b, size_t k, size_t x, size_t y, int bits) {
    const bool getrennt = b.lage() == Ebenenlage::Getrennt;
    const size_t ebene = getrennt || k == 0 ? k : 1;
    const size_t stelle = getrennt || k == 0 ? x : 2 * x + (k - 1);
    const uint8_t* z = b.ebene(ebene) + y * b.zeilenbytes(ebene);
    if (formatangaben(b.format())->bytes_je_wert == 2) {
        int v = reinterpret_cast<const uint16_t*>(z)[stelle];
        if (!getrennt) v >>= 6;
        return bits == 10 ? v : v >> 2;
    }
    return bits == 10 ? z[stelle] << 2 : z[stelle];
}

// PSNR of `b` against the source `a` over luma and chroma, in 10-bit scale
// when both hold 16-bit words, else 8-bit; chroma of a 4:4:4 source is
// sampled at the top-left of each block of a 4:2:0 result.
inline double psnr(const Pixelpuffer& a, const Pixelpuffer& b) {
    bool zehn = formatangaben(a.format())->bytes_je_wert == 2 && formatangaben(b.format())->bytes_je_wert == 2;
    int bits = zehn ? 10 : 8;
    double spitze = zehn ? 1023.0 : 255.0, summe = 0, zahl = 0;
    for (uint32_t y = 0; y < b.hoehe(); ++y)
        for (uint32_t x = 0; x < b.breite(); ++x) {
            double d = wert(a, 0, x, y, bits) - wert(b, 0, x, y, bits);
            summe += d * d;
            zahl += 1;
        }
    uint32_t schritt = a.ebenenbreite(1) == b.ebenenbreite(1) ? 1 : 2;
    for (size_t k = 1; k <= 2; ++k)
        for (uint32_t y = 0; y < b.ebenenhoehe(1); ++y)
            for (uint32_t x = 0; x < b.ebenenbreite(1); ++x) {
                double d = wert(a, k, x * schritt, y * schritt, bits) - wert(b, k, x, y, bits);
                summe += d * d;
                zahl += 1;
            }
    double mse = summe / zahl;
    return mse == 0 ? 99.0 : 10.0 * std::log10(spitze * spitze / mse);
}

// A 4:4:4 'xf44' picture folded into a 'xf20' picture of twice the size:
// each luma sample fills a 2x2 block, the chroma plane is copied 1:1.
inline PixelpufferRef falten(const Pixelpuffer& q) {
    PixelpufferRef z;
    if (pixelpuffer_anlegen(q.breite() * 2, q.hoehe() * 2, FORMAT_XF20, z) != PufferStatus::Ok) return nullptr;
    for (uint32_t y = 0; y < z->hoehe(); ++y) {
        auto* zl = reinterpret_cast<uint16_t*>(z->ebene(0) + y * z->zeilenbytes(0));
        auto* ql = reinterpret_cast<const uint16_t*>(q.ebene(0) + (y / 2) * q.zeilenbytes(0));
        for (uint32_t x = 0; x < z->breite(); ++x) zl[x] = ql[x / 2];
    }
    for (uint32_t y = 0; y < q.hoehe(); ++y)
        std::memcpy(z->ebene(1) + y * z->zeilenbytes(1), q.ebene(1) + y * q.zeilenbytes(1), q.breite() * 4);
    z->farbe() = q.farbe();
    return z;
}

}  // namespace vx::test
