/*
 * Decodes the payloads of host messages into typed values and turns some of those values into log
 * text. Each reader takes its fields off a bounded ByteLeser in wire order, so the order of the
 * reads inside a condition is the layout of the message and must not be rearranged. A missing
 * required field ends the reading with an empty result, an error text or a default, while trailing
 * optional fields fall back to a value so that shorter messages still parse. No state is kept
 * between calls; lage_text, which builds on the previous state, gets it as an argument.
 */
#include "src/verbindung/hostnachrichten.h"

#include <cstdio>
#include <cstring>

#include "draht/codecklasse.h"
#include "draht/codecwahl.h"
#include "draht/draht.h"
#include "draht/hostmeldungen.h"
#include "plattform/utf8.h"
#include "src/verbindung/sitzungsstand.h"

namespace vx {

namespace {

bool beginnt_mit(const std::string& text, const char* vorne) { return text.rfind(vorne, 0) == 0; }

}  // namespace

// gefaltet keeps its default 2 until the fixed head and the codec have been accepted, so both
// early returns give a description whose gueltig() is false and whose fehler says why.
Strombeschreibung strominfo_lesen(ByteSpan n) {
    Strombeschreibung s;
    ByteLeser l(n);
    uint16_t b = 0, h = 0, r = 0;
    uint8_t codec = 0, format = 0;
    if (!l.u16le(b) || !l.u16le(h) || !l.u16le(r) || !l.u8(codec) || !l.u8(format)) {
        s.fehler = "zu kurz (" + std::to_string(n.size()) + " Bytes)";
        return s;  // folded = 2
    }
    const Ergebnis<draht::Codecklasse> klasse = draht::codecklasse_lesen(codec);
    if (!klasse) {
        s.fehler = klasse.fehler().text;
        return s;
    }
    s.breite = b;
    s.hoehe = h;
    s.bildrate = r;
    s.codec = *klasse;
    // Format 2 sets both flags, 1 only voll444 and 4 only zehn_bit. Any other value, 3 included,
    // leaves both at 0.
    s.voll444 = format == 1 || format == 2;
    s.zehn_bit = format == 2 || format == 4;

    std::array<uint8_t, 16> hdr{};
    // The 16 bytes are taken whole even when the first one is not 1, so the fold fields behind
    // them start at byte 24 in both cases. Without the 1, hdr_marke stays at 2 and hdr_bytes stays
    // zero.
    if (l.feld(hdr) && hdr[0] == 1) {
        s.hdr_bytes = hdr;
        s.hdr_marke = hdr[4] != 0 ? 1 : 0;
        s.transfer = hdr[1];
        s.primaer = hdr[2];
        s.matrix = hdr[3];
        s.hdr_grund = hdr[5];
        // Five 16-bit values fill bytes 6 to 15 of the block exactly, so these reads cannot run
        // short and their results are not checked.
        ByteLeser w(ByteSpan(hdr).subspan(6));
        w.u16le(s.weiss);
        w.u16le(s.mastering_max);
        w.u16le(s.mastering_min);
        w.u16le(s.max_cll);
        w.u16le(s.max_fall);
    }

    // A folded stream names its encoded size after the colour description:
    // twice the picture, for a 4:2:0 form only.
    s.gefaltet = 0;
    uint8_t faltmarke = 0;
    uint16_t kb = 0, kh = 0;
    // A 1920x1080 picture in format 3 counts as folded only with 3840x2160 here. The doubling is
    // done in 32 bits: a width of 40000 gives 80000, which no 16-bit field can match. Absent or
    // unfitting fields leave gefaltet at 0 and the message valid.
    if (l.u8(faltmarke) && l.u16le(kb) && l.u16le(kh) && faltmarke == 1 && (format == 3 || format == 4) && b != 0 &&
        h != 0 && kb == uint32_t(b) * 2 && kh == uint32_t(h) * 2)
        s.gefaltet = 1;
    return s;
}

std::optional<Codecinfo> codecinfo_lesen(ByteSpan n) {
    std::array<uint8_t, 8> b{};
    ByteLeser l(n);
    if (!l.feld(b)) return std::nullopt;
    Codecinfo c;
    c.kandidat = b[0];
    c.h264 = b[1] != 0;
    c.nativ444 = b[2] != 0;
    c.zehn_bit = b[3] != 0;
    c.byte4 = b[4] != 0;
    c.flag = b[5] != 0;
    c.transfer = b[6];
    // The fold bit counts only for a stream that is neither H.264 nor native 4:4:4. With b[1] = 1
    // and b[7] = 1 the result is 0.
    c.gefaltet = (b[1] == 0 && b[2] == 0) ? (b[7] & 1) : 0;
    return c;
}

namespace {

// The texts for a missing picture that have a specific reason. The general NoDisplay is not among
// them, so lage_text tests for it separately.
bool kein_bild_gruppe(TextKennung k) {
    switch (k) {
        case TextKennung::NoDisplayNoMonitor:
        case TextKennung::NoDisplayLocked:
        case TextKennung::NoDisplayDisconnected:
        case TextKennung::NoDisplayRemoteDesktop:
        case TextKennung::HostEncoderStalled:
        case TextKennung::NoDisplaySecureDesktop:
            return true;
        default:
            return false;
    }
}

// Unknown reasons fall back to the general text, and so does the 0 that lage_grund returns for a
// payload too short to hold a reason.
TextKennung kein_bild_text(uint8_t grund) {
    switch (grund) {
        case 1: return TextKennung::NoDisplayNoMonitor;
        case 2: return TextKennung::NoDisplayLocked;
        case 3: return TextKennung::NoDisplayDisconnected;
        case 4: return TextKennung::NoDisplayRemoteDesktop;
        case 5: return TextKennung::NoDisplaySecureDesktop;
        case 6: return TextKennung::HostEncoderStalled;
        default: return TextKennung::NoDisplay;
    }
}

}  // namespace

uint8_t endegrund_lesen(ByteSpan n) {
    ByteLeser l(n);
    uint8_t grund = draht::ENDE_HOST_BEENDET;
    l.u8(grund);
    return grund;
}

uint8_t lage_grund(ByteSpan n) {
    ByteLeser l(n);
    uint8_t zustand = 0, grund = 0, dritter = 0;
    // The first byte is the state that lage_text has already switched on; it is read here only to
    // step over it. The payload {1, 2, 6} gives 6, while {1, 2, 9} and {1, 2} both give 2.
    if (!l.u8(zustand) || !l.u8(grund)) return 0;
    // A third byte, when it names a reason, counts over the second.
    if (l.u8(dritter) && dritter >= 1 && dritter <= 6) return dritter;
    return grund;
}

Lage lage_text(ByteSpan n, const Lage& jetzt) {
    // Starts from the current state, so an empty payload, an unknown state or a case whose
    // condition fails changes nothing.
    Lage neu = jetzt;
    if (n.empty()) return neu;
    const std::optional<TextKennung>& k = jetzt.kennung;
    switch (n[0]) {
        case 0:
            // Clears only texts about a missing picture; an InputBlocked text stays until state 3
            // takes it away.
            if (k && (kein_bild_gruppe(*k) || *k == TextKennung::NoDisplay)) neu.kennung.reset();
            break;
        case 1:
            neu.kennung = n.size() == 1 ? TextKennung::NoDisplay : kein_bild_text(lage_grund(n));
            break;
        case 2:
            // A text about a missing picture outranks InputBlocked. The blocked state is not
            // remembered in that case, so a later state 0 leaves no text until the host sends
            // state 2 again.
            if (!(k && (kein_bild_gruppe(*k) || *k == TextKennung::NoDisplay))) neu.kennung = TextKennung::InputBlocked;
            break;
        case 3:
            // An empty optional compares unequal to a value, so no separate check is needed.
            if (k == TextKennung::InputBlocked) neu.kennung.reset();
            break;
        case 4:
            // The sound flag is independent of the text: states 4 and 5 leave kennung alone, and
            // the other states leave the flag alone.
            neu.ohne_ton = true;
            break;
        case 5:
            neu.ohne_ton = false;
            break;
        default:
            break;
    }
    return neu;
}

// The head is 12 bytes long. Its bytes eins and null are read only to reach the pixels and are not
// checked.
std::optional<Zeigerform> zeigerbild_lesen(ByteSpan n) {
    ByteLeser l(n);
    Zeigerform z;
    uint8_t sichtbar = 0, eins = 0, gefangen = 0, null = 0;
    if (!l.u16le(z.breite) || !l.u16le(z.hoehe) || !l.u16le(z.hotspot_x) || !l.u16le(z.hotspot_y) ||
        !l.u8(sichtbar) || !l.u8(eins) || !l.u8(gefangen) || !l.u8(null))
        return std::nullopt;
    // Limiting both sides first bounds the byte count computed below, and with it the size of the
    // pixel copy.
    if (z.breite < 1 || z.breite > ZEIGER_MAX_SEITE || z.hoehe < 1 || z.hoehe > ZEIGER_MAX_SEITE) return std::nullopt;
    // The hotspot must lie inside the picture: a width of 32 allows 0 to 31.
    if (z.hotspot_x >= z.breite || z.hotspot_y >= z.hoehe) return std::nullopt;
    const size_t bytes = size_t(z.breite) * z.hoehe * 4;
    ByteSpan pixel;
    // The rest must fit exactly. A 32x32 shape needs 4096 bytes after the head, and one byte more
    // or less rejects the message.
    if (l.rest() != bytes || !l.bytes(bytes, pixel)) return std::nullopt;
    z.pixel.assign(pixel.begin(), pixel.end());
    z.sichtbar = sichtbar != 0;
    z.eingefangen = (gefangen & 1) != 0;
    return z;
}

std::optional<Tonformat> tonformat_lesen(ByteSpan n) {
    ByteLeser l(n);
    Tonformat t;
    uint8_t probenform = 0;
    uint16_t null = 0;
    // The sample form and the last two bytes are required but not passed on; reading them enforces
    // the length of 8 bytes.
    if (!l.u32le(t.rate) || !l.u8(t.kanaele) || !l.u8(probenform) || !l.u16le(null)) return std::nullopt;
    return t;
}

std::optional<Hostwerte> hostwerte_lesen(ByteSpan n) {
    ByteLeser l(n);
    Hostwerte w;
    if (!l.u32le(w.datenrate_mbit) || !l.u16le(w.bildrate) || !l.u8(w.spielmodus) || !l.u8(w.feste_bildrate))
        return std::nullopt;
    // An older host stops here: sound on, a fixed data rate.
    if (!l.u8(w.ton)) w.ton = 1;
    // Checked apart from the sound byte, so a payload of 9 bytes keeps its sound value and gets
    // only this default.
    if (!l.u8(w.datenrate_auto)) w.datenrate_auto = 0;
    return w;
}

std::optional<Hostlast> hostlast_lesen(ByteSpan n) {
    ByteLeser l(n);
    uint8_t version = 0, frei = 0;
    uint16_t prozessor = 0, eigen = 0, grafik = 0, druck = 0, latenz = 0, bilder = 0;
    Hostlast h;
    if (!l.u8(version) || !l.u8(frei) || !l.u16le(prozessor) || !l.u16le(eigen) || !l.u16le(grafik) ||
        !l.u16le(druck) || !l.u32le(h.speicher_belegt) || !l.u32le(h.speicher_gesamt) ||
        !l.u32le(h.speicher_eigen) || !l.u16le(latenz) || !l.u16le(bilder) || version != 1)
        return std::nullopt;
    // 0xFFFF marks a missing graphics value; h.grafik then keeps its default and must not be read
    // as a load.
    h.grafik_vorhanden = grafik != 0xFFFF;
    if (h.grafik_vorhanden) h.grafik = float(grafik) / 10;
    // These values arrive in tenths: 375 becomes 37.5. The memory pressure is taken over unscaled.
    h.prozessor = float(prozessor) / 10;
    h.eigen = float(eigen) / 10;
    h.speicherdruck = druck;
    h.erfassen_bis_kodiert_ms = float(latenz) / 10;
    h.bilder_je_s = float(bilder) / 10;
    return h;
}

Faehigkeiten faehigkeiten_aus(uint32_t b, uint8_t hostsystem) {
    // Bits 4, 12 and 13 have no flag here; faehigkeiten_lesen uses 12 and 13, together with 9, to
    // tell the host system.
    auto bit = [b](int i) { return (b >> i & 1) != 0; };
    Faehigkeiten f;
    f.dateien = bit(0);
    f.bildschirmwahl = bit(1);
    f.hdr = bit(2);
    f.maus_einfangen = bit(3);
    f.datenrate_auto = bit(5);
    f.codecwahl = bit(6);
    f.gpu_444 = bit(7);
    f.aufloesung = bit(8);
    f.drucktaste = bit(9);
    f.tastenleitung = bit(10);
    f.hid_codes = bit(11);
    f.strg_alt_entf = bit(14) && hostsystem == 2;
    return f;
}

std::optional<Faehigkeitsmeldung> faehigkeiten_lesen(ByteSpan n) {
    ByteLeser l(n);
    Faehigkeitsmeldung m;
    if (!l.u32le(m.bits)) return std::nullopt;
    // Bit 13 alone means system 2, bit 9 or 12 without 13 means system 1, and both or neither
    // leave it at 0. So 0x2000 gives 2, 0x200 gives 1 and 0x2200 gives 0.
    const bool b9 = m.bits >> 9 & 1, b12 = m.bits >> 12 & 1, b13 = m.bits >> 13 & 1;
    if (b13 && !b12 && !b9)
        m.hostsystem = 2;
    else if (!b13 && (b12 || b9))
        m.hostsystem = 1;
    return m;
}

std::string faehigkeiten_text(const Faehigkeitsmeldung& m) {
    const Faehigkeiten f = faehigkeiten_aus(m.bits, m.hostsystem);
    auto jn = [](bool b) { return b ? "ja" : "nein"; };
    char hex[16];
    // A 32-bit value needs at most 10 characters with its prefix, plus the terminator, so 16 bytes
    // suffice.
    std::snprintf(hex, sizeof hex, "0x%x", m.bits);
    const char* system = m.hostsystem == 1 ? "Mac" : m.hostsystem == 2 ? "Windows" : "unbekannt";
    return std::string("Host meldet Faehigkeiten ") + hex + ": Dateien " + jn(f.dateien) + ", Bildschirmwahl " +
           jn(f.bildschirmwahl) + ", HDR-Aushandlung " + jn(f.hdr) + ", Maus einfangen " + jn(f.maus_einfangen) +
           ", Datenrate automatisch " + jn(f.datenrate_auto) + ", Codecwahl " + jn(f.codecwahl) +
           ", 4:4:4 ueber die Grafikkarte " + jn(f.gpu_444) + ", Aufloesung anpassen " + jn(f.aufloesung) +
           ", Bildschirmfoto mit der Druck-Taste " + jn(f.drucktaste) + ", Tastenleitung " + jn(f.tastenleitung) +
           ", HID-Codes " + jn(f.hid_codes) + ", System " + system + ", Strg+Alt+Entf " + jn(f.strg_alt_entf);
}

std::optional<Codecwahl> codecwahl_lesen(ByteSpan n) {
    ByteLeser l(n);
    uint8_t version = 0, manuell = 0;
    Codecwahl c;
    // Later versions are accepted here, unlike in hostlast_lesen, which takes version 1 only.
    if (!l.u8(version) || !l.u8(manuell) || !l.u8(c.kandidat) || !l.u8(c.grund) || version < 1) return std::nullopt;
    c.manuell = manuell == 1 ? 1 : 0;
    // The kind of encoder, when the host names it.
    if (!l.u8(c.encoderart)) c.encoderart = 0;
    return c;
}

std::string codecwahl_grund_text(uint8_t g) { return draht::codecwahl_grund_text(g); }

std::string encoderart_text(uint8_t art) {
    static constexpr const char* NAMEN[] = {"NVIDIA (NVENC)", "Intel (QSV)", "AMD (AMF)", "Apple (VideoToolbox)",
                                            "Microsoft (Media Foundation)"};
    // Guards the table access below. Kind 0, which codecwahl_lesen sets when the host names none,
    // gives an empty text.
    if (art < 1 || art > 5) return "";
    return std::string(", Encoder ") + NAMEN[art - 1];
}

// Rows read before a fault are kept, so the caller can get a shorter list than the host announced,
// without the fold flags.
std::vector<KandidatEintrag> kandidatenliste_lesen(ByteSpan n) {
    std::vector<KandidatEintrag> liste;
    ByteLeser l(n);
    uint8_t anzahl = 0;
    if (!l.u8(anzahl)) return liste;
    for (uint8_t i = 0; i < anzahl; ++i) {
        std::array<uint8_t, 6> kopf{};
        ByteLeser name{ByteSpan{}};
        // A cut row, or a name longer than the host writes, ends the list.
        if (!l.feld(kopf) || !l.u8_laenge_praefix(name) || name.rest() > draht::KANDIDATENNAME_MAX) return liste;
        ByteSpan text;
        name.bytes(name.rest(), text);
        KandidatEintrag e;
        e.index = kopf[0];
        e.nutzbar = kopf[1] != 0;
        e.hardware = kopf[2] != 0;
        e.merker = kopf[3] != 0;
        e.nativ444 = kopf[4] != 0;
        e.zehn_bit = kopf[5] != 0;
        e.name = utf8_ersetzen(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        // An AV1 row is marked unusable whatever the host says, but it stays in the list so that
        // the rows keep lining up with the fold bytes.
        if (beginnt_mit(e.name, "AV1")) e.nutzbar = false;
        liste.push_back(std::move(e));
    }
    uint8_t typ = 0, zahl = 0;
    ByteSpan falten;
    // Here liste.size() equals anzahl, because a cut row has already returned. The block must name
    // the same count, which keeps falten[i] within bounds.
    if (l.rest() >= 2 && l.u8(typ) && typ == 1 && l.u8(zahl) && zahl == anzahl && l.bytes(anzahl, falten)) {
        for (size_t i = 0; i < liste.size(); ++i) {
            KandidatEintrag& e = liste[i];
            // Only HEVC is carried folded: the host names its H.264 row
            // "H.264 High", so the name's start tells.
            e.gefaltet = (falten[i] & 1) && !beginnt_mit(e.name, "H.264") && !beginnt_mit(e.name, "AV1") && !e.nativ444;
        }
    }
    return liste;
}

}  // namespace vx
