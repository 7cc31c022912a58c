/*
 * Builds a format description from raw H.264 or HEVC parameter sets and translates colour codes to
 * text and back. `bauen` sorts the sets by NAL type and parses every SPS, but takes size, bit
 * depth and colour from the first alone. An SPS reader strips the emulation prevention bytes and
 * then passes one BitLeser through its helpers. They share its position, so each field must be
 * read or skipped in stream order, even when its value is not needed. A helper returns false when
 * the data ends early or a value is out of range. Failure before the picture size is known rejects
 * the set, while failure on the way to the VUI only loses the colour.
 */
#include "plattform/formatbeschreibung.h"

#include <charconv>

#include "plattform/bitleser.h"
#include "plattform/pixelpuffer.h"

namespace vx {

namespace {

struct Farbname {
    uint8_t code;
    const char* text;
};

constexpr Farbname PRIMAER[] = {{1, farbe::ITU_R_709_2}, {5, "EBU_3213"}, {6, "SMPTE_C"},
                                {9, farbe::ITU_R_2020},  {11, "DCI_P3"},  {12, farbe::P3_D65},
                                {22, "JEDEC_P22"}};
// Several codes may share a text, and `farbcode` returns the first match, so the order matters: 6
// becomes the text of 1 and comes back as 1, and 15 comes back as 14.
constexpr Farbname TRANSFER[] = {{1, farbe::ITU_R_709_2},      {6, farbe::ITU_R_709_2},
                                 {7, "SMPTE_240M_1995"},       {8, "Linear"},
                                 {13, "IEC_sRGB"},             {14, farbe::ITU_R_2020},
                                 {15, farbe::ITU_R_2020},      {16, farbe::SMPTE_ST_2084_PQ},
                                 {17, "SMPTE_ST_428_1"},       {18, farbe::ITU_R_2100_HLG}};
constexpr Farbname MATRIX[] = {{1, farbe::ITU_R_709_2}, {5, farbe::ITU_R_601_4},
                               {6, farbe::ITU_R_601_4}, {7, "SMPTE_240M_1995"},
                               {9, farbe::ITU_R_2020}};

// Code 2 means unspecified and gives no text. A code outside the table keeps its number in the
// text, so primaries 10 become "H.273#10", which `farbcode` can read back.
template <size_t N>
std::optional<std::string> farbtext(const Farbname (&tabelle)[N], uint8_t code) {
    if (code == 2) return std::nullopt;
    for (const auto& e : tabelle)
        if (e.code == code) return std::string(e.text);
    return "H.273#" + std::to_string(code);
}

// The reverse of `farbtext`: the table first, then the decimal number after the last '#'.
// "H.273#10" gives 10; "H.273#300", an empty number or trailing characters give 2, unspecified.
template <size_t N>
uint8_t farbcode(const Farbname (&tabelle)[N], std::string_view text) {
    for (const auto& e : tabelle)
        if (text == e.text) return e.code;
    auto raute = text.rfind('#');
    if (raute != std::string_view::npos) {
        unsigned wert = 0;
        auto rest = text.substr(raute + 1);
        auto [p, fehler] = std::from_chars(rest.data(), rest.data() + rest.size(), wert);
        if (fehler == std::errc() && p == rest.data() + rest.size() && !rest.empty() && wert <= 255)
            return static_cast<uint8_t>(wert);
    }
    return 2;
}

// What the VUI says about colour.
struct Vui {
    // Stays empty when the stream does not state the range, which differs from a stated limited
    // range (false).
    std::optional<bool> voller_bereich;
    uint8_t primaer = 2, transfer = 2, matrix = 2;
};

// Reads the VUI up to the colour description; false when it is cut short.
bool vui_lesen(BitLeser& b, Vui& vui) {
    auto anwesend = b.bit();
    if (!anwesend) return false;
    // No VUI is a valid result: the defaults stay and the caller sees success.
    if (!*anwesend) return true;
    auto seitenverhaeltnis = b.bit();
    if (!seitenverhaeltnis) return false;
    if (*seitenverhaeltnis) {
        auto idc = b.bits(8);
        // Ratio code 255 means the ratio is written out as two 16-bit numbers, so 32 more bits
        // must be passed.
        if (!idc || (*idc == 255 && !b.ueberspringen(32))) return false;
    }
    auto overscan = b.bit();
    if (!overscan || (*overscan && !b.ueberspringen(1))) return false;
    auto signal = b.bit();
    if (!signal) return false;
    if (*signal) {
        if (!b.ueberspringen(3)) return false;
        auto voll = b.bit();
        auto farben = b.bit();
        if (!voll || !farben) return false;
        vui.voller_bereich = *voll == 1;
        if (*farben) {
            // The three declarators are evaluated left to right, which matches the stream order of
            // primaries, transfer and matrix.
            auto p = b.bits(8), t = b.bits(8), m = b.bits(8);
            if (!p || !t || !m) return false;
            vui.primaer = uint8_t(*p);
            vui.transfer = uint8_t(*t);
            vui.matrix = uint8_t(*m);
        }
    }
    return true;
}

// Reads an unsigned Exp-Golomb value and accepts 0 to `grenze` inclusive; `aus` is unchanged on
// failure. The bounds also limit the loops and the size arithmetic that use these values later.
bool ue_hoechstens(BitLeser& b, uint32_t grenze, uint32_t& aus) {
    auto w = b.ue();
    if (!w || *w > grenze) return false;
    aus = *w;
    return true;
}

bool ue_ueberspringen(BitLeser& b, int anzahl = 1) {
    for (int i = 0; i < anzahl; ++i)
        if (!b.ue()) return false;
    return true;
}

bool se_ueberspringen(BitLeser& b) { return b.se().has_value(); }

// Skips one list, but must follow its values, because they decide how many deltas are present.
// Once `naechste` is 0, the remaining entries take no bits: a first delta of -8 gives (8 - 8 +
// 256) % 256 = 0, and nothing more is read.
bool h264_skalierungsliste(BitLeser& b, int groesse) {
    int letzte = 8, naechste = 8;
    for (int j = 0; j < groesse; ++j) {
        if (naechste != 0) {
            auto delta = b.se();
            if (!delta || *delta < -128 || *delta > 127) return false;
            // `letzte` stays within 1 to 255 and the delta is at least -128, so adding 256 keeps
            // the operand of % positive: 8 - 20 wraps to 244.
            naechste = int((letzte + *delta + 256) % 256);
        }
        letzte = naechste == 0 ? letzte : naechste;
    }
    return true;
}

// The frame cropping or conformance window: a flag, then four offsets.
bool rand_lesen(BitLeser& b, uint32_t& links, uint32_t& rechts, uint32_t& oben, uint32_t& unten) {
    auto da = b.bit();
    if (!da) return false;
    if (!*da) return true;
    return ue_hoechstens(b, 65535, links) && ue_hoechstens(b, 65535, rechts) && ue_hoechstens(b, 65535, oben) &&
           ue_hoechstens(b, 65535, unten);
}

// On false `f` may already be partly filled, so the caller must discard it. A broken VUI does not
// count as failure.
bool h264_sps_lesen(const Bytes& nal, Formatbeschreibung& f, Vui& vui) {
    if (nal.size() < 4 || (nal[0] & 0x1F) != 7) return false;
    Bytes rbsp = emulationsschutz_entfernen(ByteSpan(nal).subspan(1));
    BitLeser b(rbsp);
    auto profil = b.bits(8);
    if (!profil || !b.ueberspringen(16)) return false;
    f.profil = *profil;
    uint32_t id = 0;
    if (!ue_hoechstens(b, 31, id)) return false;
    // Profiles outside `h264_hohes_profil` do not carry these fields; the defaults then stand for
    // 4:2:0 with 8 bits.
    uint32_t chroma = 1, luma8 = 0, chroma8 = 0, getrennt = 0;
    if (h264_hohes_profil(*profil)) {
        if (!ue_hoechstens(b, 3, chroma)) return false;
        if (chroma == 3) {
            auto s = b.bit();
            if (!s) return false;
            getrennt = *s;
        }
        if (!ue_hoechstens(b, 6, luma8) || !ue_hoechstens(b, 6, chroma8) || !b.ueberspringen(1))
            return false;
        auto matrix = b.bit();
        if (!matrix) return false;
        if (*matrix) {
            // 4:4:4 has twelve lists, the other formats eight. The first six are 4 x 4 with 16
            // entries, the rest 8 x 8 with 64.
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
                auto da = b.bit();
                if (!da) return false;
                if (*da && !h264_skalierungsliste(b, i < 6 ? 16 : 64)) return false;
            }
        }
    }
    uint32_t wert = 0;
    if (!ue_hoechstens(b, 12, wert)) return false;  // log2_max_frame_num_minus4
    uint32_t poc_art = 0;
    if (!ue_hoechstens(b, 2, poc_art)) return false;
    // The picture order count type decides which fields follow: type 0 has one number, type 1 a
    // flag, two offsets and a counted list, and type 2 nothing.
    if (poc_art == 0) {
        if (!ue_hoechstens(b, 12, wert)) return false;
    } else if (poc_art == 1) {
        if (!b.ueberspringen(1) || !se_ueberspringen(b) || !se_ueberspringen(b)) return false;
        uint32_t zyklus = 0;
        if (!ue_hoechstens(b, 255, zyklus)) return false;
        for (uint32_t i = 0; i < zyklus; ++i)
            if (!se_ueberspringen(b)) return false;
    }
    if (!ue_ueberspringen(b) || !b.ueberspringen(1)) return false;
    uint32_t breite_mb = 0, hoehe_einheiten = 0;
    if (!ue_hoechstens(b, 4095, breite_mb) || !ue_hoechstens(b, 4095, hoehe_einheiten)) return false;
    auto nur_bilder = b.bit();
    if (!nur_bilder) return false;
    // The macroblock-adaptive flag is present only when the stream may contain fields.
    if (!*nur_bilder && !b.ueberspringen(1)) return false;
    if (!b.ueberspringen(1)) return false;
    uint32_t links = 0, rechts = 0, oben = 0, unten = 0;
    if (!rand_lesen(b, links, rechts, oben, unten)) return false;
    // Sizes are stored in macroblocks of 16 pixels, minus one: 119 gives 1920. With frames only,
    // height 67 gives 68 * 16 = 1088; with fields allowed, a unit counts double, so 33 gives 34 *
    // 16 * 2 = 1088.
    uint64_t breite = (uint64_t(breite_mb) + 1) * 16;
    uint64_t hoehe = (uint64_t(hoehe_einheiten) + 1) * 16 * (2 - *nur_bilder);
    // Cropping counts in chroma samples, and vertically also in field pairs when fields are
    // allowed. For 4:2:0 frames a bottom offset of 4 removes 2 * 4 = 8 rows, so 1088 becomes 1080.
    // Separately coded planes count like monochrome, in single pixels.
    uint64_t einheit_x = (chroma == 0 || getrennt) ? 1 : (chroma == 3 ? 1 : 2);
    uint64_t einheit_y = ((chroma == 0 || getrennt) ? 1 : (chroma == 1 ? 2 : 1)) * (2 - *nur_bilder);
    uint64_t weg_x = einheit_x * (uint64_t(links) + rechts), weg_y = einheit_y * (uint64_t(oben) + unten);
    // Cropping must leave at least one pixel each way; this also keeps the unsigned subtractions
    // below from wrapping.
    if (weg_x >= breite || weg_y >= hoehe) return false;
    f.kodierte_breite = uint32_t(breite);
    f.kodierte_hoehe = uint32_t(hoehe);
    f.breite = uint32_t(breite - weg_x);
    f.hoehe = uint32_t(hoehe - weg_y);
    f.chroma_format_idc = chroma;
    f.bittiefe_luma = luma8 + 8;
    f.bittiefe_chroma = chroma8 + 8;
    // A VUI that fails halfway may have set some fields, so all of them go back to unspecified,
    // while the size read before stays valid.
    if (!vui_lesen(b, vui)) vui = Vui{};
    return true;
}

// Skips profile_tier_level with its sub-layer parts.
bool hevc_ptl(BitLeser& b, uint32_t unterschichten, uint32_t& profil) {
    auto kopf = b.bits(8);
    if (!kopf || !b.ueberspringen(88)) return false;  // flags and level_idc
    profil = *kopf & 0x1F;
    bool profil_da[8] = {}, stufe_da[8] = {};
    for (uint32_t i = 0; i < unterschichten; ++i) {
        auto p = b.bit(), s = b.bit();
        if (!p || !s) return false;
        profil_da[i] = *p;
        stufe_da[i] = *s;
    }
    // With sub-layers present, their flag pairs are padded to eight pairs, 16 bits in total: two
    // sub-layers use 4 bits and 12 are skipped. Without sub-layers there is no padding.
    if (unterschichten > 0 && !b.ueberspringen(2 * (8 - unterschichten))) return false;
    for (uint32_t i = 0; i < unterschichten; ++i) {
        if (profil_da[i] && !b.ueberspringen(88)) return false;
        if (stufe_da[i] && !b.ueberspringen(8)) return false;
    }
    return true;
}

bool hevc_skalierungslisten(BitLeser& b) {
    for (int groesse = 0; groesse < 4; ++groesse) {
        // The largest size has only matrices 0 and 3, hence the step of 3.
        for (int matrix = 0; matrix < 6; matrix += (groesse == 3 ? 3 : 1)) {
            auto vorhersage = b.bit();
            if (!vorhersage) return false;
            if (!*vorhersage) {
                if (!ue_ueberspringen(b)) return false;
                continue;
            }
            // Gives 16 coefficients for the smallest size and 64 for the others, as larger
            // matrices are sent subsampled. From size index 2 on, a separate DC value precedes
            // them.
            int anzahl = std::min(64, 1 << (4 + (groesse << 1)));
            if (groesse > 1 && !se_ueberspringen(b)) return false;
            for (int i = 0; i < anzahl; ++i)
                if (!se_ueberspringen(b)) return false;
        }
    }
    return true;
}

// st_ref_pic_set(idx); anzahl[] holds NumDeltaPocs of the sets read so far.
bool hevc_kurzzeit_satz(BitLeser& b, uint32_t idx, uint32_t* anzahl) {
    bool vorhersage = false;
    if (idx != 0) {
        auto f = b.bit();
        if (!f) return false;
        vorhersage = *f;
    }
    if (vorhersage) {
        if (!b.ueberspringen(1)) return false;
        uint32_t betrag = 0;
        if (!ue_hoechstens(b, 32767, betrag)) return false;
        uint32_t zahl = 0;
        // The bound is inclusive: one round for each delta of the previous set plus one for that
        // set itself. With 3 deltas before, four rounds follow; if one of them has both flags 0,
        // the new count is 3.
        for (uint32_t j = 0; j <= anzahl[idx - 1]; ++j) {
            auto benutzt = b.bit();
            if (!benutzt) return false;
            bool delta = true;
            if (!*benutzt) {
                auto d = b.bit();
                if (!d) return false;
                delta = *d;
            }
            if (*benutzt || delta) ++zahl;
        }
        // Matches the limit of 16 + 16 for an explicit set, so the next predicted set loops at
        // most 33 times.
        if (zahl > 32) return false;
        anzahl[idx] = zahl;
        return true;
    }
    uint32_t negativ = 0, positiv = 0;
    if (!ue_hoechstens(b, 16, negativ) || !ue_hoechstens(b, 16, positiv)) return false;
    for (uint32_t i = 0; i < negativ + positiv; ++i) {
        uint32_t w = 0;
        if (!ue_hoechstens(b, 32767, w) || !b.ueberspringen(1)) return false;
    }
    anzahl[idx] = negativ + positiv;
    return true;
}

// Unlike H.264, the size is given directly in pixels and the NAL header has two bytes. `f` is only
// usable when this returns true.
bool hevc_sps_lesen(const Bytes& nal, Formatbeschreibung& f, Vui& vui) {
    if (nal.size() < 3 || ((nal[0] >> 1) & 0x3F) != 33) return false;
    Bytes rbsp = emulationsschutz_entfernen(ByteSpan(nal).subspan(2));
    BitLeser b(rbsp);
    auto kopf = b.bits(8);
    if (!kopf) return false;
    uint32_t unterschichten = (*kopf >> 1) & 7;
    // The field holds the sub-layer count minus one; 7 is not allowed, and `hevc_ptl` relies on
    // this bound.
    if (unterschichten > 6) return false;
    uint32_t profil = 0;
    if (!hevc_ptl(b, unterschichten, profil)) return false;
    f.profil = profil;
    uint32_t id = 0, chroma = 0, breite = 0, hoehe = 0;
    if (!ue_hoechstens(b, 15, id) || !ue_hoechstens(b, 3, chroma)) return false;
    if (chroma == 3 && !b.ueberspringen(1)) return false;
    if (!ue_hoechstens(b, 65535, breite) || !ue_hoechstens(b, 65535, hoehe)) return false;
    uint32_t links = 0, rechts = 0, oben = 0, unten = 0;
    if (!rand_lesen(b, links, rechts, oben, unten)) return false;
    uint32_t luma8 = 0, chroma8 = 0, poc_bits = 0;
    if (!ue_hoechstens(b, 8, luma8) || !ue_hoechstens(b, 8, chroma8) || !ue_hoechstens(b, 12, poc_bits))
        return false;
    // Offsets count in chroma samples: 4:2:0 halves both directions, 4:2:2 only the width. A 1920
    // x 1088 picture in 4:2:0 with a bottom offset of 4 shows 1080 rows.
    uint64_t einheit_x = (chroma == 1 || chroma == 2) ? 2 : 1;
    uint64_t einheit_y = chroma == 1 ? 2 : 1;
    uint64_t weg_x = einheit_x * (uint64_t(links) + rechts), weg_y = einheit_y * (uint64_t(oben) + unten);
    if (breite == 0 || hoehe == 0 || weg_x >= breite || weg_y >= hoehe) return false;
    f.kodierte_breite = breite;
    f.kodierte_hoehe = hoehe;
    f.breite = uint32_t(breite - weg_x);
    f.hoehe = uint32_t(hoehe - weg_y);
    f.chroma_format_idc = chroma;
    f.bittiefe_luma = luma8 + 8;
    f.bittiefe_chroma = chroma8 + 8;

    // The rest only leads to the VUI; a stream cut short there has no colour.
    auto rest = [&]() -> bool {
        auto ordnung = b.bit();
        if (!ordnung) return false;
        // With the flag set, three numbers follow for every layer, otherwise only for the highest.
        // For `unterschichten` 2 that is three rounds or one.
        for (uint32_t i = *ordnung ? 0 : unterschichten; i <= unterschichten; ++i)
            if (!ue_ueberspringen(b, 3)) return false;
        if (!ue_ueberspringen(b, 6)) return false;
        auto skalierung = b.bit();
        if (!skalierung) return false;
        if (*skalierung) {
            auto daten = b.bit();
            if (!daten || (*daten && !hevc_skalierungslisten(b))) return false;
        }
        if (!b.ueberspringen(2)) return false;  // amp, sample adaptive offset
        auto pcm = b.bit();
        if (!pcm) return false;
        if (*pcm && (!b.ueberspringen(8) || !ue_ueberspringen(b, 2) || !b.ueberspringen(1))) return false;
        uint32_t saetze = 0;
        if (!ue_hoechstens(b, 64, saetze)) return false;
        uint32_t anzahl[65] = {};
        for (uint32_t i = 0; i < saetze; ++i)
            if (!hevc_kurzzeit_satz(b, i, anzahl)) return false;
        auto langzeit = b.bit();
        if (!langzeit) return false;
        if (*langzeit) {
            uint32_t lt = 0;
            if (!ue_hoechstens(b, 32, lt)) return false;
            // `poc_bits` is stored minus 4, and each entry has a one-bit flag after its order
            // count: a stored 4 means 8 + 1 = 9 bits.
            for (uint32_t i = 0; i < lt; ++i)
                if (!b.ueberspringen(poc_bits + 4 + 1)) return false;
        }
        if (!b.ueberspringen(2)) return false;  // temporal mvp, strong intra smoothing
        return vui_lesen(b, vui);
    };
    // Drops colour values from a partly read VUI; size and bit depth above remain.
    if (!rest()) vui = Vui{};
    return true;
}

void erweiterungen_setzen(Formatbeschreibung& f, const Vui& vui) {
    f.voller_bereich = vui.voller_bereich;
    f.primaerfarben = primaerfarben_text(vui.primaer);
    f.transfer = transfer_text(vui.transfer);
    f.matrix = matrix_text(vui.matrix);
}

// Returns 0 on success, otherwise a FORMAT_ code, and `aus` is assigned only on success. Sets may
// come in any mixture of types; within one type their order is kept, so the first SPS given is the
// one that describes the format.
int32_t bauen(Videocodec codec, std::span<const ByteSpan> saetze, int nal_laenge, FormatRef& aus) {
    if (nal_laenge != 1 && nal_laenge != 2 && nal_laenge != 4) return FORMAT_UNGUELTIGER_PARAMETER;
    auto f = std::make_shared<Formatbeschreibung>();
    f->codec = codec;
    f->nal_laenge = nal_laenge;
    for (ByteSpan s : saetze) {
        if (s.empty()) return FORMAT_UNGUELTIGER_PARAMETER;
        Bytes satz(s.begin(), s.end());
        if (codec == Videocodec::H264) {
            uint8_t typ = s[0] & 0x1F;
            if (typ == 7) f->sps.push_back(std::move(satz));
            else if (typ == 8) f->pps.push_back(std::move(satz));
            else return FORMAT_UNGUELTIGER_PARAMETER;
        } else {
            if (s.size() < 2) return FORMAT_UNGUELTIGER_PARAMETER;
            uint8_t typ = (s[0] >> 1) & 0x3F;
            if (typ == 32) f->vps.push_back(std::move(satz));
            else if (typ == 33) f->sps.push_back(std::move(satz));
            else if (typ == 34) f->pps.push_back(std::move(satz));
            else return FORMAT_UNGUELTIGER_PARAMETER;
        }
    }
    if (f->sps.empty() || f->pps.empty() || (codec == Videocodec::HEVC && f->vps.empty()))
        return FORMAT_UNGUELTIGER_PARAMETER;
    if (f->vps.size() > satzkennungen(codec, Satzart::VPS) || f->sps.size() > satzkennungen(codec, Satzart::SPS) ||
        f->pps.size() > satzkennungen(codec, Satzart::PPS))
        return FORMAT_ZU_VIELE_SAETZE;
    auto lesen = [codec](const Bytes& sps, Formatbeschreibung& g, Vui& v) {
        return codec == Videocodec::H264 ? h264_sps_lesen(sps, g, v) : hevc_sps_lesen(sps, g, v);
    };
    // The coded size may exceed the limit by up to 64, because it is padded to whole blocks: 1080
    // visible rows may be coded as 1088.
    auto zu_gross = [](const Formatbeschreibung& g) {
        return g.breite > PUFFER_HOECHSTE_SEITE || g.hoehe > PUFFER_HOECHSTE_SEITE ||
               g.kodierte_breite > PUFFER_HOECHSTE_SEITE + 64 || g.kodierte_hoehe > PUFFER_HOECHSTE_SEITE + 64;
    };
    Vui vui;
    if (!lesen(f->sps.front(), *f, vui)) return FORMAT_UNGUELTIGER_PARAMETER;
    if (zu_gross(*f)) return FORMAT_BILD_ZU_GROSS;
    // Every SPS, not only the first: a PPS may refer to any of them, and the
    // decoder would size its pictures by that one.
    for (size_t i = 1; i < f->sps.size(); ++i) {
        // Parsed into throwaway objects, so that a later SPS is checked without overwriting the
        // values of the first.
        Formatbeschreibung weitere;
        Vui v;
        if (!lesen(f->sps[i], weitere, v)) return FORMAT_UNGUELTIGER_PARAMETER;
        if (zu_gross(weitere)) return FORMAT_BILD_ZU_GROSS;
    }
    erweiterungen_setzen(*f, vui);
    aus = std::move(f);
    return 0;
}

}  // namespace

