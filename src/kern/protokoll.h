// The application's log. Even channels go to protokoll.txt in the data
// folder (emptied by the first line of each run); every channel keeps its
// first 512 lines in memory until they are fetched. Any thread may log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

inline constexpr size_t PROTOKOLL_ZEILEN_JE_KANAL = 512;

// Logs one line of German text on a channel (0 = the application log).
void protokoll_schreiben(uint32_t kanal, std::string text);

// Appends one line to protokoll.txt only.
void protokolldatei_schreiben(std::string_view text);

// Takes the whole in-memory list of channel 0 and leaves it empty.
std::vector<std::string> protokoll_abholen();

// A clipboard forwarding target as the log sees it: a check whether it is
// still current and its log channel (0 or 1).
struct Weiterleitungsziel {
    std::function<bool()> aktuell;
    uint32_t kanal = 0;
};

// The clipboard forwarding's registry of its targets (at most two; more are
// cut off). Only the clipboard forwarding changes it.
void weiterleitungsziele_setzen(std::vector<Weiterleitungsziel> ziele);

// Snapshot of the registry, taken under its mutex.
std::vector<Weiterleitungsziel> protokollziele_lesen();

// The clipboard watcher's logging: to the channel of each current target,
// or to channel 0 when none is current.
void protokoll_verteilen(std::string text);

}  // namespace vx
