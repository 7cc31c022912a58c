/*
 * Condenses 32-byte keys and handshake hashes into short decimal numbers, builds the input
 * channel's prologue, and packs or unpacks the file transfer messages. Both numbers run through
 * one labelled SHA-256 helper and differ only in label and modulus. The message functions put
 * integers in little-endian order, while the hash prefix is read big-endian. Nothing here keeps
 * state between calls.
 */
#include "draht/draht.h"
#include "draht/codecwahl.h"

#include "plattform/krypto.h"

#include <cstdio>
#include <cstring>

namespace vx::draht {

namespace {

uint32_t erste_vier_be(const krypto::Hash32& h) {
    // Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]);
}

// The label goes in first, with its zero byte, so the same 32 bytes give unrelated values under
// different labels.
template <size_t N>
uint32_t label_hash(const std::array<uint8_t, N>& label, std::span<const uint8_t, 32> daten) {
    krypto::Sha256 s;
    s.dazu(label);
    s.dazu(daten);
    return erste_vier_be(s.ende());
}

}  // namespace

uint32_t geraete_id_berechnen(std::span<const uint8_t, 32> oeffentlich) {
    // The remainder has at most nine digits; 2^32 prefixes fall on 10^9 values, so different keys
    // can share an ID.
    return label_hash(GERAETE_ID_LABEL, oeffentlich) % 1000000000u;
}

uint32_t vergleichscode_berechnen(std::span<const uint8_t, 32> handschlag_hash) {
    return label_hash(VERGLEICHSCODE_LABEL, handschlag_hash) % 1000000u;
}

std::string vergleichscode_text(std::span<const uint8_t, 32> handschlag_hash) {
    const uint32_t code = vergleichscode_berechnen(handschlag_hash);
    char text[16];  // the code is below 10^6: 7 characters
    // Zero padding keeps six digits: a prefix of 1000042 leaves code 42, shown as "000 042".
    std::snprintf(text, sizeof text, "%03u %03u", code / 1000u, code % 1000u);
    return text;
}

std::array<uint8_t, PROLOG_EINGABE_LAENGE> prolog_eingabe(std::span<const uint8_t, 32> bild_handschlag_hash) {
    // Ties the fixed length to the text, 51 + 32 = 83, so the two copies below fill the array
    // exactly.
    static_assert(PROLOG_EINGABE_TEXT.size() + 32 == PROLOG_EINGABE_LAENGE);
    std::array<uint8_t, PROLOG_EINGABE_LAENGE> p{};
    std::memcpy(p.data(), PROLOG_EINGABE_TEXT.data(), PROLOG_EINGABE_TEXT.size());
    std::memcpy(p.data() + PROLOG_EINGABE_TEXT.size(), bild_handschlag_hash.data(), 32);
    return p;
}


std::optional<Bytes> angebot_kodieren(uint32_t kennung, const std::vector<Angebotseintrag>& eintraege) {
    uint64_t gesamt = 0;
    size_t laenge = ANGEBOT_KOPF;
    for (const Angebotseintrag& e : eintraege) {
        // This check comes before any writing and keeps the u16 length cast below from truncating.
        if (e.pfad.size() > 65535) return std::nullopt;
        // Only files count towards the total; a folder's size is still written in its own entry.
        if (e.art == 0) gesamt += e.groesse;
        laenge += EINTRAG_KOPF + e.pfad.size();
    }
    Bytes aus;
    // Two entries with paths "a" and "b/c" need 16 + 13 + 15 = 44 bytes.
    aus.reserve(laenge);
    ByteSchreiber s(aus);
    s.u32le(kennung);
    s.u32le(static_cast<uint32_t>(eintraege.size()));
    s.u64le(gesamt);
    for (const Angebotseintrag& e : eintraege) {
        s.u8(e.art);
        s.u8(0);
        s.u16le(static_cast<uint16_t>(e.pfad.size()));
        s.u64le(e.groesse);
        s.text(e.pfad);
    }
    return aus;
}

std::array<uint8_t, QUITTUNG_LAENGE> quittung_kodieren(const Dateiquittung& q) {
    std::array<uint8_t, QUITTUNG_LAENGE> a{};
    for (int i = 0; i < 4; ++i) a[i] = uint8_t(q.kennung >> (8 * i));
    a[4] = q.zustand;
    // The count starts at offset 8; bytes 5 to 7 stay zero from the initialisation.
    for (int i = 0; i < 8; ++i) a[8 + i] = uint8_t(q.empfangen >> (8 * i));
    return a;
}

std::optional<Dateiquittung> quittung_lesen(ByteSpan nutzlast) {
    // The exact length covers all reads below, 4 + 1 + 3 + 8. The state byte is passed on without
    // a check against Quittungszustand.
    if (nutzlast.size() != QUITTUNG_LAENGE) return std::nullopt;
    ByteLeser l(nutzlast);
    Dateiquittung q;
    l.u32le(q.kennung);
    l.u8(q.zustand);
    l.ueberspringen(3);
    l.u64le(q.empfangen);
    return q;
}

std::array<uint8_t, ENDE_LAENGE> ende_kodieren(uint32_t kennung, uint8_t grund) {
    std::array<uint8_t, ENDE_LAENGE> a{};
    for (int i = 0; i < 4; ++i) a[i] = uint8_t(kennung >> (8 * i));
    a[4] = grund;
    return a;
}

// The caller provides at least STUECK_KOPF (16) writable bytes at ziel; no length is checked here.
void stueckkopf_schreiben(uint8_t* ziel, uint32_t kennung, uint32_t index, uint64_t versatz) {
    for (int i = 0; i < 4; ++i) ziel[i] = uint8_t(kennung >> (8 * i));
    for (int i = 0; i < 4; ++i) ziel[4 + i] = uint8_t(index >> (8 * i));
    for (int i = 0; i < 8; ++i) ziel[8 + i] = uint8_t(versatz >> (8 * i));
}

const char* codecwahl_grund_text(int grund) {
    // The position is the reason number on the wire, so reordering the texts would change what a
    // received number means.
    static constexpr const char* TEXTE[CODECWAHL_GRUENDE] = {
        "beste Qualitaet, beide Seiten in Hardware",
        "4:2:0 - der Client kann 4:4:4 nicht in Hardware decodieren",
        "8 Bit - der Client kann 10 Bit nicht in Hardware decodieren",
        "H.264 - der Client kann HEVC nicht in Hardware decodieren",
        "die Bildgroesse liegt ueber der Grenze seines Hardware-Decoders",
        "der Client decodiert in Software - kein passender Hardware-Decoder",
        "der Host kann kein besseres Format codieren",
        "manuell gewaehlt",
        "4:4:4 ueber die Grafikkarte - der Client kann 4:4:4 nicht in Hardware decodieren",
        "4:4:4 ueber die Grafikkarte - der Host kann 4:4:4 nicht in Hardware codieren",
        "4:2:0 statt 4:4:4 ueber die Grafikkarte - die Datenrate reicht nicht",
        "4:2:0 statt 4:4:4 ueber die Grafikkarte - Spielmodus",
        "4:2:0 statt 4:4:4 ueber die Grafikkarte - Bildgroesse, Bildrate oder Leistung",
    };
    return grund >= 0 && grund < CODECWAHL_GRUENDE ? TEXTE[grund] : "unbekannter Grund";
}

}  // namespace vx::draht
