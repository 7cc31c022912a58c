// Readers of the host's messages on the video channel: stream description,
// codec in use, the host's state as an interface text, cursor shape,
// settings in force, load report, capabilities, codec choice and the codec
// candidate list. Every reader goes through the bounded reader and answers
// "invalid" rather than guessing at a short or malformed payload.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "draht/codecklasse.h"
#include "draht/draht.h"
#include "plattform/bytes.h"
#include "src/kern/textkennung.h"

namespace vx {

struct Hostwerte;
struct Hostlast;
struct Faehigkeiten;
struct Codecwahl;

// The parsed AUS_STROMINFO.
struct Strombeschreibung {
    uint8_t hdr_marke = 2;  // 2 no HDR information, else the full-range flag
    uint8_t transfer = 0, primaer = 0, matrix = 0;
    uint16_t weiss = 0, mastering_max = 0, mastering_min = 0, max_cll = 0, max_fall = 0;
    uint8_t hdr_grund = 0;
    std::array<uint8_t, 16> hdr_bytes{};  // as received, zero without HDR information
    uint32_t breite = 0, hoehe = 0, bildrate = 0;
    draht::Codecklasse codec = draht::Codecklasse::Hevc;
    uint8_t voll444 = 0;
    uint8_t zehn_bit = 0;
    uint8_t gefaltet = 2;  // 1 folded, 0 not, 2 invalid message
    std::string fehler;    // why the message is invalid

    bool gueltig() const { return gefaltet != 2; }
    bool operator==(const Strombeschreibung&) const = default;
};
Strombeschreibung strominfo_lesen(ByteSpan nutzlast);

// The parsed AUS_CODEC.
struct Codecinfo {
    uint8_t kandidat = 0;
    uint8_t h264 = 0, nativ444 = 0, zehn_bit = 0, byte4 = 0, flag = 0;
    uint8_t transfer = 0;
    uint8_t gefaltet = 0;
};
std::optional<Codecinfo> codecinfo_lesen(ByteSpan nutzlast);

// The host's state (AUS_LAGE) applied to the current text and sound flag.
struct Lage {
    std::optional<TextKennung> kennung;
    bool ohne_ton = false;
    bool operator==(const Lage&) const = default;
};
Lage lage_text(ByteSpan nutzlast, const Lage& jetzt);
// The reason byte that lage_text uses for state 1 (0 without one).
uint8_t lage_grund(ByteSpan nutzlast);

// Why the host ended the session (AUS_ENDE); an empty goodbye counts as
// the host having quit.
uint8_t endegrund_lesen(ByteSpan nutzlast);

// The parsed AUS_ZEIGERFORM.
inline constexpr uint16_t ZEIGER_MAX_SEITE = draht::ZEIGERFORM_MAX_SEITE;
struct Zeigerform {
    std::vector<uint8_t> pixel;  // RGBA, breite * hoehe * 4
    uint16_t breite = 0, hoehe = 0;
    uint16_t hotspot_x = 0, hotspot_y = 0;
    bool sichtbar = false;
    bool eingefangen = false;
};
std::optional<Zeigerform> zeigerbild_lesen(ByteSpan nutzlast);

// The parsed AUS_TONFORMAT (8 bytes); whether the output takes the rate
// and channels is its own check.
struct Tonformat {
    uint32_t rate = 0;
    uint8_t kanaele = 0;
};
std::optional<Tonformat> tonformat_lesen(ByteSpan nutzlast);

// AUS_EINSTELLUNGEN (at least 8 bytes).
std::optional<Hostwerte> hostwerte_lesen(ByteSpan nutzlast);
// AUS_LAST (at least 26 bytes, version 1).
std::optional<Hostlast> hostlast_lesen(ByteSpan nutzlast);

// AUS_FAEHIGKEITEN (at least 4 bytes): one flag per bit and the host system
// (0 unknown, 1 Mac, 2 Windows).
struct Faehigkeitsmeldung {
    uint32_t bits = 0;
    uint8_t hostsystem = 0;
};
std::optional<Faehigkeitsmeldung> faehigkeiten_lesen(ByteSpan nutzlast);
// Ctrl+Alt+Del only for a Windows host.
Faehigkeiten faehigkeiten_aus(uint32_t bits, uint8_t hostsystem);
std::string faehigkeiten_text(const Faehigkeitsmeldung& m);

// AUS_CODECWAHL (at least 4 bytes, version at least 1).
std::optional<Codecwahl> codecwahl_lesen(ByteSpan nutzlast);
std::string codecwahl_grund_text(uint8_t grund);
// ", Encoder {}" for the known encoder kinds, else empty.
std::string encoderart_text(uint8_t art);

// One row of the host's codec candidate list.
struct KandidatEintrag {
    std::string name;
    bool nutzbar = false;
    bool hardware = false;
    bool merker = false;
    bool nativ444 = false;
    bool zehn_bit = false;
    bool gefaltet = false;
    uint8_t index = 0;
    bool operator==(const KandidatEintrag&) const = default;
};
std::vector<KandidatEintrag> kandidatenliste_lesen(ByteSpan nutzlast);

}  // namespace vx
