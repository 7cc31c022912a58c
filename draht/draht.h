// Wire constants both halves must agree on: the protocol's fixed labels,
// ports and the device ID formula. The application includes this header
// too, so a label exists exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "plattform/bytes.h"

#include "plattform/krypto.h"

namespace vx::draht {

// Fixed labels: ASCII text followed by one zero byte, as fed to the hashes.
template <size_t N>
constexpr std::array<uint8_t, N + 1> label(const char (&text)[N + 1]) {
    std::array<uint8_t, N + 1> a{};
    for (size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(text[i]);
    return a;
}

inline constexpr auto GERAETE_ID_LABEL = label<15>("Vexandrial/1 ID");           // 16 bytes
inline constexpr auto VERGLEICHSCODE_LABEL = label<16>("Vexandrial/1 SAS");      // 17 bytes
inline constexpr auto PASSWORT_SALZ_LABEL = label<15>("Vexandrial/1 PW");        // 16 bytes
inline constexpr auto BEWEIS_ZUSCHAUER_LABEL = label<24>("Vexandrial/1 viewer auth");  // 25 bytes
inline constexpr auto BEWEIS_HOST_LABEL = label<22>("Vexandrial/1 host auth");   // 23 bytes

inline constexpr uint16_t STANDARD_PORT = 9001;  // video port P; input P+1, announcement P+2

// Handshake prologues (no terminator). The input channel's prologue is the
// text followed by the video channel's 32-byte handshake hash, so it can only
// complete with the peer of that video handshake.
inline constexpr std::string_view PROLOG_BILD = "Vexandrial/1 video Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr std::string_view PROLOG_EINGABE_TEXT = "Vexandrial/1 input Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr size_t PROLOG_EINGABE_LAENGE = 51 + 32;
std::array<uint8_t, PROLOG_EINGABE_LAENGE> prolog_eingabe(std::span<const uint8_t, 32> bild_handschlag_hash);

// Channel records: u16 LE length, then ciphertext = plaintext + 16-byte tag.
inline constexpr size_t DATENSATZ_MAX_KLARTEXT = 65519;
inline constexpr size_t DATENSATZ_MAX_CHIFFRAT = 65535;
inline constexpr size_t DATENSATZ_TAG = 16;

// SHA-256(device-ID label || public key), first four bytes big-endian,
// modulo 1,000,000,000.
uint32_t geraete_id_berechnen(std::span<const uint8_t, 32> oeffentlich);

// SHA-256(comparison-code label || handshake hash), first four bytes
// big-endian, modulo 1,000,000.
uint32_t vergleichscode_berechnen(std::span<const uint8_t, 32> handschlag_hash);
// Its text: "%03u %03u" (thousands, remainder), e.g. "007 042".
std::string vergleichscode_text(std::span<const uint8_t, 32> handschlag_hash);

// Key fingerprint as both halves show it: the first eight bytes of
// SHA-256(public key) in hex, "XXXX-XXXX-XXXX-XXXX".
std::string fingerabdruck_text(std::span<const uint8_t, 32> oeffentlich);

// Password proof. K = PBKDF2-HMAC-SHA-256(normalised password, salt =
// password-salt label || host's static public key, 100,000 rounds, 32 bytes);
// viewer proof = HMAC-SHA-256(K, viewer label || handshake hash), host proof
// = HMAC-SHA-256(K, host label || handshake hash). The handshake hash binds a
// proof to one video channel.
inline constexpr uint32_t PBKDF2_RUNDEN = 100000;
bool beweisschluessel_ableiten(std::span<const uint8_t> normalisiert, std::span<const uint8_t, 32> hostschluessel,
                               std::span<uint8_t, 32> k);
krypto::Hash32 zuschauer_beweis(std::span<const uint8_t, 32> k, std::span<const uint8_t, 32> handschlag_hash);
krypto::Hash32 host_beweis(std::span<const uint8_t, 32> k, std::span<const uint8_t, 32> handschlag_hash);

// The 8-byte head of every message on both channels, little-endian:
// u8 kind, u8 flags, u16 extra, u32 payload length.
inline constexpr size_t KOPF_LAENGE = 8;
struct Nachrichtenkopf {
    uint8_t art = 0;
    uint8_t flags = 0;
    uint16_t extra = 0;
    uint32_t laenge = 0;
};
inline std::array<uint8_t, KOPF_LAENGE> kopf_kodieren(const Nachrichtenkopf& k) {
    return {k.art,
            k.flags,
            static_cast<uint8_t>(k.extra),
            static_cast<uint8_t>(k.extra >> 8),
            static_cast<uint8_t>(k.laenge),
            static_cast<uint8_t>(k.laenge >> 8),
            static_cast<uint8_t>(k.laenge >> 16),
            static_cast<uint8_t>(k.laenge >> 24)};
}
inline void kopf_schreiben(ByteSchreiber& s, const Nachrichtenkopf& k) {
    s.u8(k.art);
    s.u8(k.flags);
    s.u16le(k.extra);
    s.u32le(k.laenge);
}
// Head and payload of one message; a payload longer than the head's u32 can
// say gives an empty message.
inline Bytes nachricht_bauen(uint8_t art, ByteSpan nutzlast) {
    if (nutzlast.size() > UINT32_MAX) return {};
    Bytes n;
    n.reserve(KOPF_LAENGE + nutzlast.size());
    ByteSchreiber s(n);
    kopf_schreiben(s, {art, 0, 0, static_cast<uint32_t>(nutzlast.size())});
    s.bytes(nutzlast);
    return n;
}
inline Nachrichtenkopf kopf_lesen(std::span<const uint8_t, KOPF_LAENGE> b) {
    return {b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
            static_cast<uint32_t>(b[4]) | static_cast<uint32_t>(b[5]) << 8 | static_cast<uint32_t>(b[6]) << 16 |
                static_cast<uint32_t>(b[7]) << 24};
}

// Host-to-viewer kinds on the video channel.
inline constexpr uint8_t AUS_STROMINFO = 1;
inline constexpr uint8_t AUS_BILD = 2;
inline constexpr uint8_t AUS_EINSTELLUNGEN = 3;
inline constexpr uint8_t AUS_ZEITECHO = 4;
inline constexpr uint8_t AUS_BILDINFO = 5;
inline constexpr uint8_t AUS_LAST = 6;
inline constexpr uint8_t AUS_CODEC = 7;
inline constexpr uint8_t AUS_KANDIDATEN = 8;
inline constexpr uint8_t AUS_LAGE = 9;
inline constexpr uint8_t AUS_ABLOESUNG = 10;
inline constexpr uint8_t AUS_FAEHIGKEITEN = 11;
inline constexpr uint8_t AUS_BILDSCHIRME = 12;
inline constexpr uint8_t AUS_ENDE = 13;
inline constexpr uint8_t AUS_DATENRATE = 14;
inline constexpr uint8_t AUS_CODECWAHL = 15;
inline constexpr uint8_t AUS_AUFLOESUNG = 16;
inline constexpr uint8_t AUS_TONFORMAT = 32;
inline constexpr uint8_t AUS_TON = 33;
inline constexpr uint8_t AUS_ZEIGERFORM = 49;
// Both directions.
inline constexpr uint8_t ABLAGE_TEXT = 48;
inline constexpr uint8_t DATEI_ANGEBOT = 50;
inline constexpr uint8_t DATEI_STUECK = 51;
inline constexpr uint8_t DATEI_ENDE = 52;
inline constexpr uint8_t DATEI_QUITTUNG = 53;
// The access phase on the video channel.
inline constexpr uint8_t ZUGANG_NOETIG = 20;    // host -> viewer
inline constexpr uint8_t ZUGANG_BEWEIS = 21;    // viewer -> host
inline constexpr uint8_t ZUGANG_ERGEBNIS = 22;  // host -> viewer
inline constexpr uint8_t ZUGANG_ABBRUCH = 23;   // viewer -> host
inline constexpr uint8_t ZUGANG_ANFRAGE = 24;   // viewer -> host

// `ZUGANG_NOETIG` flags and `ZUGANG_ERGEBNIS` results, with the result's
// two lengths (head + 8, and head + 8 + the 32-byte host proof).
inline constexpr uint8_t ZUGANG_FLAG_PASSWORT = 0x01;
inline constexpr uint8_t ZUGANG_FLAG_ZULASSEN = 0x02;
inline constexpr uint8_t ZUGANG_FLAG_AUF_BITTE = 0x04;
inline constexpr uint8_t ZUGANG_ANGENOMMEN = 0;  // by password, host proof follows
inline constexpr uint8_t ZUGANG_ZUGELASSEN = 1;  // allowed by the host's user
inline constexpr uint8_t ZUGANG_FALSCH = 2;      // wrong or early proof; another may follow after the wait
inline constexpr uint8_t ZUGANG_ABGELEHNT = 3;   // refused, or the host's own key
inline constexpr uint8_t ZUGANG_SCHLUSS = 4;     // closed
inline constexpr size_t ZUGANG_ERGEBNIS_KURZ = 16;
inline constexpr size_t ZUGANG_ERGEBNIS_LANG = 48;

// `AUS_ENDE` reasons.
inline constexpr uint8_t ENDE_HOST_BEENDET = 0;
inline constexpr uint8_t ENDE_FREIGABE_AUS = 1;
inline constexpr uint8_t ENDE_GERAET_ENTFERNT = 2;

// `Kanalkennung`: the magic that opens the host's first video-channel message.
inline constexpr std::array<uint8_t, 4> KENNUNG_SITZUNG = {'V', 'X', 'H', '1'};
inline constexpr std::array<uint8_t, 4> KENNUNG_ZUGANG = {'V', 'X', 'A', '1'};

// `Bekanntgabe`, the LAN announcement, goes to UDP port P + 2.
inline constexpr uint16_t BEKANNTGABE_PORT_ABSTAND = 2;
inline constexpr size_t BEKANNTGABE_MAX = 128;
inline constexpr std::array<uint8_t, 4> KENNUNG_BEKANNTGABE = {'V', 'X', 'H', 'B'};
inline constexpr uint8_t BEKANNTGABE_FASSUNG = 1;

// `Vorstellung`, the viewer's payload in handshake message 3.
inline constexpr std::array<uint8_t, 4> KENNUNG_VORSTELLUNG = {'V', 'X', 'N', '1'};
inline constexpr uint8_t VORSTELLUNG_KENNT_HOST_NICHT = 0x01;  // flag bit 0
inline constexpr uint8_t VORSTELLUNG_KANN_BITTEN = 0x02;       // flag bit 1
inline constexpr uint8_t VORSTELLUNG_DECODERLISTE = 1;         // entry type

// Longest device or host name on the wire and in files, in bytes.
inline constexpr size_t NAME_MAX_BYTES = 40;

// Viewer-to-host kinds on the input channel.
inline constexpr uint8_t IN_ZEIGER = 16;        // f32 x, f32 y in 0..1
inline constexpr uint8_t IN_MAUSTASTE = 17;     // u8 button, u8 down, u8 flags, u8, f32 x, f32 y
inline constexpr uint8_t IN_ROLLEN = 18;        // f32 horizontal, f32 vertical
inline constexpr uint8_t IN_TASTE = 19;         // u16 key, u8 down, u8 flags, u32 modifiers [, u32 sequence]
inline constexpr uint8_t IN_EINSTELLUNGEN = 64;
inline constexpr uint8_t IN_ZEITECHO = 65;
inline constexpr uint8_t IN_CODEC = 66;
inline constexpr uint8_t IN_TESTBILD = 68;
inline constexpr uint8_t IN_FAEHIGKEITEN = 69;  // u32 capability word
inline constexpr uint8_t IN_BILDSCHIRM = 70;
inline constexpr uint8_t IN_ANZEIGE = 71;
inline constexpr uint8_t IN_BEWEGUNG = 72;      // f32 dx, f32 dy
inline constexpr uint8_t IN_DATENRATE = 73;
inline constexpr uint8_t IN_DECODER = 74;
inline constexpr uint8_t IN_AUFLOESUNG = 75;
inline constexpr uint8_t IN_TASTENSTAND = 76;   // u32 sequence, u8 flags, u8 n, u16 0, n x u16 keys
inline constexpr uint8_t IN_TASTEN_LOS = 77;    // u32 sequence

// Capability bits the viewer announces in IN_FAEHIGKEITEN.
inline constexpr uint32_t FAEHIG_DATEIEN = 0x1;
inline constexpr uint32_t FAEHIG_VOLLBILDBITTE = 0x10;
inline constexpr uint32_t FAEHIG_DATENRATE = 0x20;
inline constexpr uint32_t FAEHIG_TASTENLEITUNG = 0x400;
inline constexpr uint32_t FAEHIG_HID = 0x800;
// The fixed word this viewer announces on every new input channel.
inline constexpr uint32_t ZUSCHAUER_FAEHIGKEITEN = 0x0C71;

// `AUS_ZEIGERFORM`: 12-byte head (u16 width, u16 height, u16 hot spot x,
// u16 hot spot y, u8 show, u8 version 1, u8 captured, u8 0), then RGBA.
inline constexpr size_t ZEIGERFORM_KOPF = 12;
inline constexpr int ZEIGERFORM_MAX_SEITE = 256;


// ---- File transfer (kinds 50 to 53) -------------------------------------------
// One transfer: an offer, the chunks of every non-empty file in list order,
// one end; the receiver acknowledges with its byte count.

inline constexpr uint32_t ABLAGE_TEXT_MAX = 4194304;
inline constexpr size_t ANGEBOT_MAX = 1048576;
inline constexpr size_t ANGEBOT_KOPF = 16;
inline constexpr size_t EINTRAG_KOPF = 12;
inline constexpr uint32_t EINTRAEGE_MAX = 10000;
inline constexpr uint64_t GESAMT_MAX = 4294967296ull;
inline constexpr size_t PFAD_MAX = 1024;
inline constexpr size_t BESTANDTEIL_MAX = 255;
inline constexpr size_t STUFEN_MAX = 32;
inline constexpr size_t STUECK_KOPF = 16;
inline constexpr size_t STUECK_DATEN_MAX = 49152;
inline constexpr size_t STUECK_MAX = STUECK_KOPF + STUECK_DATEN_MAX;
inline constexpr size_t QUITTUNG_LAENGE = 16;
inline constexpr size_t ENDE_LAENGE = 5;
inline constexpr uint64_t SENDEFENSTER = 262144;
inline constexpr uint64_t SENDEFENSTER_SPIEL = 65536;
// Queued chunk data a receiver takes: one window plus one chunk.
inline constexpr uint64_t EMPFANG_RUECKSTAU_MAX = SENDEFENSTER + STUECK_DATEN_MAX;
inline constexpr uint32_t ENDEN_MAX = 8;

// `Quittungszustand`
enum class Quittungszustand : uint8_t {
    Laeuft = 0, Fertig = 1, ZuGross = 2, ZuWenigPlatz = 3, Ungueltig = 4, Schreibfehler = 5, Abgebrochen = 6
};
// `Endegrund`
enum class Endegrund : uint8_t { Vollstaendig = 0, Abgebrochen = 1, Lesefehler = 2, Zeitueberschreitung = 3 };

// One entry of an offer: kind 0 file, 1 folder; the path as on the wire.
struct Angebotseintrag {
    uint8_t art = 0;
    uint64_t groesse = 0;
    std::string pfad;
};

// `Dateiangebot` from its entries; none when a path exceeds 65,535 bytes.
// The total is the sum of the file sizes. No other limit is checked here.
std::optional<Bytes> angebot_kodieren(uint32_t kennung, const std::vector<Angebotseintrag>& eintraege);

// `Dateiquittung`: exactly 16 bytes.
struct Dateiquittung {
    uint32_t kennung = 0;
    uint8_t zustand = 0;
    uint64_t empfangen = 0;
};
std::array<uint8_t, QUITTUNG_LAENGE> quittung_kodieren(const Dateiquittung& q);
std::optional<Dateiquittung> quittung_lesen(ByteSpan nutzlast);

// `Dateiende`: id and reason, 5 bytes.
std::array<uint8_t, ENDE_LAENGE> ende_kodieren(uint32_t kennung, uint8_t grund);

// The 16-byte head of `Dateistueck` written in front of its data.
void stueckkopf_schreiben(uint8_t* ziel, uint32_t kennung, uint32_t index, uint64_t versatz);

}  // namespace vx::draht
