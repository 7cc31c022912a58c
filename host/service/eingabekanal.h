// The input channel: the second encrypted connection, on port P + 1, that
// carries everything the viewer sends. `eingabekanal_bedienen` (the port's
// handler) binds it to the live video session by the handshake hash in its
// prologue and the viewer's key, then reads every message until the channel
// ends: pointer and keys go through the coalescer
// to the injector, the other kinds to their owners. A newer channel of the
// same session replaces the current one.
//
// Payload limits: kind 48 up to 4 MiB; 50 up to 1 MiB; 51 up to 49,168;
// 52, 53 and 69 up to 256; every other kind up to 256. A larger payload ends
// the channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>

#include "host/basis/dienstseite.h"
#include "host/kodierung/einstellungsbuendel.h"
#include "plattform/bytes.h"

namespace vx::host {

struct Verbindung;

// The input port's handler (owns the socket).
void eingabekanal_bedienen(Verbindung* verbindung, int socket, const sockaddr_in* gegenstelle, void* nutzer);

// The session's input-channel facts, guarded by the session lock.
struct Eingabestand {
    uint64_t nummer = 0;      // the input number last given out (current channel)
    int64_t wechsel_us = 0;   // host time the current input socket was set or cleared
    int64_t beginn_us = 0;    // host time the viewer session or its latest input channel began
    uint32_t faehigkeiten = 0;
    uint64_t faehigkeiten_generation = 0;
    uint64_t faehigkeiten_nummer = 0;
    bool faehigkeiten_bekannt = false;
    uint64_t tastenleitung_besitzer = 0;  // input number with the key line, else 0
    uint64_t hid_besitzer = 0;            // ... that also sends HID usages
};
Eingabestand& eingabestand();

// The key-frame rule's view of the session; takes the session lock.
Regelsicht regelsicht_lesen();

// The largest payload accepted for a kind.
uint32_t nutzlast_grenze(uint8_t art);

// `IN_EINSTELLUNGEN` as this host reads it; none under 8 bytes.
std::optional<Einstellungswunsch> einstellungen_lesen(ByteSpan nutzlast);

// The capability word's log line.
std::string faehigkeiten_zeile(uint32_t wort);

}  // namespace vx::host
