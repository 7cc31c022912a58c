/*
 * Turns Annex B units into decoded pictures through a decompression session. Each unit is split
 * first: parameter sets are merged into the stored lists, and the remaining NAL units get length
 * prefixes. A changed set ends the session, and the next unit with picture data builds a new one
 * from the lists. The session's callback only queues events under a lock; the decoder collects
 * them after each decode or flush. Errors and dropped pictures are logged through throttles, and
 * certain status codes discard the session while keeping the sets.
 */
#include "src/anzeige/vt_decoder.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "draht/codecklasse.h"
#include "plattform/codecstatus.h"
#include "plattform/kompression.h"
#include "src/kern/protokoll.h"

namespace vx {

// Every object that holds a buffer owns exactly one lock on it. Constructing and copying take one,
// moving hands it over, and the destructor releases it, so sperren and entsperren stay paired.
DecoderBild::DecoderBild(PixelpufferRef p, uint64_t nummer, uint32_t fmt, Farbwort f)
    : puffer(std::move(p)), bildnummer(nummer), format(fmt), farbe(f) {
    if (puffer) puffer->sperren();
}
DecoderBild::DecoderBild(const DecoderBild& o)
    : puffer(o.puffer), bildnummer(o.bildnummer), format(o.format), farbe(o.farbe) {
    if (puffer) puffer->sperren();
}
DecoderBild::DecoderBild(DecoderBild&& o) noexcept
    : puffer(std::move(o.puffer)), bildnummer(o.bildnummer), format(o.format), farbe(o.farbe) {}
// Taking the argument by value covers copy and move: the argument already owns its lock, and after
// the swap its destructor unlocks the old buffer. Assigning an object to itself is harmless for
// the same reason.
DecoderBild& DecoderBild::operator=(DecoderBild o) noexcept {
    std::swap(puffer, o.puffer);
    bildnummer = o.bildnummer;
    format = o.format;
    farbe = o.farbe;
    return *this;
}
DecoderBild::~DecoderBild() {
    if (puffer) puffer->entsperren();
}

// The decoder's own codes get a sentence of their own; everything else prints the number, with the
// name where the table has one, as in "OSStatus -12909 (kVTVideoDecoderBadDataErr)".
std::string vt_status_text(const VtFehler& f) {
    static constexpr struct {
        int32_t status;
        const char* name;
    } NAMEN[] = {
        {-12902, "kVTParameterErr"},
        {-12903, "kVTInvalidSessionErr"},
        {-12904, "kVTAllocationFailedErr"},
        {-12905, "kVTPixelTransferNotSupportedErr"},
        {-12906, "kVTCouldNotFindVideoDecoderErr"},
        {-12907, "kVTCouldNotCreateInstanceErr"},
        {-12909, "kVTVideoDecoderBadDataErr"},
        {-12910, "kVTVideoDecoderUnsupportedDataFormatErr"},
        {-12911, "kVTVideoDecoderMalfunctionErr"},
        {-12913, "kVTVideoDecoderNotAvailableNowErr"},
        {-12915, "kVTVideoEncoderNotAvailableNowErr"},
        {-12916, "kVTFormatDescriptionChangeNotSupportedErr"},
        {-17690, "kVTVideoDecoderRemovedErr"},
        {-17691, "kVTSessionMalfunctionErr"},
        {-17694, "kVTVideoDecoderReferenceMissingErr"},
        {-17695, "kVTVideoDecoderCallbackMessagingErr"},
        {-17696, "kVTVideoDecoderUnknownErr"},
    };
    if (f.status == FORMAT_BILD_ZU_GROSS)
        return std::string(f.stelle) + ": Bild groesser als " + std::to_string(PUFFER_HOECHSTE_SEITE) + "x" +
               std::to_string(PUFFER_HOECHSTE_SEITE);
    if (f.status == FORMAT_ZU_VIELE_SAETZE)
        return std::string(f.stelle) + ": mehr Parametersaetze einer Art, als der Codec Kennungen hat";
    if (f.status == EINHEIT_ZU_VIELE_NAL)
        return std::string(f.stelle) + ": mehr als " + std::to_string(NAL_JE_EINHEIT) + " NAL-Einheiten";
    if (f.status == EINHEIT_SATZKENNUNG)
        return std::string(f.stelle) + ": Parametersatz ohne gueltige Kennung";
    std::string text = std::string(f.stelle) + ": OSStatus " + std::to_string(f.status);
    for (const auto& n : NAMEN)
        if (n.status == f.status) return text + " (" + n.name + ")";
    return text;
}

std::string decoderfaehigkeit_text(const DecoderFaehigkeit& f) {
    const Ergebnis<draht::Codecklasse> klasse = draht::codecklasse_lesen(f.codec);
    const char* codec = klasse ? draht::codecklasse_name(*klasse) : "?";
    static constexpr const char* ARTEN[] = {"Software", "NVDEC", "QSV", "D3D11VA", DECODER_RAHMEN};
    // Values above 4 would index past the table and read "Hardware" instead.
    const char* art = f.art <= 4 ? ARTEN[f.art] : "Hardware";
    std::string text = std::string(codec) + " " + (f.voll444 != 0 ? "4:4:4" : "4:2:0") + " " +
                       std::to_string(f.bits) + " Bit " + art;
    if (f.max_breite != 0 || f.max_hoehe != 0)
        text += " bis " + std::to_string(f.max_breite) + "x" + std::to_string(f.max_hoehe);
    return text;
}

// The code is taken from the highest byte down, so 0x34323066 gives "420f". A single byte outside
// printable ASCII switches the whole value to hexadecimal.
std::string formatkennung_text(uint32_t format) {
    char z[4] = {char(format >> 24), char(format >> 16), char(format >> 8), char(format)};
    bool druckbar = std::all_of(z, z + 4, [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) <= 0x7E; });
    if (druckbar) return std::string(z, 4);
    char puffer[16];
    std::snprintf(puffer, sizeof puffer, "0x%08x", format);
    return puffer;
}

