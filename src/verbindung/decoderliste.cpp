/*
 * Builds the decoder offer, encodes it for the wire and words it for the log. The hardware entries
 * come first and fixed entries follow, then the limits and the values unpacked from the stream
 * hint.
 */
#include "src/verbindung/decoderliste.h"

#include <cstdio>

namespace vx {

DecoderListe decoderliste_bauen(uint8_t manuell, uint8_t kandidat, const std::vector<DecoderFaehigkeit>& eintraege,
                                Stromhinweis hinweis) {
    DecoderListe l;
    for (const DecoderFaehigkeit& e : eintraege)
        if (e.art != 0 && e.voll444 != 2) l.eintraege.push_back(e);
    l.eintraege.push_back({0, 0, 1, 10, 0, 1});
    l.eintraege.push_back({0, 0, 1, 10, 0, 0});
    l.eintraege.push_back({0, 0, 2, 8, 0, 0});
    // Cuts from the end, so with many hardware decoders the fixed entries are lost first.
    if (l.eintraege.size() > DECODERLISTE_HOECHSTENS) l.eintraege.resize(DECODERLISTE_HOECHSTENS);
    l.manuell = manuell;
    l.kandidat = kandidat;
    l.stromzusatz = true;
    l.breite = 3840;
    l.hoehe = 2160;
    // The hint packs the frame rate in bits 0 to 15, a mode in bits 16 to 23 and kbit/s from bit
    // 32: 0x00004E200001003C gives 60 fps, 20000 kbit/s and mode 1, hence flags 7.
    if (hinweis != STROMHINWEIS_KEINER) {
        l.bildrate = uint16_t(hinweis & 0xFFFF);
        l.kbit = uint32_t(hinweis >> 32);
    }
    l.flags = ((hinweis >> 16) & 0xFF) == 1 && hinweis != STROMHINWEIS_KEINER ? 7 : 3;
    return l;
}

Bytes decoderliste_kodieren(const DecoderListe& l) {
    Bytes b;
    ByteSchreiber s(b);
    // Limited again here so that the count byte matches the entries written, even for a list built
    // elsewhere.
    size_t n = std::min(l.eintraege.size(), DECODERLISTE_HOECHSTENS);
    s.u8(1);
    s.u8(l.manuell ? 1 : 0);
    // Without a manual wish a leftover candidate is not sent; 0xFF takes its place.
    s.u8(l.manuell ? l.kandidat : 0xFF);
    s.u8(uint8_t(n));
    // Equals the bytes written per entry below: four single ones and two 16-bit values.
    s.u8(8);
    for (size_t i = 0; i < n; ++i) {
        const DecoderFaehigkeit& e = l.eintraege[i];
        s.u8(e.codec);
        s.u8(e.voll444);
        s.u8(e.bits);
        s.u8(e.art);
        s.u16le(e.max_breite);
        s.u16le(e.max_hoehe);
    }
    if (l.stromzusatz) {
        s.u8(1);
        // Equals the bytes that follow in this block: 1 + 1 + 2 + 2 + 2 + 4.
        s.u8(12);
        s.u8(1);
        s.u8(l.flags);
        s.u16le(l.breite);
        s.u16le(l.hoehe);
        s.u16le(l.bildrate);
        s.u32le(l.kbit);
    }
    return b;
}

std::string decoderliste_text(const DecoderListe& l) {
    std::string text = l.manuell ? "manuell Kandidat " + std::to_string(l.kandidat) : "automatisch";
    text += "; ";
    if (l.eintraege.empty()) text += "keine Eintraege";
    for (size_t i = 0; i < l.eintraege.size(); ++i) text += (i ? ", " : "") + decoderfaehigkeit_text(l.eintraege[i]);
    if (!l.stromzusatz) return text;
    const char* faltet = (l.flags & 3) == 3 ? "SDR und PQ" : (l.flags & 1) ? "SDR" : (l.flags & 2) ? "PQ" : "nicht";
    text += std::string("; faltet ") + faltet;
    // Limits, frame rate and bit rate of 0 are left out of the text.
    if (l.breite || l.hoehe) text += " bis " + std::to_string(l.breite) + "x" + std::to_string(l.hoehe);
    if (l.flags & 4) text += ", Spielmodus";
    if (l.flags & 8) text += ", ohne Kopie";
    if (l.bildrate) text += ", " + std::to_string(l.bildrate) + " fps";
    if (l.kbit) {
        char mbit[32];
        std::snprintf(mbit, sizeof mbit, ", %.1f Mbit/s", l.kbit / 1000.0);
        text += mbit;
    }
    return text;
}

}  // namespace vx