// Names the profiles whose SPS carries chroma format, bit depths and scaling lists.
// `h264_sps_lesen` depends on it for the layout: a wrong answer would shift every field after the
// id.
bool h264_hohes_profil(uint32_t profil) {
    switch (profil) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86:
        case 118: case 128: case 138: case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

// The number of ids of a kind, used both as the largest count in `bauen` and as the exclusive
// upper bound for an id. H.264 has no VPS and gets 0.
uint32_t satzkennungen(Videocodec codec, Satzart art) {
    if (codec == Videocodec::H264) return art == Satzart::SPS ? 32 : art == Satzart::PPS ? 256 : 0;
    return art == Satzart::PPS ? 64 : 16;
}

// Reads just far enough to find the set's own id; none if the NAL type does not match `art`, the
// data is too short or the id is out of range.
std::optional<uint32_t> satzkennung_lesen(Videocodec codec, Satzart art, ByteSpan nal) {
    const bool h264 = codec == Videocodec::H264;
    const uint32_t grenze = satzkennungen(codec, art);
    const size_t kopf = h264 ? 1 : 2;
    if (grenze == 0 || nal.size() <= kopf) return std::nullopt;
    static constexpr uint8_t H264_TYP[] = {0, 7, 8}, HEVC_TYP[] = {32, 33, 34};
    const uint8_t typ = h264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F;
    // The value of `art` is the table index, so both tables must follow the order VPS, SPS, PPS.
    // The 0 for an H.264 VPS is never compared, since `grenze` 0 has already returned.
    if (typ != (h264 ? H264_TYP : HEVC_TYP)[size_t(art)]) return std::nullopt;
    // The id comes early, at the latest after a profile with seven sub-layers.
    const Bytes rbsp = emulationsschutz_entfernen(nal.subspan(kopf, std::min<size_t>(nal.size() - kopf, 256)));
    BitLeser b(rbsp);
    std::optional<uint32_t> id;
    if (art == Satzart::VPS) {
        id = b.bits(4);
    } else if (art == Satzart::SPS && h264) {
        if (b.ueberspringen(24)) id = b.ue();  // after profile, constraints and level
    } else if (art == Satzart::SPS) {
        const auto erst = b.bits(8);
        // A failed read yields 7, which the check below rejects together with a genuine 7.
        const uint32_t unterschichten = erst ? (*erst >> 1) & 7 : 7;
        uint32_t profil = 0;
        if (unterschichten <= 6 && hevc_ptl(b, unterschichten, profil)) id = b.ue();
    } else {
        id = b.ue();
    }
    if (!id || *id >= grenze) return std::nullopt;
    return id;
}

// Numbers the sets as one sequence: VPS, then SPS, then PPS. With 1, 1 and 2 of them, index 3
// becomes 2, then 1, the second PPS; index 4 gives null. The pointer refers into this object's
// vectors and lives no longer than their elements.
const Bytes* Formatbeschreibung::parametersatz(size_t i) const {
    if (i < vps.size()) return &vps[i];
    i -= vps.size();
    if (i < sps.size()) return &sps[i];
    i -= sps.size();
    if (i < pps.size()) return &pps[i];
    return nullptr;
}

int32_t formatbeschreibung_h264(std::span<const ByteSpan> saetze, int nal_laenge, FormatRef& aus) {
    return bauen(Videocodec::H264, saetze, nal_laenge, aus);
}

int32_t formatbeschreibung_hevc(std::span<const ByteSpan> saetze, int nal_laenge, FormatRef& aus) {
    return bauen(Videocodec::HEVC, saetze, nal_laenge, aus);
}

// Drops a 03 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. The header must already
// be cut off by the caller if it is not wanted in the result.
Bytes emulationsschutz_entfernen(ByteSpan nal) {
    Bytes aus;
    aus.reserve(nal.size());
    int nullen = 0;
    for (uint8_t b : nal) {
        if (b == 0x03 && nullen >= 2) {
            // Counting starts afresh after a dropped byte: 00 00 03 00 00 03 becomes four zeros,
            // as the second 03 again follows two.
            nullen = 0;
            continue;
        }
        aus.push_back(b);
        nullen = b == 0 ? nullen + 1 : 0;
    }
    return aus;
}

std::optional<std::string> primaerfarben_text(uint8_t code) { return farbtext(PRIMAER, code); }
std::optional<std::string> transfer_text(uint8_t code) { return farbtext(TRANSFER, code); }
std::optional<std::string> matrix_text(uint8_t code) { return farbtext(MATRIX, code); }
uint8_t primaerfarben_code(std::string_view text) { return farbcode(PRIMAER, text); }
uint8_t transfer_code(std::string_view text) { return farbcode(TRANSFER, text); }
uint8_t matrix_code(std::string_view text) { return farbcode(MATRIX, text); }

}  // namespace vx
