/*
 * Turns a viewer's decoder list and situation into one encoding candidate with a reason code.
 * Bytes from the handshake or a list message become a `DecoderListe`; the choice then filters the
 * caller's rows by eligibility, orders the rest by preference, and finds the reason by running the
 * same choice again with the situation left out. The functions keep no state between calls. The
 * folding watcher holds its timers in a `FaltWaechter` that the caller passes in again on each
 * tick. The remaining functions encode the results as messages or log text.
 */
#include "host/kodierung/codecwahl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "draht/codecklasse.h"
#include "draht/codecwahl.h"
#include "draht/hostmeldungen.h"
#include "host/kodierung/kandidaten.h"
#include "plattform/kompression.h"

namespace vx::host {

namespace {

// The entry reader takes eight bytes: four single bytes and two 16-bit sizes. Longer entries are
// accepted and their tail is ignored, so an entry may grow without breaking this reader.
constexpr size_t EINTRAG_MINDESTENS = 8;
// Pixels per second at the encoded, doubled size. A 1920x1080 picture folds into 3840x2160: at 60
// fps that is 497,664,000 and passes, at 120 fps it is 995,328,000 and passes only the higher
// limit.
constexpr uint64_t PIXEL_GRENZE = 600'000'000, PIXEL_GRENZE_HOCH = 1'000'000'000;
// Compared with `>`, so a span of exactly 10,000,000 microseconds is the first that counts.
constexpr uint64_t WAECHTER_FRIST_US = 9'999'999;

// Six bytes are the minimum; the frame rate follows at 8 and the data rate at 12, and a shorter
// item leaves them 0, meaning unknown. `z` is written only on success, with `da` set to 1 whatever
// version was sent.
bool zusatz_lesen(ByteLeser wert, uint8_t laenge, DecoderZusatz& z) {
    uint8_t version = 0, flags = 0;
    uint16_t b = 0, h = 0, fps = 0;
    uint32_t kbit = 0;
    if (!wert.u8(version) || version == 0 || !wert.u8(flags) || !wert.u16le(b) || !wert.u16le(h)) return false;
    if (laenge >= 8) wert.u16le(fps);
    if (laenge >= 12) wert.u32le(kbit);
    z = DecoderZusatz{1, flags, b, h, fps, kbit};
    return true;
}

// Entries of the list whose decoder matches a row: same codec and chroma,
// enough bit depth; `mit_groesse` also checks the entry's size limits.
bool passt(const DecoderEintrag& e, draht::Codecklasse codec, uint8_t nativ444, uint8_t zehn_bit, uint32_t b, uint32_t h,
           bool mit_groesse) {
    // Chroma must match exactly, so a 4:4:4 entry does not cover a 4:2:0 row. Bit depth is a
    // minimum, so a 10-bit entry covers an 8-bit row.
    if (e.codec != draht::codecklasse_byte(codec) || (e.voll444 != 0) != (nativ444 != 0) || e.bittiefe < (zehn_bit ? 10 : 8)) return false;
    if (!mit_groesse) return true;
    // Width and height are compared separately, without turning the picture: a 1080x1920 row fails
    // an entry limited to 1920x1080.
    return (e.breite == 0 || b <= e.breite) && (e.hoehe == 0 || h <= e.hoehe);
}

// HEVC and H.264: the classes a row needs no folding or other care for.
bool gewoehnlicher_codec(const WahlKandidat& r) {
    return r.codec == draht::Codecklasse::Hevc || r.codec == draht::Codecklasse::H264;
}

// One entry has to satisfy everything by itself; the limits of two entries are not combined. With
// `hardware` set, software entries are passed over.
bool eintrag_da(const DecoderListe& l, const WahlKandidat& z, bool hardware, bool mit_groesse) {
    for (size_t i = 0; i < l.anzahl; ++i) {
        const DecoderEintrag& e = l.eintraege[i];
        if (hardware && e.art == 0) continue;
        if (passt(e, z.codec, z.nativ444, z.zehn_bit, z.breite, z.hoehe, mit_groesse)) return true;
    }
    return false;
}

// A folded row decodes as a plain HEVC 4:2:0 stream of its (doubled) size.
bool falt_decoder_da(const DecoderListe& l, const WahlKandidat& z) {
    for (size_t i = 0; i < l.anzahl; ++i) {
        const DecoderEintrag& e = l.eintraege[i];
        if (e.art != 0 && passt(e, draht::Codecklasse::Hevc, 0, z.zehn_bit, z.breite, z.hoehe, true)) return true;
    }
    return false;
}

// The viewer's size hint names the largest picture it shows, so a folded
// row is measured by the picture it carries (half the encoded size).
bool in_faltgrenze(const DecoderZusatz& z, const WahlKandidat& r) {
    // A viewer limit of 1920 accepts an encoded width of 3840.
    return (z.falt_breite == 0 || r.breite / 2 <= z.falt_breite) && (z.falt_hoehe == 0 || r.hoehe / 2 <= z.falt_hoehe);
}

// An unknown frame rate counts as 60, so the pixel and data rate checks still have a usable
// factor.
uint32_t lage_bildrate(const CodecLage* lage) { return lage && lage->bildrate ? lage->bildrate : 60; }

uint64_t pixel_grenze(const DecoderListe& l) { return (l.zusatz.flags & 8) ? PIXEL_GRENZE_HOCH : PIXEL_GRENZE; }

// The cast comes first so the whole product is formed in 64 bits; 7680x4320 at 240 fps is
// 7,962,624,000 and would wrap in 32. A product equal to the limit still passes.
bool pixelrate_zu_hoch(const DecoderListe& l, const WahlKandidat& r, uint32_t fps) {
    return uint64_t(r.breite) * fps * r.hoehe > pixel_grenze(l);
}

// The threshold is computed from the picture size, hence the halves. For a 3840x2160 row at 60 fps
// it is 24,883 kbit/s, so a link of 20,000 is too tight. An unknown rate of 0 does not rule
// folding out.
bool rate_zu_knapp(const CodecLage& lage, const WahlKandidat& r, uint32_t fps) {
    return lage.kbit != 0 && lage.kbit < vx_ah_falt_schwelle_kbit(r.breite / 2, r.hoehe / 2, fps);
}

// Filter of the automatic choice. An ordinary row is content with any matching decoder, software
// included, while a folded row needs hardware on both ends and the viewer's hints. `mit_lage` set
// to false skips the checks that depend on the moment.
bool waehlbar(const WahlKandidat& r, const DecoderListe& l, const CodecLage* lage, bool mit_lage) {
    if (!r.gefaltet) return r.nutzbar && gewoehnlicher_codec(r) && eintrag_da(l, r, false, true);
    const DecoderZusatz& z = l.zusatz;
    if (!z.da || r.ausgenommen || !r.nutzbar || !r.hardware || r.codec != draht::Codecklasse::Hevc || r.nativ444) return false;
    if ((lage && lage->hdr_gewuenscht) || !(z.flags & 1) || !in_faltgrenze(z, r) || !falt_decoder_da(l, r))
        return false;
    // The HDR test above holds even without the situation. A folded row barred by HDR is therefore
    // absent from both runs, and the second run does not report it as lost.
    if (!mit_lage || !lage) return true;
    uint32_t fps = lage_bildrate(lage);
    return !lage->spielmodus && !lage->faltung_ausgeschlossen && !lage->leitung_zu_schmal &&
           !pixelrate_zu_hoch(l, r, fps) && !rate_zu_knapp(*lage, r, fps);
}

// The weights 8, 4, 2 and 1 do not overlap, so one higher trait outweighs all lower ones together:
// native 4:4:4 in 8-bit H.264 gives 8 and beats a folded 10-bit HEVC row with 4 + 2 + 1 = 7.
int rang(const WahlKandidat& r, bool mit_faltung) {
    return 8 * (r.nativ444 != 0) + (mit_faltung ? 4 * (r.gefaltet != 0) : 0) + 2 * (r.zehn_bit != 0) + (r.codec == draht::Codecklasse::Hevc);
}

// Lower is better: 0 for hardware on both sides, 1 for the host alone, 2 for the viewer alone, 3
// for neither. Host hardware thus weighs more than viewer hardware.
int strafe(const WahlKandidat& r, const DecoderListe& l) {
    bool zuschauer_hw = r.gefaltet ? falt_decoder_da(l, r) : eintrag_da(l, r, true, true);
    return r.hardware ? (zuschauer_hw ? 0 : 1) : (zuschauer_hw ? 2 : 3);
}

// The order of preference between two eligible rows. Where the rows were
// timed at their own sizes, keeping the frame budget comes first: a fitted
// H.264 stream that keeps up beats an unfitted one this host cannot encode
// in time.
bool vorzuziehen(const WahlKandidat& r, const WahlKandidat& best, const DecoderListe& l, bool nach_tempo) {
    if (nach_tempo && r.hardware != best.hardware) return r.hardware != 0;
    if (r.eingepasst != best.eingepasst) return !r.eingepasst;
    const int sr = strafe(r, l), sb = strafe(best, l);
    if (sr != sb) return sr < sb;
    if (rang(r, true) != rang(best, true)) return rang(r, true) > rang(best, true);
    // The lower index breaks the last tie, so with distinct indices the result does not depend on
    // the order of the rows.
    return r.index < best.index;
}

// The returned pointer points into `zeilen` and is valid only as long as those rows are. Null
// means that no row is eligible.
const WahlKandidat* bester_kandidat(std::span<const WahlKandidat> zeilen, const DecoderListe& l,
                                    const CodecLage* lage, bool mit_lage) {
    // A single row timed at its size switches the whole comparison to tempo first.
    const bool nach_tempo =
        std::any_of(zeilen.begin(), zeilen.end(), [](const WahlKandidat& r) { return r.tempo_bei_groesse != 0; });
    const WahlKandidat* best = nullptr;
    for (const WahlKandidat& r : zeilen) {
        if (!waehlbar(r, l, lage, mit_lage)) continue;
        if (!best || vorzuziehen(r, *best, l, nach_tempo)) best = &r;
    }
    // In tempo mode the ordering puts rows with `hardware` set first, so a best row without it
    // proves that no eligible row has it.
    if (!best || !nach_tempo || best->hardware) return best;
    // No eligible row keeps the budget at its size: the one that encodes
    // the most pictures a second there.
    const WahlKandidat* schnellster = nullptr;
    for (const WahlKandidat& r : zeilen) {
        // Unmeasured rows cannot compete for speed. If no eligible row was measured, the best one
        // by preference is returned after all.
        if (!waehlbar(r, l, lage, mit_lage) || r.bilder_je_s <= 0) continue;
        if (!schnellster || r.bilder_je_s > schnellster->bilder_je_s ||
            (r.bilder_je_s == schnellster->bilder_je_s && vorzuziehen(r, *schnellster, l, true)))
            schnellster = &r;
    }
    return schnellster ? schnellster : best;
}

// A manual wish skips the decoder entries and the situation. Only a folded row still needs the
// viewer's consent and size limit, because the viewer has to unfold the picture.
bool manuell_annehmbar(const WahlKandidat& r, const DecoderListe& l) {
    if (!r.nutzbar) return false;
    if (r.gefaltet) return r.codec == draht::Codecklasse::Hevc && l.zusatz.da && (l.zusatz.flags & 1) && in_faltgrenze(l.zusatz, r);
    return gewoehnlicher_codec(r);
}

// Why folding lost to the situation; 0 when it did not.
uint8_t faltung_verloren(const WahlKandidat& gefaltet, const DecoderListe& l, const CodecLage* lage) {
    // The first matching reason wins, so gaming hides a narrow link. Without a situation the
    // defaults apply, and only the pixel rate at 60 fps can then speak against folding.
    CodecLage ohne;
    const CodecLage& g = lage ? *lage : ohne;
    uint32_t fps = lage_bildrate(lage);
    if (g.spielmodus) return 11;
    if (g.faltung_ausgeschlossen || pixelrate_zu_hoch(l, gefaltet, fps)) return 12;
    if (g.leitung_zu_schmal || rate_zu_knapp(g, gefaltet, fps)) return 10;
    return 0;
}

// Chroma, depth and size are ignored on purpose here: the question is only whether there is
// hardware HEVC decoding of some kind.
bool hevc_hardware_decoder(const DecoderListe& l) {
    for (size_t i = 0; i < l.anzahl; ++i)
        if (l.eintraege[i].codec == draht::codecklasse_byte(draht::Codecklasse::Hevc) && l.eintraege[i].art != 0)
            return true;
    return false;
}

// Reasons for a choice C that is not folded.
uint8_t grund_ohne_faltung(std::span<const WahlKandidat> zeilen, const DecoderListe& l, const WahlKandidat& c) {
    auto gewoehnlich = [](const WahlKandidat& r) { return r.nutzbar && !r.gefaltet && gewoehnlicher_codec(r); };
    // C has no hardware decoder at its size. The result is 4 if some ordinary row would have one
    // with the size limits left out, otherwise 5.
    if (!eintrag_da(l, c, true, true)) {
        for (const WahlKandidat& r : zeilen)
            if (gewoehnlich(r) && eintrag_da(l, r, true, false)) return 4;
        return 5;
    }
    const WahlKandidat* besser = nullptr;
    bool decoder_ohne_groesse = false;
    for (const WahlKandidat& r : zeilen) {
        // A row counts as better only with a higher rank, and a row without host hardware only if
        // C lacks it too; otherwise a software row would pass for a missed chance.
        if (!gewoehnlich(r) || rang(r, false) <= rang(c, false) || !(r.hardware || !c.hardware)) continue;
        if (eintrag_da(l, r, true, false)) decoder_ohne_groesse = true;
        if (!besser || rang(r, false) > rang(*besser, false)) besser = &r;
    }
    // Nothing outranks C. A hardware HEVC row with 10 bits and native 4:4:4 needs no excuse and
    // gets 0, any other row gets 6.
    if (!besser) return c.hardware && c.codec == draht::Codecklasse::Hevc && c.zehn_bit && c.nativ444 ? 0 : 6;
    if (decoder_ohne_groesse) return 4;
    // Names the first trait that the better row has and C lacks, in the order chroma, depth,
    // codec. An 8-bit 4:2:0 HEVC row against a 10-bit one gives 2. An H.264 choice for a viewer
    // without hardware HEVC gives 3 at once.
    if (c.codec == draht::Codecklasse::Hevc || hevc_hardware_decoder(l)) {
        if (besser->nativ444 && !c.nativ444) return 1;
        if (besser->zehn_bit && !c.zehn_bit) return 2;
        if (c.codec == draht::Codecklasse::H264 && besser->codec == draht::Codecklasse::Hevc) return 3;
        return 6;
    }
    return 3;
}

const char* codec_name(uint8_t c) {
    const Ergebnis<draht::Codecklasse> klasse = draht::codecklasse_lesen(c);
    return klasse ? draht::codecklasse_name(*klasse) : "?";
}

const char* art_name(uint8_t a) {
    static constexpr const char* NAMEN[] = {"Software", "NVDEC", "QSV", "D3D11VA", "libavcodec"};
    // Kinds above 4 still print as hardware, in line with the rule that only 0 is software.
    return a <= 4 ? NAMEN[a] : "Hardware";
}

}  // namespace

// Reads five header bytes, `n` entries of `groesse` bytes and then the optional items. Everything
// is collected in a local list, so `aus` keeps its old content when the function returns false.
bool vx_ah_liste_lesen(ByteSpan daten, DecoderListe& aus) {
    if (daten.size() <= 4) return false;
    ByteLeser r(daten);
    uint8_t version = 0, manuell = 0, kandidat = 0, n = 0, groesse = 0;
    r.u8(version);
    r.u8(manuell);
    r.u8(kandidat);
    r.u8(n);
    r.u8(groesse);
    // Checking the room for all entries up front means that the reads in the loop cannot run
    // short.
    if (!r.ok() || version == 0 || groesse < EINTRAG_MINDESTENS || r.rest() < size_t(n) * groesse) return false;
    DecoderListe l;
    l.manuell = manuell == 1;
    l.kandidat = kandidat;
    for (size_t i = 0; i < n; ++i) {
        ByteSpan roh;
        r.bytes(groesse, roh);
        // Entries beyond the sixteenth are dropped but still consumed, so that the reader stands
        // at the first item afterwards.
        if (i >= DECODERLISTE_EINTRAEGE) continue;
        ByteLeser e(roh);
        DecoderEintrag& d = l.eintraege[l.anzahl++];
        e.u8(d.codec);
        e.u8(d.voll444);
        d.voll444 = d.voll444 != 0;
        e.u8(d.bittiefe);
        e.u8(d.art);
        e.u16le(d.breite);
        e.u16le(d.hoehe);
    }
    // Type-length-value items; the walk stops at an item that runs past the end.
    while (r.rest() >= 2) {
        uint8_t typ = 0, laenge = 0;
        ByteSpan wert;
        if (!r.u8(typ) || !r.u8(laenge) || !r.bytes(laenge, wert)) break;
        // The first valid item of type 1 ends the walk. One that fails to parse is passed over
        // like an unknown type, and a later one can still supply the hints.
        if (typ == 1 && laenge >= 6 && zusatz_lesen(ByteLeser(wert), laenge, l.zusatz)) break;
    }
    aus = l;
    return true;
}

// Skips a name of at most 40 bytes and a flags byte, then walks the typed entries. The first entry
// of type 1 decides: if its list is unreadable, the result is false and no later entry is tried.
bool vx_ah_aus_nachricht3(ByteSpan nutzlast, DecoderListe& aus) {
    ByteLeser r(nutzlast);
    std::array<uint8_t, 4> magie{};
    uint8_t name_laenge = 0, flags = 0;
    if (!r.feld(magie) || std::memcmp(magie.data(), "VXN1", 4) != 0 || !r.u8(name_laenge) || name_laenge > 40 ||
        !r.ueberspringen(name_laenge) || !r.u8(flags))
        return false;
    while (r.rest() >= 2) {
        uint8_t typ = 0;
        ByteLeser wert(ByteSpan{});
        if (!r.u8(typ) || !r.u8_laenge_praefix(wert)) return false;
        if (typ == 1) return vx_ah_liste_lesen(wert.rest_bytes(), aus);
    }
    return false;
}

std::string vx_ah_liste_text(const DecoderListe& l) {
    char t[64];
    std::string s;
    if (l.manuell) {
        std::snprintf(t, sizeof t, "manuell Kandidat %u;", l.kandidat);
        s = t;
    } else {
        s = "automatisch;";
    }
    for (size_t i = 0; i < l.anzahl; ++i) {
        const DecoderEintrag& e = l.eintraege[i];
        std::snprintf(t, sizeof t, "%s %s %s %u Bit %s", i ? "," : "", codec_name(e.codec),
                      e.voll444 ? "4:4:4" : "4:2:0", e.bittiefe, art_name(e.art));
        s += t;
        if (e.breite || e.hoehe) {
            std::snprintf(t, sizeof t, " bis %ux%u", e.breite, e.hoehe);
            s += t;
        }
    }
    if (l.anzahl == 0) s += " keine Eintraege";
    if (l.zusatz.da) {
        uint8_t f = l.zusatz.flags & 3;
        s += std::string("; faltet ") + (f == 3 ? "SDR und PQ" : f == 1 ? "SDR" : f == 2 ? "PQ" : "nicht");
        if (l.zusatz.falt_breite || l.zusatz.falt_hoehe) {
            std::snprintf(t, sizeof t, " bis %ux%u", l.zusatz.falt_breite, l.zusatz.falt_hoehe);
            s += t;
        }
    }
    return s;
}

// A nonzero frame rate in the hints makes them win for all three values; the host settings are
// used only without it, and the data rate is then unknown. Out-of-range values are clamped, so 500
// fps becomes 240 and 1,000 kbit/s becomes 2,000, while 0 stays 0.
CodecLage vx_ah_lage_beim_verbinden(const DecoderListe* l, bool spielmodus, int32_t bildrate) {
    CodecLage g;
    if (!l || !l->zusatz.da) return g;
    const DecoderZusatz& z = l->zusatz;
    if (z.bildrate != 0) {
        g.spielmodus = (z.flags & 4) ? 1 : 0;
        g.bildrate = std::clamp<uint32_t>(z.bildrate, 10, 240);
        g.kbit = z.kbit == 0 ? 0 : std::clamp<uint32_t>(z.kbit, 2000, 500'000);
    } else {
        g.spielmodus = spielmodus ? 1 : 0;
        g.bildrate = bildrate <= 0 ? 0 : uint32_t(std::clamp<int32_t>(bildrate, 10, 240));
    }
    return g;
}

bool vx_ah_waehlen_lage(std::span<const WahlKandidat> zeilen, const DecoderListe* liste, const CodecLage* lage,
                        CodecErgebnis& aus) {
    if (!liste || zeilen.empty()) return false;
    const DecoderListe& l = *liste;
    // A manual candidate that is absent or not acceptable does not fail the choice: control falls
    // through to the automatic one, whose result carries `manuell` 0.
    if (l.manuell) {
        for (const WahlKandidat& r : zeilen) {
            if (r.index != l.kandidat || !manuell_annehmbar(r, l)) continue;
            aus = CodecErgebnis{r.index, 1, 7};
            return true;
        }
    }
    const WahlKandidat* c = bester_kandidat(zeilen, l, lage, true);
    if (!c) return false;
    aus = CodecErgebnis{c->index, 0, 0};
    if (c->gefaltet) {
        // Separates two reasons for folding: 8 when the host could also encode native 4:4:4 in
        // hardware, 9 when it could not.
        bool nativ_da = std::any_of(zeilen.begin(), zeilen.end(), [](const WahlKandidat& r) {
            return !r.gefaltet && r.nativ444 && r.nutzbar && r.hardware;
        });
        aus.grund = nativ_da ? 8 : 9;
        return true;
    }
    // The second run leaves the situation out. If a folded row wins it, the situation cost that
    // row the choice, and its reason is reported instead of the general ones.
    const WahlKandidat* ohne = bester_kandidat(zeilen, l, lage, false);
    if (ohne && ohne->gefaltet) {
        if (uint8_t g = faltung_verloren(*ohne, l, lage)) {
            aus.grund = g;
            return true;
        }
    }
    if (c->tempo_bei_groesse && !c->hardware) {
        // The fastest row, taken because none keeps the budget at its size,
        // plays the hardware encoder for the reasons too.
        std::vector<WahlKandidat> rollen(zeilen.begin(), zeilen.end());
        // `c` points into `zeilen` and the copy keeps the order, so the pointer distance is the
        // index in both.
        WahlKandidat& schnellster = rollen[size_t(c - zeilen.data())];
        schnellster.hardware = 1;
        aus.grund = grund_ohne_faltung(rollen, l, schnellster);
        return true;
    }
    aus.grund = grund_ohne_faltung(zeilen, l, *c);
    return true;
}

// Works out as 0.2 bit per pixel: 1920x1080 at 60 fps gives 24,883 kbit/s. Three 32-bit factors
// can exceed 64 bits, hence the 128-bit product. The bound is 2^32 times 1,000,000, from where the
// quotient no longer fits the result.
uint32_t vx_ah_falt_schwelle_kbit(uint32_t b, uint32_t h, uint32_t fps) {
    unsigned __int128 p = (unsigned __int128)b * h * fps * 200;
    if (p >= (unsigned __int128)0xF424000000000ULL) return 0xFFFFFFFF;
    return uint32_t(uint64_t(p) / 1'000'000);
}

Bytes vx_ah_wahl_kodieren(int kandidat, int manuell, int grund) {
    Bytes aus;
    ByteSchreiber s(aus);
    draht::codecwahlmeldung_schreiben(s, {manuell != 0, uint8_t(kandidat), uint8_t(grund)});
    return aus;
}

const char* vx_ah_grund_text(int grund) { return draht::codecwahl_grund_text(grund); }

// A skipped folded candidate does not renumber the others, because each row carries its own index.
// Both arrays hold eight values, so `KANDIDATEN` must not exceed eight.
Bytes kandidatenliste_kodieren(bool entfaltet, const std::array<uint8_t, 8>& nutzbar,
                               const std::array<uint8_t, 8>& hardware) {
    std::vector<draht::Kandidatenzeile> zeilen;
    std::array<uint8_t, KANDIDATEN> faltung{};
    for (int i = 0; i < KANDIDATEN; ++i) {
        const CodecKandidat& k = codec_kandidat(i);
        faltung[size_t(i)] = uint8_t(k.gefaltet);
        if (k.gefaltet && !entfaltet) continue;
        // Candidates 1 and 2 have the encoder convert the captured picture.
        zeilen.push_back({uint8_t(i), nutzbar[size_t(i)] != 0, hardware[size_t(i)] != 0, i == 1 || i == 2,
                          k.nativ444 != 0, k.zehn_bit != 0, k.name});
    }
    Bytes b;
    ByteSchreiber s(b);
    draht::kandidatenliste_schreiben(s, {zeilen, entfaltet ? std::span<const uint8_t>(faltung) : std::span<const uint8_t>()});
    return b;
}

// Unfolded rows are judged without the frame rate, so a change of it matters only while a folded
// one runs.
bool vx_ah_lage_anders(const CodecLage& a, const CodecLage& n, bool gefaltet) {
    return a.spielmodus != n.spielmodus || a.kbit != n.kbit || a.hdr_gewuenscht != n.hdr_gewuenscht ||
           a.leitung_zu_schmal != n.leitung_zu_schmal || a.faltung_ausgeschlossen != n.faltung_ausgeschlossen ||
           (gefaltet && a.bildrate != n.bildrate);
}

// Two waits follow each other: 10 s of folded running, then 10 s of unbroken shortage, so the
// earliest trigger comes 20 s after the first tick. After that it stays silent until the caller
// resets the struct.
bool vx_ah_waechter_takt(FaltWaechter& w, uint64_t jetzt, bool gefaltet_laeuft, bool folgt, uint32_t ziel,
                         uint32_t schwelle) {
    if (w.ausgeloest) return false;
    if (!gefaltet_laeuft) {
        w.begonnen = 0;
        w.knapp = 0;
        return false;
    }
    if (!w.begonnen) {
        w.begonnen = 1;
        w.beobachtet_seit = jetzt;
    }
    // The comparison before the subtraction keeps a clock value that lies earlier from wrapping to
    // a huge age.
    bool lange_genug = jetzt > w.beobachtet_seit && jetzt - w.beobachtet_seit > WAECHTER_FRIST_US;
    // Three quarters without rounding: with a threshold of 24,883 a target of 18,662 is short and
    // 18,663 is not.
    if (folgt && lange_genug && uint64_t(ziel) * 1000 < uint64_t(schwelle) * 750) {
        if (!w.knapp) {
            w.knapp = 1;
            w.knapp_seit = jetzt;
        }
        if (jetzt > w.knapp_seit && jetzt - w.knapp_seit > WAECHTER_FRIST_US) {
            w.ausgeloest = 1;
            return true;
        }
        return false;
    }
    // One tick without shortage, or with a target that does not follow the link, starts the second
    // wait afresh.
    w.knapp = 0;
    return false;
}

}  // namespace vx::host