// No value means the message is held back; a value allows it and tells how many were held back
// since the last one. The first call returns 0. After two refusals, the first call past the
// interval returns 2.
std::optional<uint32_t> Meldedrossel::zulassen(std::chrono::steady_clock::time_point jetzt) {
    if (zuletzt) {
        // A time before the last report counts as no time passed, so the message is held back.
        auto vergangen = jetzt < *zuletzt ? std::chrono::steady_clock::duration::zero() : jetzt - *zuletzt;
        if (vergangen < intervall) {
            // Stops at the maximum instead of wrapping to 0.
            if (zurueckgehalten < UINT32_MAX) ++zurueckgehalten;
            return std::nullopt;
        }
    }
    zuletzt = jetzt;
    uint32_t n = zurueckgehalten;
    zurueckgehalten = 0;
    return n;
}

namespace {

void melden(const std::string& text) { protokoll_schreiben(0, std::string(DECODER_RAHMEN) + ": " + text); }

// Only the session goes; the stored parameter sets stay, so a later unit can open a new one
// without sending them again.
void sitzung_verwerfen(VtDecoder& d) {
    if (d.sitzung) {
        d.sitzung->sitzung->ungueltig_machen();
        d.sitzung.reset();
    }
}

// The stored sets of one kind with the unit's sets put in by id, each new
// set replacing the one with its id; in id order. None when a new set has
// no id in the codec's range.
std::optional<std::vector<Bytes>> nach_kennung(Videocodec codec, Satzart art, const std::vector<Bytes>& alt,
                                               const std::vector<ByteSpan>& neu) {
    // The map holds views only, and the copies are made at the end, so the result no longer
    // depends on the unit's memory. Its key order gives equal sets an equal list, which the
    // caller's comparison relies on.
    std::map<uint32_t, ByteSpan> saetze;
    for (const Bytes& s : alt)
        if (auto id = satzkennung_lesen(codec, art, s)) saetze[*id] = s;
    for (ByteSpan s : neu) {
        const auto id = satzkennung_lesen(codec, art, s);
        if (!id) return std::nullopt;
        // Within one unit the later set wins: stored ids 0 and 1 with a new 1 give the old 0 and
        // the new 1.
        saetze[*id] = s;
    }
    std::vector<Bytes> liste;
    for (const auto& [id, s] : saetze) liste.emplace_back(s.begin(), s.end());
    return liste;
}

// Reads the first byte unchecked, which holds because nal_einheiten_durchgehen passes on no empty
// unit. HEVC types 32, 33 and 34 become 0, 1 and 2, the same order as the arrays in
// einheit_zerlegen.
std::optional<Satzart> satzart_von(bool h264, ByteSpan n) {
    if (h264) {
        const uint8_t typ = n[0] & 0x1F;
        return typ == 7 ? std::optional(Satzart::SPS) : typ == 8 ? std::optional(Satzart::PPS) : std::nullopt;
    }
    const uint8_t typ = (n[0] >> 1) & 0x3F;
    if (typ < 32 || typ > 34) return std::nullopt;
    return Satzart(typ - 32);
}

// Splitting a unit: at most NAL_JE_EINHEIT units; parameter sets apart, the
// delimiter dropped, every other unit length-prefixed into `ausgabe`; the
// unit's sets merged into the stored ones, which ends the session when
// anything changed. A refused unit changes nothing.
std::optional<VtFehler> einheit_zerlegen(VtDecoder& d, ByteSpan einheit, Bytes& ausgabe) {
    size_t anzahl = 0;
    // Counts in a pass of its own before anything is stored, and stops at the first unit over the
    // limit.
    if (!nal_einheiten_durchgehen(einheit, [&](size_t, size_t) { return ++anzahl <= NAL_JE_EINHEIT; }))
        return VtFehler{vtstelle::EINHEIT, EINHEIT_ZU_VIELE_NAL};
    const bool h264 = d.ist_h264 & 1;
    // A three-byte start code becomes a four-byte length, so each unit may grow by one byte; the
    // 16 spare bytes cover that for 16 units, and beyond that the buffer simply grows.
    ausgabe.reserve(einheit.size() + 16);
    ByteSchreiber schreiber(ausgabe);
    std::vector<ByteSpan> neu[3];  // VPS, SPS, PPS
    nal_einheiten_durchgehen(einheit, [&](size_t beginn, size_t ende) {
        const ByteSpan n = einheit.subspan(beginn, ende - beginn);
        // An HEVC unit header takes two bytes, so a shorter unit carries nothing and is skipped.
        if (!h264 && n.size() < 2) return true;
        if (auto art = satzart_von(h264, n)) {
            neu[size_t(*art)].push_back(n);
            return true;
        }
        const bool trenner = h264 ? (n[0] & 0x1F) == 9 : ((n[0] >> 1) & 0x3F) == 35;
        if (trenner) return true;
        schreiber.u32be(uint32_t(n.size()));
        schreiber.bytes(n);
        return true;
    });
    const Videocodec codec = h264 ? Videocodec::H264 : Videocodec::HEVC;
    std::vector<Bytes>* listen[3] = {&d.vps_liste, &d.sps_liste, &d.pps_liste};
    // All three kinds are prepared before one is stored, so a bad PPS cannot leave a new SPS
    // behind.
    std::optional<std::vector<Bytes>> kandidat[3];
    bool geaendert = false;
    for (size_t k = 0; k < 3; ++k) {
        if (neu[k].empty()) continue;
        kandidat[k] = nach_kennung(codec, Satzart(k), *listen[k], neu[k]);
        if (!kandidat[k]) return VtFehler{vtstelle::EINHEIT, EINHEIT_SATZKENNUNG};
        // Sets repeated with the same bytes compare equal and leave the running session alone.
        geaendert = geaendert || *kandidat[k] != *listen[k];
    }
    if (!geaendert) return std::nullopt;
    for (size_t k = 0; k < 3; ++k)
        if (kandidat[k]) *listen[k] = std::move(*kandidat[k]);
    sitzung_verwerfen(d);
    return std::nullopt;
}

// The states after which the session is not used again. Bad data, -12909, is not among them, so
// the next unit goes to the same session.
bool setzt_zurueck(int32_t status) {
    switch (status) {
        case -17696: case -17695: case -17691: case -17690:
        case -12915: case -12913: case -12911: case -12903:
            return true;
        default:
            return false;
    }
}

std::string format_text(const std::optional<SpsLesung>& l) {
    if (!l) return "Format unbekannt (SPS nicht lesbar)";
    static constexpr const char* CHROMA[] = {"einfarbig", "4:2:0", "4:2:2", "4:4:4"};
    // The index stays below 4 because pruefen rejects larger values, and the fixed H.264 result
    // uses 1.
    return std::string(CHROMA[l->chroma_format_idc]) + " " + std::to_string(l->bittiefe) + " Bit";
}

// A session from the stored parameter sets; none when sets are
// still missing (the unit is then discarded).
std::optional<VtFehler> sitzung_anlegen(VtDecoder& d, bool& angelegt) {
    // Tells apart the two cases without an error: sets still missing, and a session created.
    angelegt = false;
    bool hevc = !(d.ist_h264 & 1);
    if (d.sps_liste.empty() || d.pps_liste.empty() || (hevc && d.vps_liste.empty())) return std::nullopt;
    // Views into the decoder's lists, which must stay unchanged until the description is built.
    std::vector<ByteSpan> saetze;
    if (hevc)
        for (const Bytes& s : d.vps_liste) saetze.emplace_back(s);
    for (const Bytes& s : d.sps_liste) saetze.emplace_back(s);
    for (const Bytes& s : d.pps_liste) saetze.emplace_back(s);
    FormatRef beschreibung;
    // The 4 matches the four-byte lengths that einheit_zerlegen writes before each unit.
    int32_t status = hevc ? formatbeschreibung_hevc(saetze, 4, beschreibung)
                          : formatbeschreibung_h264(saetze, 4, beschreibung);
    // Success without a description is reported as -1, so an error does not carry status 0.
    if (status != 0 || !beschreibung) return VtFehler{vtstelle::FORMAT, status != 0 ? status : -1};
    Farbwort farbe = farbwort_aus_format(*beschreibung);
    // The lists are in id order, so this is the SPS with the lowest id.
    std::optional<SpsLesung> lesung =
        hevc ? sps_lesen_hevc(d.sps_liste.front()) : sps_lesen_h264(d.sps_liste.front());
    bool voll = beschreibung->voller_bereich.value_or(false);
    uint32_t format = ausgabeformat_waehlen(lesung, voll);
    // The callback shares ownership of the queue instead of pointing at the decoder, so a late
    // call still finds a valid lock and list.
    std::shared_ptr<VtDecoder::Ausgabe> ausgabe = d.ausgabe;
    DekompressionRef sitzung;
    status = Dekompressionssitzung::anlegen(
        beschreibung, d.hardware == 1 ? Hardwarewunsch::Verlangt : Hardwarewunsch::Abgeschaltet, format,
        [ausgabe](uint64_t refcon, int32_t st, uint32_t info, PixelpufferRef bild) {
            VtAusgabe e;
            e.refcon = refcon;
            e.status = st;
            // 1 marks an error and 2 a dropped picture. An error wins even if a picture came
            // along, and a missing picture without an error counts as dropped.
            if (st != 0) e.art = 1;
            else if (!bild || (info & codec::INFO_BILD_VERWORFEN)) e.art = 2;
            else e.puffer = std::move(bild);
            std::lock_guard<std::mutex> l(ausgabe->sperre);
            ausgabe->ereignisse.push_back(std::move(e));
        },
        sitzung);
    if (status != 0 || !sitzung) return VtFehler{vtstelle::ANLEGEN, status != 0 ? status : -1};
    sitzung->echtzeit_setzen(true);
    std::optional<bool> hw = sitzung->hardware_in_gebrauch();
    // When the session gives no answer, hardware that was asked for reads as unknown, and hardware
    // that was switched off as not in use.
    const char* hw_text = hw ? (*hw ? "ja" : "nein") : (d.hardware == 1 ? "unbekannt" : "nein");
    std::string zeile = std::string(DECODER_RAHMEN) + ": " + std::to_string(beschreibung->breite) + "x" +
                        std::to_string(beschreibung->hoehe) + " " + (hevc ? "HEVC" : "H.264") + " " +
                        format_text(lesung) + ", " + farbbeschreibung_text(farbe) + ", Hardware " + hw_text +
                        ", Ausgabe " + formatkennung_text(format) + " (" +
                        (voll ? "voller Wertebereich" : "begrenzter Wertebereich") + ")";
    // A session rebuilt with the same properties after a reset logs nothing new.
    if (d.letzte_beschreibung != zeile) {
        if (!d.stumm) protokoll_schreiben(0, zeile);
        d.letzte_beschreibung = zeile;
    }
    // Stored only after every step succeeded; on each error path above the decoder stays without a
    // session.
    d.sitzung = VtDecoder::Sitzung{std::move(sitzung), std::move(beschreibung), farbe};
    angelegt = true;
    return std::nullopt;
}

// The session's callbacks since the last call: pictures into `bilder`, the
// first error as the result, dropped pictures into the (throttled) log.
std::optional<VtFehler> ereignisse_abholen(VtDecoder& d, uint64_t bildnummer, std::vector<DecoderBild>& bilder) {
    std::optional<VtFehler> fehler;
    std::vector<VtAusgabe> ereignisse;
    {
        std::lock_guard<std::mutex> l(d.ausgabe->sperre);
        // Takes the whole queue in one step, so the callback does not wait while pictures are
        // built and messages written.
        ereignisse.swap(d.ausgabe->ereignisse);
    }
    for (VtAusgabe& e : ereignisse) {
        if (e.art == 0) {
            // Read before the next line moves the buffer away.
            uint32_t format = e.puffer->format();
            // Needs an existing session for the colour; both callers make sure of it. The number
            // comes from the event, since a picture may belong to an earlier unit than the one
            // just decoded.
            bilder.emplace_back(std::move(e.puffer), e.refcon, format, d.sitzung->farbe);
        } else if (e.art == 1) {
            if (!fehler) fehler = VtFehler{vtstelle::RUECKRUF, e.status};
        } else if (auto n = d.stumm ? std::nullopt : d.verwerfdrossel.zulassen(d.uhr())) {
            std::string zusatz = *n ? ", seit der letzten Meldung " + std::to_string(*n) + " weitere" : "";
            melden("Bild " + std::to_string(bildnummer) + " verworfen (kVTDecodeInfo_FrameDropped" + zusatz + ")");
        }
    }
    return fehler;
}

}  // namespace

