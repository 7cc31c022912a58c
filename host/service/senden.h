// Sending to the viewer: every host message after the greeting goes out on
// the video channel under the session lock, framed by the 8-byte head. A
// failed send ends the session at once; the stall check finds a viewer that
// no longer takes data and tells the senders when the line is congested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/basis/dienstseite.h"
#include "plattform/bytes.h"

namespace vx::host {

struct Sitzung;

// Head and payload as one message of the current channel. 0 sent; -1 failed,
// and the session has been torn down. The caller holds the session lock and
// has checked that a viewer socket is open and the session live.
int zuschauer_senden(int socket, uint8_t art, const uint8_t* nutzlast, uint32_t laenge);
// Takes the session lock and sends only while a viewer is there and live.
void zuschauer_senden_gesperrt(uint8_t art, const uint8_t* nutzlast, uint32_t laenge);

// Runs `arbeit` with the viewer's line under the session lock while a
// viewer is there and live; false, and nothing run, otherwise.
bool mit_leitung(void (*arbeit)(Zuschauerleitung&, void*), void* kontext);

// Hands a finished picture to the viewer: its parts go out in one gather
// send on the video channel under the session lock. True when sent; a
// failed send ends the session.
bool bild_uebergeben(std::span<const ByteSpan> teile, Bilduebergabe& uebergabe);

// Bytes written to the socket but not yet sent; 0 when the query fails.
uint32_t unversandt_lesen(int socket);

// Generation + 1, input socket shut down, file transfer told; for teardown
// paths that handle socket and channel themselves. Session lock held.
void sitzungsende_zaehlen();

// The session teardown shared by a failed send and the picture output:
// live flag off, socket closed, generation + 1, input channel shut down,
// file transfer told, channel freed, stream stop queued, menu refreshed.
// Session lock held.
void sitzung_abbauen();

// 0 no congestion; 1 above the byte threshold, or the viewer was just
// dropped; 2 above the rate threshold. With `stockt` also whether the line
// stalls. Takes the session lock.
uint8_t stau_pruefen(bool* stockt);

}  // namespace vx::host
