// The host's send list: the copied paths as the flat, depth-first list of
// an offer, every folder before its contents; links, special files and
// names the other side could not take are skipped with a line each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/transfer/dateiprotokoll.h"

namespace vx::host::transfer {

enum class Listenergebnis : uint8_t { Fertig, Grenze, Abgebrochen, AusEmpfang };

// Builds the list; `gilt` says whether the send token is still current.
Listenergebnis sendeliste_bauen(const std::vector<std::string>& pfade, const std::function<bool()>& gilt,
                                std::vector<VXDateiEintrag>& liste);

}  // namespace vx::host::transfer
