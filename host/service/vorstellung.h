// Device IDs, the name cleaning rule of the host engine, the viewer's
// introduction `Vorstellung` (payload of handshake message 3) and the LAN
// announcement `Bekanntgabe`.
//
// Vorstellung: "VXN1", u8 name_len (0..40), name, u8 flags, then entries
//   {u8 type, u8 length, value}; type 1 = decoder list.
// Bekanntgabe: "VXHB", u8 1, u16 LE video port, u8 n (0..40), name, u8 1,
//   u32 LE device ID, u8 allow window; 14 + n bytes, at most 128.
//
// Every function is total: invalid input gives 0 or the empty name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plattform/bytes.h"

// The device ID of a static public key (0..999,999,999).
uint32_t vx_zugang_id(const uint8_t oeffentlich[32]);
// "%03u %03u %03u" of the ID modulo 10^9 into 12 bytes; returns 11.
int vx_zugang_id_text(uint32_t id, char puffer[12]);

// A cleaned copy of at most `kapazitaet` bytes, zero-terminated (the buffer
// needs kapazitaet + 1 bytes); returns its length. Null or empty input gives
// the empty text.
size_t vx_zugang_name_saeubern(const char* text, size_t laenge, char* puffer, size_t kapazitaet);

// The cleaned name of a Vorstellung into name_out (set empty first).
// 0 when the payload is missing, too short, of another magic, announces more
// than 40 name bytes, or the cleaned name is empty; else 1.
int vx_zugang_name_lesen(const uint8_t* nutzlast, size_t laenge, char name_out[41]);
// Flag bits 0 and 1 of a Vorstellung; 0 for the invalid cases above and when
// the payload ends before the flags byte.
uint8_t vx_zugang_name_flags(const uint8_t* nutzlast, size_t laenge);

// Encodes a Bekanntgabe (the name cleaned to 40 bytes); its length, or 0 when
// it does not fit the buffer or 128 bytes.
size_t vx_zugang_bekanntgabe(uint8_t* puffer, size_t groesse, uint16_t videoport, const char* name,
                             uint32_t geraete_id, uint8_t fragefenster);

namespace vx::host {

std::string name_saeubern(std::string_view text, size_t kapazitaet);

// The value of the first entry of the given type after the flags of a valid
// Vorstellung. The walk ends at an entry that runs past the payload's end.
std::optional<ByteSpan> vorstellung_eintrag(ByteSpan nutzlast, uint8_t typ);

}  // namespace vx::host
