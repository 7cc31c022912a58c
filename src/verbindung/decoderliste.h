// The viewer's decoder offer: its decoders with the user's manual codec
// wish and the stream hints, as sent in handshake message 3 (entry type 1)
// and as IN_DECODER, and its one-line log text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plattform/bytes.h"
#include "src/verbindung/sitzungsstand.h"
#include "src/anzeige/vt_decoder.h"

namespace vx {

inline constexpr size_t DECODERLISTE_HOECHSTENS = 16;

struct DecoderListe {
    std::vector<DecoderFaehigkeit> eintraege;  // at most 16
    uint8_t manuell = 0;
    uint8_t kandidat = 0;
    bool stromzusatz = false;
    uint32_t kbit = 0;
    uint16_t breite = 0;  // largest unfolded width
    uint16_t hoehe = 0;
    uint16_t bildrate = 0;
    uint8_t flags = 0;    // bit 0 unfolds SDR, 1 unfolds PQ, 2 gaming, 3 shown without a copy
};

// Keeps the hardware entries (kind not 0, no empty places), appends the
// three software entries, caps at 16, and fills the hint.
DecoderListe decoderliste_bauen(uint8_t manuell, uint8_t kandidat, const std::vector<DecoderFaehigkeit>& eintraege,
                                Stromhinweis hinweis);
// Wire form: 19 + 8n bytes.
Bytes decoderliste_kodieren(const DecoderListe& liste);
std::string decoderliste_text(const DecoderListe& liste);

}  // namespace vx
