// The codec choice as pure rules: the viewer's decoder list as the host
// reads it, the viewer's situation, the rows built for one choice, the
// choice with its reason code, the candidate list and choice messages, and
// the folding watcher of the rate loop. Nothing here touches engine state;
// the engine side (codecsteuerung) feeds these with what it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "draht/codecklasse.h"
#include "plattform/bytes.h"

namespace vx::host {

inline constexpr size_t DECODERLISTE_EINTRAEGE = 16;

struct DecoderEintrag {
    uint8_t codec = 0;     // the wire byte of a codec class; unknown ones match no row
    uint8_t voll444 = 0;   // 0 or 1
    uint8_t bittiefe = 0;
    uint8_t art = 0;       // 0 software; any other kind decodes in hardware
    uint16_t breite = 0;   // largest size, 0 = no limit
    uint16_t hoehe = 0;
};

// The viewer's stream hints after its entries.
struct DecoderZusatz {
    uint8_t da = 0;
    uint8_t flags = 0;        // bit 0 unfolds SDR, 1 unfolds PQ, 2 gaming, 3 see the reader
    uint16_t falt_breite = 0; // largest picture the viewer takes unfolded (0 = no limit)
    uint16_t falt_hoehe = 0;
    uint16_t bildrate = 0;
    uint32_t kbit = 0;
};

struct DecoderListe {
    uint8_t manuell = 0;
    uint8_t kandidat = 0;
    uint8_t anzahl = 0;
    std::array<DecoderEintrag, DECODERLISTE_EINTRAEGE> eintraege{};
    DecoderZusatz zusatz;
};

// IN_DECODER bytes (and the value of entry type 1 of the handshake's
// Vorstellung); false for a list the host cannot read.
bool vx_ah_liste_lesen(ByteSpan daten, DecoderListe& aus);
// Finds entry type 1 in the handshake payload "VXN1" and reads it.
bool vx_ah_aus_nachricht3(ByteSpan nutzlast, DecoderListe& aus);
// The log text of a list.
std::string vx_ah_liste_text(const DecoderListe& liste);

// The viewer's situation for one choice.
struct CodecLage {
    uint8_t spielmodus = 0;
    uint8_t hdr_gewuenscht = 0;
    uint8_t leitung_zu_schmal = 0;
    uint8_t faltung_ausgeschlossen = 0;  // always 0 on this host
    uint32_t bildrate = 0;  // 0 unknown
    uint32_t kbit = 0;      // 0 unknown
    bool operator==(const CodecLage&) const = default;
};

// Whether the choice must run again: gaming, data rate, HDR, link too
// narrow or ruled out differ, or, while a folded candidate runs, the frame
// rate.
bool vx_ah_lage_anders(const CodecLage& alt, const CodecLage& neu, bool gefaltet_laeuft);

// The situation at connect time from the list's hints, else from the
// host's gaming and frame-rate settings.
CodecLage vx_ah_lage_beim_verbinden(const DecoderListe* liste, bool spielmodus, int32_t bildrate);

// One row per candidate, built for each choice.
struct WahlKandidat {
    uint8_t index = 0;
    draht::Codecklasse codec = draht::Codecklasse::Hevc;
    uint8_t nativ444 = 0;
    uint8_t zehn_bit = 0;
    uint8_t nutzbar = 0;
    uint8_t hardware = 0;     // the host encodes it in hardware
    uint8_t eingepasst = 0;   // the H.264 fitting changed the size
    uint8_t gefaltet = 0;
    uint8_t ausgenommen = 0;  // kept out of the automatic choice
    uint32_t breite = 0;      // the picture the encoder would get
    uint32_t hoehe = 0;
    // On a screen larger than H.264 takes, the host times each candidate at
    // the size it would encode: `hardware` then says it keeps the frame
    // budget at that size, and keeping it ranks before an unfitted size.
    uint8_t tempo_bei_groesse = 0;
    double bilder_je_s = 0;   // at that size; 0 not measured
};

struct CodecErgebnis {
    int index = -1;
    uint8_t manuell = 0;
    uint8_t grund = 0;
};

// The choice over the rows in index order; false when nothing is
// decodable or an argument is missing.
bool vx_ah_waehlen_lage(std::span<const WahlKandidat> zeilen, const DecoderListe* liste, const CodecLage* lage,
                        CodecErgebnis& aus);

// kbit/s a folded stream of w x h at fps needs (saturating at 0xFFFFFFFF).
uint32_t vx_ah_falt_schwelle_kbit(uint32_t breite, uint32_t hoehe, uint32_t bildrate);

// `AUS_CODECWAHL` of a choice (draht::codecwahlmeldung_schreiben).
Bytes vx_ah_wahl_kodieren(int kandidat, int manuell, int grund);
const char* vx_ah_grund_text(int grund);

// `AUS_KANDIDATEN` for a viewer that unfolds (all eight and the folding
// flags) or not (the six unfolded ones); `nutzbar` and `hardware` per
// candidate index.
Bytes kandidatenliste_kodieren(bool entfaltet, const std::array<uint8_t, 8>& nutzbar,
                               const std::array<uint8_t, 8>& hardware);

// Fires once when a folded stream's target rate stayed below 3/4 of the
// folding threshold for 10 s while the target follows the link.
struct FaltWaechter {
    uint64_t beobachtet_seit = 0;
    uint64_t knapp_seit = 0;
    uint8_t knapp = 0;
    uint8_t begonnen = 0;
    uint8_t ausgeloest = 0;
};
bool vx_ah_waechter_takt(FaltWaechter& w, uint64_t jetzt_us, bool gefaltet_laeuft, bool ziel_folgt_leitung,
                         uint32_t ziel_kbit, uint32_t schwelle_kbit);

}  // namespace vx::host
