// The service's side of file transfer and clipboard: the transport hooks it
// hands to host/transfer, and their set-up when sharing starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::host {

// 1 when the message went out to the viewer of that generation, else 0.
int datei_nachricht_senden(uint64_t generation, uint8_t art, const uint8_t* bytes, size_t laenge);
// Unsent bytes of the video socket, or -1 when the generation is gone.
int64_t sendepuffer_rest(uint64_t generation);

// Hooks, completion callback, start-up clean-up and the clipboard, in the
// order the service start calls them.
void dateien_einrichten();

}  // namespace vx::host
