// What a tray host sees of a menu-bar symbol: the D-Bus menu of a
// StatusNotifierItem read over the session bus as a panel reads it
// (GetLayout of the whole tree), and an item clicked as a panel clicks it
// (Event "clicked"). Each call opens a connection of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/statussymbol.h"

namespace vx::plattform {

// Bounds on a menu read from another program.
inline constexpr size_t TRAYMENUE_PUNKTE_HOECHSTENS = 1024;
inline constexpr int TRAYMENUE_TIEFE_HOECHSTENS = 8;

// The menu of the symbol that `busname` offers, on the session bus at
// `adresse` (the user's session bus when none): each item with its number,
// its title as shown (mnemonic marks taken out; none for a separator),
// whether it may be chosen, its check box and the box's state. A menu larger
// or deeper than the bounds above is refused.
Ergebnis<std::vector<SymbolPunkt>> traymenue_lesen(const std::string& busname,
                                                   const std::optional<std::string>& adresse = std::nullopt);

// Clicks the item with this number.
Status traymenue_klicken(const std::string& busname, int32_t nummer,
                         const std::optional<std::string>& adresse = std::nullopt);

}  // namespace vx::plattform