// Asks the session for its remaining pictures and collects what was queued. An error from the
// callback takes precedence over the returned status. Errors go to the caller only: nothing is
// logged and the session stays.
std::optional<VtFehler> vt_rest_ausgeben(VtDecoder& d, uint64_t bildnummer, std::vector<DecoderBild>& bilder) {
    if (!d.sitzung) return std::nullopt;
    int32_t status = d.sitzung->sitzung->rest_ausgeben(bildnummer);
    std::optional<VtFehler> fehler = ereignisse_abholen(d, bildnummer, bilder);
    if (status != 0 && !fehler) fehler = VtFehler{vtstelle::DECODIEREN, status};
    return fehler;
}

VtDecoder::~VtDecoder() { sitzung_verwerfen(*this); }

// Opens no session yet; that waits for the first unit with picture data once all needed sets are
// stored. A hardware value of 1 demands hardware, and any other switches it off.
std::unique_ptr<VtDecoder> vt_decoder_neu(uint8_t ist_h264, uint8_t hardware) {
    auto d = std::make_unique<VtDecoder>();
    d->ist_h264 = ist_h264;
    d->hardware = hardware;
    return d;
}

std::optional<VtFehler> vt_sitzung(VtDecoder& d, ByteSpan einheit, uint64_t bildnummer,
                                   std::vector<DecoderBild>& bilder) {
    Bytes ausgabe;
    std::optional<VtFehler> fehler = einheit_zerlegen(d, einheit, ausgabe);
    // A unit of parameter sets or delimiters alone ends here; its sets are already stored.
    if (!fehler && ausgabe.empty()) return std::nullopt;

    // The caller's list may already hold pictures, so success is judged by growth, not by the list
    // being non-empty.
    size_t vorher = bilder.size();
    if (!fehler && !d.sitzung) {
        bool angelegt = false;
        fehler = sitzung_anlegen(d, angelegt);
        // Without a complete group of sets the unit is dropped silently and counts as no error.
        if (!fehler && !angelegt) return std::nullopt;
    }
    if (!fehler) {
        uint32_t info = 0;
        int32_t status = d.sitzung->sitzung->bild_decodieren(ausgabe, bildnummer, &info);
        // Collected even when the decode call failed, so pictures already queued still reach the
        // caller. A callback error is reported ahead of the status.
        fehler = ereignisse_abholen(d, bildnummer, bilder);
        if (status != 0 && !fehler) fehler = VtFehler{vtstelle::DECODIEREN, status};
    }

    // A failed decode: reset the session where the status asks for it, and report.
    if (fehler) {
        std::string zusatz_reset;
        if (setzt_zurueck(fehler->status) && d.sitzung) {
            sitzung_verwerfen(d);
            zusatz_reset = " - Sitzung verworfen, neu mit dem naechsten Schluesselbild";
        }
        // Also set when no session existed in the first place, for example after a failed
        // creation.
        if (!d.sitzung) d.zurueckgesetzt = 1;
        // Returns before the throttle, so a silent decoder does not count held-back errors for the
        // recovery line.
        if (d.stumm) return fehler;
        if (auto n = d.fehlerdrossel.zulassen(d.uhr())) {
            std::string text = "Decodierfehler bei Bild " + std::to_string(bildnummer) + ": " + vt_status_text(*fehler);
            if (*n) text += " (seit der letzten Meldung " + std::to_string(*n) + " weitere)";
            melden(text + zusatz_reset);
        }
        return fehler;
    }
    // The held-back count is taken only when pictures came: an Ok without a
    // picture (a delimiter alone) must not swallow the recovery line.
    if (bilder.size() > vorher) {
        // Of five errors within one interval the first is logged and four are held back, so the
        // line says 4. A single logged error leaves 0 and no recovery line.
        uint32_t n = d.fehlerdrossel.zurueckgehalten;
        d.fehlerdrossel.zurueckgehalten = 0;
        if (n) melden("Decodieren geht wieder (seit der letzten Meldung " + std::to_string(n) + " weitere Fehler)");
    }
    return std::nullopt;
}

