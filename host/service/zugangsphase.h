// The host's side of the access phase on an established video channel: it
// opens with "VXA1" and ZUGANG_NOETIG and ends with the viewer admitted (by
// password proof or by a yes in the allow window) or not. The video-channel
// thread runs it for every peer that is not greeted at once.
//
// Within at most 2 minutes, each message complete within 10 s: a proof
// before the announced wait counts as wrong unchecked; a right proof gives
// result 0 with the host proof; a wrong one result 2 with the new wait, the
// fifth result 4 and the end; an allow request, filed on the viewer's ask or
// by itself after 10 s for an older viewer, ends with result 1 or 3.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/service/kanal.h"

namespace vx::host {

class Anfragetabelle;
class Zugangsdrossel;

// What the video-channel thread knows of the peer after the handshake.
struct Zugangsfakten {
    Kanal* kanal = nullptr;  // established; its socket is read and written here
    uint32_t ipv4 = 0;       // the viewer's address, the throttle's key
    std::string adresse;     // dotted text
    std::array<uint8_t, 32> schluessel{};       // the viewer's static key
    std::array<uint8_t, 32> handschlag_hash{};  // of this video channel
    std::string name;        // shown name of the viewer (cleaned)
    uint8_t flags = 0;       // of the Vorstellung
    bool bekannt = false;    // a known device that asked the host to prove itself
    std::string hostname;    // the host's shown device name
    bool ui_vorhanden = false;  // the menu bar runs (vx_ui_vorhanden)
};

struct ZugangsphaseVorgabe {
    std::function<int64_t()> uhr;         // ms, monotonic; default zugang_jetzt_ms
    int poll_hoechstens_ms = 60000;       // longest single wait (a test clock needs short ones)
    Anfragetabelle* anfragen = nullptr;   // default: the engine's table
    Zugangsdrossel* drossel = nullptr;    // default: the engine's throttle
};

struct Zugangsausgang {
    bool zugelassen = false;
    bool per_passwort = false;
};

Zugangsausgang zugangsphase_fuehren(const Zugangsfakten& fakten, const ZugangsphaseVorgabe& vorgabe = {});

// The host quits: every phase that runs ends at once (also one waiting in
// the middle of a message or for the allow answer), and none begins any
// more. The viewers see their connections close.
void zugangsphasen_schliessen();

}  // namespace vx::host
