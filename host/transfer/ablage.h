// The host's clipboard in step with the viewer: a 150 ms poll on the main
// queue notices changes the host did not make itself, has them read on a
// queue of clipboard requests (an owner may be slow to answer) and hands
// them, as file paths or as text, to the service's callbacks on the
// clipboard queue; text and received files from the viewer are written to
// the clipboard through the same request queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

void vx_clip_dateien(std::function<void(const std::vector<std::string>& pfade)> rueckruf);
void vx_clip_bedingung(std::function<int()> bedingung);
void vx_clip_start(std::function<void(const uint8_t* bytes, size_t laenge)> text_rueckruf);
// Text from the viewer (NUL-terminated after `laenge` bytes).
void vx_clip_set(const uint8_t* text, size_t laenge);
// The top-level paths of a completed receive.
void vx_clip_set_dateien(const std::vector<std::string>& pfade);

namespace vx::host::transfer {
// One poll at once; what it finds comes back through the main queue.
void clip_abfragen();
}  // namespace vx::host::transfer
