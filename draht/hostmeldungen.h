// Writers of the host's messages the viewer reads, one for each layout: the
// host sends what they write and the viewer's readers are tested against
// them, so every layout is written down once. All little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "draht/codecklasse.h"
#include "draht/datenratemeldung.h"
#include "draht/draht.h"
#include "plattform/bytes.h"

namespace vx::draht {

// `AUS_STROMINFO`: u16 width, u16 height, u16 frame rate, u8 codec class,
// u8 picture form, the 16-byte colour description; a folded stream adds
// u8 1 and the encoded size (u16 width, u16 height).
inline constexpr size_t STROMINFO_LAENGE = 24, STROMINFO_GEFALTET = 29;
// Picture forms: chroma and bit depth.
inline constexpr uint8_t FORM_444_8 = 1, FORM_444_10 = 2, FORM_420_8 = 3, FORM_420_10 = 4;
struct Strominfofelder {
    uint16_t breite = 0, hoehe = 0, bildrate = 0;
    Codecklasse codec = Codecklasse::Hevc;
    uint8_t form = FORM_420_8;
    std::array<uint8_t, 16> farbe{};
    bool gefaltet = false;
    uint16_t kodiert_breite = 0, kodiert_hoehe = 0;  // folded only
};
void strominfo_schreiben(ByteSchreiber& s, const Strominfofelder& f);

// `AUS_CODEC`, 8 bytes: u8 candidate, u8 H.264, u8 native 4:4:4, u8 10 bit,
// u8 1, u8 the encoder converts the colour, u8 transfer, u8 folded.
inline constexpr size_t CODECMELDUNG_LAENGE = 8;
struct Codecfelder {
    uint8_t kandidat = 0;
    bool h264 = false, nativ444 = false, zehn_bit = false, wandelt = false;
    uint8_t transfer = 1;
    bool gefaltet = false;
};
void codecmeldung_schreiben(ByteSchreiber& s, const Codecfelder& f);

// `AUS_EINSTELLUNGEN`, 10 bytes: u32 data rate in Mbit/s, u16 frame rate,
// u8 gaming mode, u8 fixed frame rate, u8 sound, u8 automatic data rate.
inline constexpr size_t EINSTELLUNGSMELDUNG_LAENGE = 10;
struct Einstellungsfelder {
    uint32_t mbit = 0;
    uint16_t bildrate = 0;
    uint8_t spielmodus = 0, feste_bildrate = 0, ton = 0, datenrate_auto = 0;
};
void einstellungsmeldung_schreiben(ByteSchreiber& s, const Einstellungsfelder& f);

// `AUS_LAST`, version 1, 28 bytes: u8 1, u8 0, u16 load of all processors,
// u16 load of the host process (tenths of a percent), u16 graphics load
// (0xFFFF unknown), u16 memory pressure, u32 memory in use, u32 physical
// memory, u32 the process's memory (MiB), u16 capture-to-output time in
// tenths of a ms, u16 pictures per second in tenths, u16 0.
inline constexpr size_t LAST_LAENGE = 28;
inline constexpr uint16_t LAST_GRAFIK_UNBEKANNT = 0xFFFF;
struct Lastfelder {
    uint16_t prozessoren = 0, eigen = 0, grafik = LAST_GRAFIK_UNBEKANNT, druck = 1;
    uint32_t speicher_mib = 0, physisch_mib = 0, eigen_mib = 0;
    uint16_t latenz_zehntel_ms = 0, bilder_je_s_zehntel = 0;
};
void last_schreiben(ByteSchreiber& s, const Lastfelder& f);

// `AUS_DATENRATE`, version 1, 16 bytes: u8 1, u8 mode, u8 where the
// automatic rate stands, u8 0, u32 target, u32 ceiling, u32 link estimate
// (kbit/s).
inline constexpr size_t DATENRATEMELDUNG_LAENGE = 16;
// Mode: the automatic rate runs; it was asked for and the host refused it;
// otherwise a fixed rate.
inline constexpr uint8_t DATENRATE_FEST = 0, DATENRATE_AUTOMATISCH = 1, DATENRATE_ABGELEHNT = 2;
struct Datenratefelder {
    uint8_t modus = DATENRATE_FEST;
    Datenratelage lage = Datenratelage::Haelt;
    uint32_t ziel = 0, obergrenze = 0, leitung = 0;
};
void datenratemeldung_schreiben(ByteSchreiber& s, const Datenratefelder& f);

// `AUS_BILDINFO`, 24 bytes, ahead of each picture: u32 picture number,
// u8 flags (bit 0: a repeat of the held picture), 3 bytes 0, u64 capture
// time, u64 output time (the host's clock, µs). Written into a fixed array:
// it goes out with every picture and costs no allocation there.
inline constexpr size_t BILDINFO_LAENGE = 24;
struct Bildinfofelder {
    uint32_t nummer = 0;
    bool wiederholung = false;
    uint64_t aufnahme_us = 0, ausgabe_us = 0;
};
std::array<uint8_t, BILDINFO_LAENGE> bildinfo_schreiben(const Bildinfofelder& f);

// `AUS_ZEITECHO`, 16 bytes: u64 the viewer's time it sent, echoed, u64 the
// host's time when it answered (µs).
inline constexpr size_t ZEITECHO_LAENGE = 16;
void zeitecho_schreiben(ByteSchreiber& s, uint64_t zuschauer_us, uint64_t host_us);

// `AUS_LAGE`, 2 bytes: u8 state (0 pictures come, 1 no picture, 2 input
// blocked, 3 input free again, 4 no sound, 5 sound again), u8 why no
// picture comes (0 none given).
inline constexpr size_t LAGEMELDUNG_LAENGE = 2;
struct Lagefelder {
    uint8_t zustand = 0, grund = 0;
};
void lagemeldung_schreiben(ByteSchreiber& s, const Lagefelder& f);

// `AUS_FAEHIGKEITEN`, 4 bytes: u32 the host's capability bits.
inline constexpr size_t FAEHIGKEITSMELDUNG_LAENGE = 4;
void faehigkeitsmeldung_schreiben(ByteSchreiber& s, uint32_t bits);

// `AUS_CODECWAHL`, version 1, 4 bytes: u8 1, u8 the viewer chose it
// (else the automatic choice), u8 candidate, u8 reason of the choice.
inline constexpr size_t CODECWAHLMELDUNG_LAENGE = 4;
struct Codecwahlfelder {
    bool manuell = false;
    uint8_t kandidat = 0, grund = 0;
};
void codecwahlmeldung_schreiben(ByteSchreiber& s, const Codecwahlfelder& f);

// `AUS_AUFLOESUNG`, version 1, 20 bytes: u8 1, u8 the host changed the
// display's mode, u8 why (or why not), u8 0, then the mode before and the
// mode after, each u16 width, u16 height, u32 refresh rate in mHz.
inline constexpr size_t AUFLOESUNGSMELDUNG_LAENGE = 20;
struct Modusfelder {
    uint16_t breite = 0, hoehe = 0;
    uint32_t mhz = 0;
};
struct Aufloesungsfelder {
    bool angepasst = false;
    uint8_t grund = 0;
    Modusfelder vorher, nachher;
};
void aufloesungsmeldung_schreiben(ByteSchreiber& s, const Aufloesungsfelder& f);

// `AUS_ENDE`, 1 byte: u8 why the host ends the session (`ENDE_*`).
inline constexpr size_t ENDEMELDUNG_LAENGE = 1;
void endemeldung_schreiben(ByteSchreiber& s, uint8_t grund);

// `AUS_ABLOESUNG` carries nothing: its kind alone says that another viewer
// took the session over.
inline constexpr uint32_t ABLOESUNGSMELDUNG_LAENGE = 0;

// `AUS_BILDSCHIRME`, version 1: u8 1, u8 display count, u8 length of the
// wished display's identifier, u8 length of its name, the identifier; per
// display u8 identifier length, u8 name length, u16 width, u16 height, u16
// refresh rate in Hz, u8 flags (`BILDSCHIRM_*`), u8 0, identifier, name;
// then the wished display's name. An identifier is 1 to 64 bytes (the wish's
// may be empty: automatic), a name at most 48; at most 16 displays.
inline constexpr size_t BILDSCHIRME_HOECHSTENS = 16;
inline constexpr size_t BILDSCHIRMKENNUNG_MAX = 64;
inline constexpr size_t BILDSCHIRMNAME_MAX = 48;
inline constexpr uint8_t BILDSCHIRM_HAUPT = 1, BILDSCHIRM_GESTREAMT = 2, BILDSCHIRM_ERSATZNAME = 4;
struct Bildschirmzeile {
    std::string_view kennung, name;
    uint16_t breite = 0, hoehe = 0, hz = 0;
    uint8_t flags = 0;
};
struct Bildschirmfelder {
    std::string_view wunsch_kennung, wunsch_name;  // a name only with an identifier
    std::span<const Bildschirmzeile> zeilen;
};
// False, and nothing written, for a field beyond its limit.
[[nodiscard]] bool bildschirmliste_schreiben(ByteSchreiber& s, const Bildschirmfelder& f);

// `AUS_KANDIDATEN`, at most 512 bytes: u8 row count; per row u8 candidate
// index, u8 usable now, u8 hardware, u8 the encoder converts the colour,
// u8 native 4:4:4, u8 10 bit, u8 name length, the name (cut to 31 bytes);
// then, when it fits, the folding entry: u8 1, u8 count, one flag byte per
// candidate index. A row is added only while the bytes so far plus 40 stay
// below 512.
inline constexpr size_t KANDIDATENLISTE_MAX = 512;
inline constexpr size_t KANDIDATENNAME_MAX = 31;
inline constexpr size_t KANDIDATENZEILE_PLATZ = 40;
inline constexpr uint8_t KANDIDATEN_FALTUNG = 1;
struct Kandidatenzeile {
    uint8_t index = 0;
    bool nutzbar = false, hardware = false, wandelt = false, nativ444 = false, zehn_bit = false;
    std::string_view name;
};
struct Kandidatenfelder {
    std::span<const Kandidatenzeile> zeilen;
    std::span<const uint8_t> faltung;  // empty: no folding entry
};
void kandidatenliste_schreiben(ByteSchreiber& s, const Kandidatenfelder& f);

// `AUS_TONFORMAT`, 8 bytes: u32 sample rate, u8 channels, u8 1 (float32
// samples), u16 0.
inline constexpr size_t TONFORMAT_LAENGE = 8;
inline constexpr uint8_t TON_FLOAT32 = 1;
struct Tonformatfelder {
    uint32_t rate = 0;
    uint8_t kanaele = 0;
};
void tonformat_schreiben(ByteSchreiber& s, const Tonformatfelder& f);

// `AUS_ZEIGERFORM`: the `ZEIGERFORM_KOPF` head (u16 width, u16 height, u16
// hot spot x, u16 hot spot y, u8 shown, u8 version 1, u8 captured, u8 0),
// then width x height straight RGBA pixels, rows from the top. A side is 1
// to `ZEIGERFORM_MAX_SEITE`, the hot spot inside.
struct Zeigerformfelder {
    uint16_t breite = 0, hoehe = 0, heiss_x = 0, heiss_y = 0;
    bool zeigen = true, gefangen = false;
    ByteSpan rgba;
};
// False, and nothing written, for a size beyond the limit, a hot spot
// outside or pixels that do not match the size.
[[nodiscard]] bool zeigerform_schreiben(ByteSchreiber& s, const Zeigerformfelder& f);

// `ZUGANG_NOETIG`: u8 1, u8 flags (`ZUGANG_FLAG_*`), u16 0, u32 wait in ms
// before a proof is taken, the host's name (at most `NAME_MAX_BYTES`).
inline constexpr size_t ZUGANG_NOETIG_KOPF = 8;
inline constexpr size_t ZUGANG_NOETIG_MAX = ZUGANG_NOETIG_KOPF + NAME_MAX_BYTES;
struct Zugangnoetigfelder {
    uint8_t flags = 0;
    uint32_t warten_ms = 0;
    std::string_view name;
};
// False, and nothing written, for a name beyond the limit.
[[nodiscard]] bool zugang_noetig_schreiben(ByteSchreiber& s, const Zugangnoetigfelder& f);

// `ZUGANG_ERGEBNIS`: u8 result (`ZUGANG_*`), 3 bytes 0, u32 wait in ms
// (results `ZUGANG_FALSCH` and `ZUGANG_SCHLUSS` only, else 0); result
// `ZUGANG_ANGENOMMEN` adds the 32-byte host proof.
struct Zugangergebnisfelder {
    uint8_t ergebnis = ZUGANG_ABGELEHNT;
    uint32_t warten_ms = 0;
    std::array<uint8_t, 32> beweis{};  // result ZUGANG_ANGENOMMEN
};
// False, and nothing written, for an unknown result.
[[nodiscard]] bool zugang_ergebnis_schreiben(ByteSchreiber& s, const Zugangergebnisfelder& f);

}  // namespace vx::draht
