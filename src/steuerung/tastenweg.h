// Which window keys reach the host and with which code: a physical key of
// the window (its USB HID usage, as the shell reports it) becomes the
// macOS virtual key code of the same key, which the input channel turns
// into the usage the host receives.
#pragma once

#include <cstdint>
#include <optional>

namespace vx {

inline constexpr uint8_t TASTATUR_ANSI = 0, TASTATUR_ISO = 1, TASTATUR_JIS = 2;

// The macOS code of a window key; none for keys the host is not told about
// (F21 and up, media keys, the context-menu key and the like).
//
// An ISO keyboard's key left of 1 and the key right of the left Shift come
// from this platform as what they are, while the forward mapping swaps the
// codes 10 and 50 for an ISO layout; so for that layout the two codes are
// swapped here as well, and both keys reach the host as themselves.
std::optional<uint16_t> taste_zu_mac_code(uint16_t hid, uint8_t tastaturtyp);

// Whether an auto-repeat of a window key on the session page goes to the
// host as a key repeat, and with which code.
std::optional<uint16_t> taste_fuer_host(uint16_t hid, uint8_t tastaturtyp, bool synthetisch, bool menue_offen);

}  // namespace vx