namespace {

// Meant for the constants below: lower-case digits only, two per byte, so "4e" gives 78. A single
// digit at the end is ignored.
Bytes hex(const char* text) {
    Bytes b;
    auto wert = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) b.push_back(uint8_t(wert(text[i]) << 4 | wert(text[i + 1])));
    return b;
}

}  // namespace

// Lists what the hardware decodes. 4:4:4 is added only when a session that demands hardware can
// really be opened from a built-in set of parameters, because the general HEVC query does not
// settle that.
std::vector<DecoderFaehigkeit> decoder_kandidaten() {
    std::vector<DecoderFaehigkeit> liste;
    bool hevc = hardware_decodierbar(CODEC_HVC1), h264 = hardware_decodierbar(CODEC_AVC1);
    if (hevc) {
        // A format range extensions stream: 4:4:4, 10 bit, 1920x1080.
        Bytes vps = hex("40010c01ffff040800000300bc08000003000078170240");
        Bytes sps = hex("420101040800000300bc08000003000078900078100220f896c40bdc8b2297fe5cfe27f5370202020080");
        Bytes pps = hex("4401c072f05324");
        ByteSpan saetze[3] = {vps, sps, pps};
        FormatRef format;
        DekompressionRef sitzung;
        if (formatbeschreibung_hevc(saetze, 4, format) == 0 &&
            Dekompressionssitzung::anlegen(format, Hardwarewunsch::Verlangt, 0,
                                           [](uint64_t, int32_t, uint32_t, PixelpufferRef) {}, sitzung) == 0) {
            sitzung->ungueltig_machen();
            liste.push_back({0, 0, 1, 10, 4, 1});
        }
        liste.push_back({0, 0, 1, 10, 4, 0});
    }
    if (h264) liste.push_back({0, 0, 2, 8, 4, 0});
    return liste;
}

}  // namespace vx
