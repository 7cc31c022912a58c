// The handler of every connection on the video port: the responder
// handshake, the admission decision (known device, or the access phase),
// the replacement of the previous viewer and the greeting. After the
// greeting the socket and its channel belong to the session and this
// thread ends; the host never reads the video channel again.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

namespace vx::host {

struct Verbindung;

// `AUS_FAEHIGKEITEN`: file transfer, display choice, HDR negotiation,
// pointer capture, automatic data rate, codec choice, resolution
// adjustment, screenshot key, key line, USB HID key codes, host is a Mac.
inline constexpr uint32_t HOST_FAEHIGKEITEN = 0x1F6F;
inline constexpr uint32_t FAEHIGKEIT_444_GPU = 0x80;

void bildkanal_bedienen(Verbindung* verbindung, int socket, const sockaddr_in* gegenstelle, void* nutzer);

// Decimal digits of any script in a UTF-8 text (invalid bytes count as none).
int dezimalziffern_zaehlen(std::string_view text);

}  // namespace vx::host
