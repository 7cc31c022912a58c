/*
 * Reads the few fields of a sequence parameter set that decide the decoder's output format, and
 * turns colour information into code numbers and German text. Both SPS readers remove the
 * emulation prevention bytes first, then walk the bits strictly in syntax order, because one
 * skipped field would shift every later one. Their result, or its absence, feeds the choice of
 * pixel format. The colour half maps the strings of a format description to codes packed into one
 * word, which the text functions unpack again. Nothing is kept between calls.
 */
#include "src/anzeige/sps.h"

#include <charconv>
#include <cstdio>

#include "plattform/pixelpuffer.h"

namespace vx {

std::vector<std::pair<size_t, size_t>> nal_einheiten_finden(ByteSpan d) {
    std::vector<std::pair<size_t, size_t>> einheiten;
    nal_einheiten_durchgehen(d, [&](size_t beginn, size_t ende) {
        einheiten.emplace_back(beginn, ende);
        return true;
    });
    return einheiten;
}

namespace {

// The upper bound keeps the addition from wrapping: 4294967288 + 8 would become 0 and slip past
// the depth test. Chroma 0 to 3 and depths 8 to 16 pass, so a caller may index a four-entry table
// with the chroma value.
std::optional<SpsLesung> pruefen(uint32_t chroma, std::optional<uint32_t> tiefe_minus8) {
    if (!tiefe_minus8 || *tiefe_minus8 > 4'294'967'287u) return std::nullopt;
    uint32_t tiefe = *tiefe_minus8 + 8;
    if (chroma >= 4 || tiefe >= 17) return std::nullopt;
    return SpsLesung{chroma, tiefe};
}

}  // namespace

std::optional<SpsLesung> sps_lesen_h264(ByteSpan nal) {
    if (nal.size() < 4 || (nal[0] & 0x1F) != 7) return std::nullopt;
    Bytes rbsp = emulationsschutz_entfernen(nal.subspan(1));
    if (rbsp.size() < 4) return std::nullopt;
    uint32_t profil = rbsp[0];
    BitLeser b(rbsp);
    // Skips profile, constraint flags and level, one byte each; the code read next is the set's
    // id.
    b.setzen(24);
    if (!exp_golomb_lesen(b)) return std::nullopt;
    // Only the high profiles carry chroma and depth fields; the others imply 4:2:0 with 8 bits.
    if (!h264_hohes_profil(profil)) return SpsLesung{1, 8};
    auto chroma = exp_golomb_lesen(b);
    if (!chroma) return std::nullopt;
    // A one-bit colour plane flag follows only for 4:4:4; left unread, it would shift the depth
    // code.
    if (*chroma == 3 && !b.ueberspringen(1)) return std::nullopt;
    return pruefen(*chroma, exp_golomb_lesen(b));
}

std::optional<SpsLesung> sps_lesen_hevc(ByteSpan nal) {
    // The type sits in bits 1 to 6, so type 33 appears as 0x42; the lowest bit belongs to the
    // layer id and is masked out.
    if (nal.size() < 3 || (nal[0] & 0x7E) != 0x42) return std::nullopt;
    Bytes rbsp = emulationsschutz_entfernen(nal.subspan(2));
    if (rbsp.size() < 13) return std::nullopt;
    uint32_t unterschichten = (rbsp[0] >> 1) & 7;
    BitLeser b(rbsp);
    // One byte with the sub-layer count plus 12 bytes of general profile and level make 104 bits,
    // hence the minimum of 13 bytes.
    b.setzen(104);
    bool profil_da[8] = {}, stufe_da[8] = {};
    for (uint32_t i = 0; i < unterschichten; ++i) {
        auto p = b.bit(), s = b.bit();
        if (!p || !s) return std::nullopt;
        profil_da[i] = *p;
        stufe_da[i] = *s;
    }
    if (unterschichten != 0) {
        // The flag pairs are padded to eight, 16 bits together, so the sub-layer data starts at
        // 104 + 16 = 120 however many pairs were read.
        if (!b.hat(120 - b.position())) return std::nullopt;
        b.setzen(120);
    }
    for (uint32_t i = 0; i < unterschichten; ++i) {
        if (profil_da[i] && !b.ueberspringen(88)) return std::nullopt;
        if (stufe_da[i] && !b.ueberspringen(8)) return std::nullopt;
    }
    if (!exp_golomb_lesen(b)) return std::nullopt;
    auto chroma = exp_golomb_lesen(b);
    if (!chroma) return std::nullopt;
    if (*chroma == 3 && !b.ueberspringen(1)) return std::nullopt;
    // Width and height, read only to reach the fields behind them.
    if (!exp_golomb_lesen(b) || !exp_golomb_lesen(b)) return std::nullopt;
    auto fenster = b.bit();
    if (!fenster) return std::nullopt;
    if (*fenster)
        for (int i = 0; i < 4; ++i)
            if (!exp_golomb_lesen(b)) return std::nullopt;
    auto luma = exp_golomb_lesen(b);
    if (!exp_golomb_lesen(b)) return std::nullopt;  // chroma depth, unused
    return pruefen(*chroma, luma);
}

// Chroma 0 and 2 share the 4:2:0 formats; only 3 selects a 4:4:4 one. Any depth above 8 takes the
// 10-bit family.
uint32_t ausgabeformat_waehlen(const std::optional<SpsLesung>& l, bool voll) {
    if (!l) return voll ? FORMAT_XF44 : FORMAT_X444;
    bool tief = l->bittiefe > 8;
    if (l->chroma_format_idc == 3) return tief ? (voll ? FORMAT_XF44 : FORMAT_X444) : (voll ? FORMAT_444F : FORMAT_444V);
    return tief ? (voll ? FORMAT_XF20 : FORMAT_X420) : (voll ? FORMAT_420F : FORMAT_420V);
}

bool pixelformat_erlaubt(uint32_t f) {
    switch (f) {
        case FORMAT_420F: case FORMAT_420V: case FORMAT_444F: case FORMAT_444V:
        case FORMAT_XF20: case FORMAT_X420: case FORMAT_XF44: case FORMAT_X444:
            return true;
        default:
            return false;
    }
}

// The table is tried first, then a decimal number after the last '#': a text ending in "#9" or
// "#+9" gives 9, while "#", "#9x" and "#256" give 2.
uint8_t cf_schluessel_index(const std::optional<std::string>& wert, const Farbschluessel (&tabelle)[3]) {
    if (!wert) return 2;
    for (const auto& e : tabelle)
        if (*wert == e.konstante) return e.code;
    // The text must fit a 64-byte buffer with its terminating zero.
    if (wert->size() >= 64) return 2;
    auto raute = wert->rfind('#');
    if (raute == std::string::npos) return 2;
    std::string_view rest(*wert);
    rest.remove_prefix(raute + 1);
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    unsigned zahl = 0;
    auto [p, fehler] = std::from_chars(rest.data(), rest.data() + rest.size(), zahl);
    if (rest.empty() || fehler != std::errc() || p != rest.data() + rest.size() || zahl > 255) return 2;
    return uint8_t(zahl);
}

Farbwort farbwort_aus_format(const Formatbeschreibung& f) {
    static constexpr Farbschluessel PRIMAER[3] = {{farbe::ITU_R_709_2, 1}, {farbe::ITU_R_2020, 9}, {farbe::P3_D65, 12}};
    static constexpr Farbschluessel TRANSFER[3] = {
        {farbe::ITU_R_709_2, 1}, {farbe::SMPTE_ST_2084_PQ, 16}, {farbe::ITU_R_2100_HLG, 18}};
    static constexpr Farbschluessel MATRIX[3] = {{farbe::ITU_R_709_2, 1}, {farbe::ITU_R_601_4, 6}, {farbe::ITU_R_2020, 9}};
    uint8_t voll = f.voller_bereich.value_or(false) ? 1 : 0;
    uint8_t p = cf_schluessel_index(f.primaerfarben, PRIMAER);
    uint8_t t = cf_schluessel_index(f.transfer, TRANSFER);
    uint8_t m = cf_schluessel_index(f.matrix, MATRIX);
    // Only PQ keeps its primaries and matrix as read. Every other transfer, 18 included, is
    // written as 1 with primaries 1, and matrix 5 or 6 becomes 6.
    if (t == 16) return farbwort(voll, 16, p, m);
    return farbwort(voll, 1, 1, (m == 5 || m == 6) ? 6 : 1);
}

// Unpacks what farbwort packed: 0x09091001 reads "PQ/BT.2020", and 0x06010100 reads "SDR/BT.709,
// Matrix BT.601 begrenzt".
std::string farbbeschreibung_text(Farbwort w) {
    uint8_t voll = w & 0xFF, t = (w >> 8) & 0xFF, p = (w >> 16) & 0xFF, m = w >> 24;
    std::string text;
    if (t == 0 || t == 1) text = "SDR";
    else if (t == 16) text = "PQ";
    else if (t == 18) text = "HLG";
    else text = "Transfer " + std::to_string(t);
    text += "/";
    if (p == 1) text += "BT.709";
    else if (p == 9) text += "BT.2020";
    else text += "Primaerfarben " + std::to_string(p);
    if (t != 16 && m == 6) text += ", Matrix BT.601";
    if (voll == 0) text += " begrenzt";
    return text;
}

std::string hdrinfo_text(const Stromfarbe& f) {
    std::string farbe = farbbeschreibung_text(farbwort(f.voll, f.transfer, f.primaerfarben, f.matrix));
    char puffer[256];
    if (f.transfer == 16) {
        // The minimum is stored in 1/10,000 nit, so 50 prints as 0.0050.
        std::snprintf(puffer, sizeof puffer, "%s, Weiss %u nit, Mastering %.4f-%u nit, MaxCLL %u, MaxFALL %u",
                      farbe.c_str(), unsigned(f.weiss), f.mastering_min / 10000.0, unsigned(f.mastering_max),
                      unsigned(f.max_cll), unsigned(f.max_fall));
        return puffer;
    }
    static constexpr const char* GRUENDE[] = {"HDR aktiv",
                                              "Client-Bildschirm SDR oder HDR aus",
                                              "Codec nicht HEVC 10 Bit",
                                              "Bildschirm des Hosts SDR",
                                              "Host kann kein HDR (System oder Encoder)",
                                              "Client kann HDR nicht darstellen",
                                              "Wechsel nach HDR gescheitert",
                                              "kein IN_ANZEIGE vom Client"};
    const char* grund = f.grund < 8 ? GRUENDE[f.grund] : "unbekannter Grund";
    std::snprintf(puffer, sizeof puffer, "%s, Grund %u (%s)", farbe.c_str(), unsigned(f.grund), grund);
    return puffer;
}

}  // namespace vx
