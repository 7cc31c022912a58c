// How a viewer session ends on purpose (replacement by a newly admitted
// viewer, goodbye when sharing goes off or the host quits, removal of the
// viewer's device) with the message that tells the viewer why, and the stop
// of capture and encoding once the last viewer has gone. Every end moves the
// session generation on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vx::host {

// Ends the previous session in favour of `neuer_socket` (session lock
// held). -1 no message attempted (no previous viewer, it is the new socket,
// or no channel); 1 `AUS_ABLOESUNG` sent; 0 it could not be sent.
// `fingerabdruck` (24 bytes) receives the old viewer's key fingerprint.
int abloesung_senden(int neuer_socket, char* fingerabdruck);

// Goodbye with `AUS_ENDE` and the reason; `schritt` runs first under the
// session lock. -1 no viewer, 1 sent, 0 not sent.
int abschied_senden(uint8_t grund, char* fingerabdruck, const std::function<void()>& schritt);

// Hook of the known devices: the device with this key (null: any) was
// removed; ends the session when it is the viewer's.
void geraet_entfernt(const uint8_t* schluessel);

// Queues `strom_anhalten_ohne_zuschauer` on the capture lifecycle queue.
void strom_anhalten_einreihen();
// Stops capture and encoding when no viewer and no admission is left.
void strom_anhalten_ohne_zuschauer();

}  // namespace vx::host
