// The console test session's status line: one summary every 3 s of time,
// decoding, codec and stream, colour, decoder, timing, host load, data
// received, key pictures, data-rate state and the last error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draht/codecklasse.h"
#include "src/verbindung/meldung.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/kern/textkennung.h"

namespace vx {

// What the status line reads of the stream description.
struct StromAngaben {
    using Codec = draht::Codecklasse;
    uint32_t breite = 0, hoehe = 0, bildrate = 0;
    Codec codec = Codec::Hevc;
    bool nativ_444 = false;
    bool zehn_bit = false;
    bool gefaltet = false;
    bool hdr_beschreibung = false;  // the stream carries HDR information
    uint8_t transfer = 0;           // 16 = PQ
    uint8_t hdr_grund = 0;
};

// One row of the host's codec list.
struct CodecZeile {
    std::string name;
    bool nativ_444 = false;
    bool zehn_bit = false;
    bool gefaltet = false;
    uint8_t nummer = 0;
};

// The values of one tick, read under the Sitzungsstand lock.
struct StatuszeilenStand {
    uint64_t dekodiert = 0;
    std::optional<StromAngaben> strom;
    std::vector<CodecZeile> kandidaten;
    std::optional<uint8_t> gemeldeter_kandidat;  // the host's report for its choice
    std::array<uint8_t, 3> codecwahl{2, 0, 0};   // manual (2 none), candidate, reason
    std::optional<uint16_t> angepasste_bildrate;
    std::optional<uint8_t> decoder_art;
    bool verbunden = false;
    std::optional<Uhrabgleich> uhrabgleich;
    std::optional<Hostlast> hostlast;
    uint64_t bildbytes = 0;
    uint64_t vollbilder = 0;
    std::optional<std::string> datenrate;  // datenrate_text of a known state
    std::optional<TextKennung> fehlerkennung;
    std::optional<Meldung> hinweis;
};

enum class Schirmart : uint8_t { Keine, Sdr, Hdr };

// The texts of the drawn interface's neighbours the line uses: the codec
// choice explained with the German texts, the HDR state with the English
// texts (text and its colour), and the decoder's display name.
struct StatuszeilenTexte {
    std::function<std::optional<std::string>(const std::array<uint8_t, 3>& wahl, std::optional<uint8_t> kandidat)>
        codecwahl;
    std::function<std::pair<std::string, uint32_t>(uint8_t zustand, uint8_t grund, const StromAngaben* strom)>
        hdr_status;
    std::function<std::string(uint8_t art)> decoder_name;
};

inline constexpr uint32_t HDR_ABZEICHEN_FARBE = 0xFFD24A;

// The line without its line end.
std::string statuszeile_bauen(const StatuszeilenStand& stand, double sekunden, uint64_t dekodiert_vorher,
                              uint64_t bytes_vorher, Schirmart schirm, const StatuszeilenTexte& texte);

// The fields a Sitzungsstand carries, copied; the caller holds its lock.
StatuszeilenStand statuszeilen_stand_lesen(const Sitzungsstand& stand);

// A text as a quoted string: \" \\ \n \r \t \0 and \u{hex} for the other
// control characters; everything else unchanged (invalid UTF-8 as U+FFFD).
std::string als_zitat(std::string_view text);

}  // namespace vx
