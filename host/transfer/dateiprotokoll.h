// The host's side of the file-transfer records: capability word, payload
// limits of the input channel, the offer check, the name keys and the
// texts of states and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "draht/draht.h"
#include "plattform/bytes.h"

// The host's entry of a transfer. Sender side: `quelle`, `oben`, `kette`,
// `geraet`, `knoten`; receiver side: `teile`.
struct VXDateiEintrag {
    uint8_t art = 0;  // 0 file, 1 folder
    uint64_t groesse = 0;
    std::string pfad;                 // the path bytes as on the wire
    std::vector<std::string> teile;   // cleaned components
    std::string quelle;               // full source path
    std::string oben;                 // top-level source path
    std::vector<std::string> kette;   // raw names below the top level
    uint64_t geraet = 0;
    uint64_t knoten = 0;

    static VXDateiEintrag art_groesse_pfad(uint8_t art, uint64_t groesse, std::string pfad);
};

// The payload limit of a kind on the input channel; 0 for kinds that are
// not file-transfer kinds.
uint32_t vx_datei_grenze(uint8_t art);

std::array<uint8_t, 4> vx_datei_faehigkeiten_kodieren(uint32_t wort);
// 0, or -1 when fewer than 4 bytes are given (the word stays untouched).
int vx_datei_faehigkeiten_lesen(const uint8_t* bytes, size_t laenge, uint32_t* wort);

// The offer record of a list (`art`, `groesse`, `pfad`); none when a path
// is longer than 65,535 bytes.
std::optional<vx::Bytes> vx_datei_angebot_kodieren(uint32_t kennung, const std::vector<VXDateiEintrag>& liste);

// The offer check: 0 accepted (entries with `teile`), 2 too large, 4
// invalid, with the reason in `grund`. The id is read whenever the record
// has 4 bytes, the total whenever it was read.
int vx_datei_angebot_lesen(const uint8_t* bytes, size_t laenge, uint32_t* kennung, uint64_t* gesamt,
                           std::vector<VXDateiEintrag>* eintraege, std::string* grund);

// Receiver cleaning (control characters) and the sender's Windows rule.
std::string vx_datei_bereinigen(std::string_view name);
std::string vx_datei_bereinigen_windows(std::string_view name);
// The receiver's and the sender's duplicate keys. Both rest on one key so
// that a list the sender thinks distinct is never refused as duplicate.
std::string name_falten(std::string_view name);
std::string sendename_schluessel(std::string_view name);

std::string zustand_text(uint8_t zustand);
std::string endegrund_text(uint8_t grund);
// "12,3 MB" and "4,5 s": one decimal after a comma.
std::string mb_text(uint64_t bytes);
std::string sekunden_text(double sekunden);
