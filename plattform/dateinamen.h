// Names of transferred files: composition to NFC, the duplicate key both
// roles share, and the two cleaning rules (the receiver's, which only
// replaces control characters, and the sender's stricter one, which makes
// a name valid on Windows as well).
#pragma once

#include <string>
#include <string_view>

namespace vx {

// NFC form of valid UTF-8; an ASCII name, or one that cannot be converted,
// comes back unchanged.
std::string name_nfc(std::string_view name);

// The duplicate key of a name: NFC, full upper case, full lower case, then
// full case folding. Stricter than either folding alone, so "ı"/"i" and
// "ß"/"ẞ"/"ss" collide alike on both roles.
std::string namensschluessel(std::string_view name);

enum class Bereinigung : uint8_t { Empfaenger, Sender };

// The key a sender skips duplicates by, for a name or a path of names
// joined by "/": each name folded with `namensschluessel`, then cleaned by
// the sender's rule, and the whole folded again. Names that share a
// receiver's key always share this one, and so do names that only the
// sender's rule makes equal ("CONIN$" and "con\u0131n$", "a:b" and "a_b").
std::string sendeschluessel(std::string_view pfad);

// Receiver: every code point below 32 becomes "_". Sender: additionally
// < > : " | ? *, trailing full stops and blanks become "_", and a reserved
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and
// COM/LPT with a superscript 1-3) gets a leading "_". Invalid UTF-8 comes
// back unchanged.
std::string dateiname_bereinigen(std::string_view name, Bereinigung art);

}  // namespace vx
