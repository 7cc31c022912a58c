// Deleting transfer folders below an open folder, on one device, without
// following links; thinning the receive base and the start-up clean-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::host::transfer {

// "<ms>-<id>" with 1 to 19 and 1 to 10 digits: the time in ms.
std::optional<uint64_t> ordnername_zerlegen(std::string_view name);

// 0 or an error number. A missing name counts as done.
int baum_loeschen(int ordner_fd, const std::string& name, uint64_t geraet, int tiefe);
// 0 on success, -1 otherwise.
int pfad_loeschen(const std::string& pfad);

// Thinning of the base: keeps the newest `behalten` finished transfers
// (0: all), deletes those older than `hoechstalter_ms` (0: no age rule),
// and with `alle_unfertigen` every unfinished one but `aktuell`'s.
void ablage_aufraeumen(uint64_t behalten, uint64_t hoechstalter_ms, const std::string& aktuell, bool alle_unfertigen);

}  // namespace vx::host::transfer

// Queues the start-up clean-up on the receive queue.
void vx_dateien_aufraeumen_beim_start();
