// The host's displays: the list of the system (records of
// host/basis/bildschirm.h), their stable identifier, the name cache, the
// stream size rule (native panel size), the display texts of the log, and
// the display-list message `AUS_BILDSCHIRME` for the viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "draht/hostmeldungen.h"
#include "host/basis/bildschirm.h"
#include "plattform/bytes.h"
#include "plattform/ergebnis.h"

namespace vx::host {

// The display list's limits on the wire, kept for names and wishes too.
inline constexpr size_t NAME_GRENZE = draht::BILDSCHIRMNAME_MAX;
inline constexpr size_t KENNUNG_GRENZE = draht::BILDSCHIRMKENNUNG_MAX;
using draht::BILDSCHIRME_HOECHSTENS;

std::string vx_bildschirm_kennung(uint32_t hersteller, uint32_t modell, uint32_t seriennummer);
void vx_stromgroesse_nativ(uint64_t pw, uint64_t ph, uint64_t punkt_w, uint64_t punkt_h, uint64_t nativ_w,
                           uint64_t nativ_h, int32_t& aus_w, int32_t& aus_h);
// The display list of the system, or why it cannot be read.
Ergebnis<Bildschirmliste> vx_bildschirme_holen();
// kind: 1 the wished display, 2 the main display, 3 the first, 0 none.
BildschirmRef vx_bildschirm_wahl(const Bildschirmliste& liste, const std::string* wunsch, int& art);
// Cleaned for the wire or a file: no control characters, at most `grenze`
// bytes, whole characters only.
std::string vx_bildschirm_name_bereinigen(std::string_view text, size_t grenze = NAME_GRENZE);
Bytes vx_bildschirme_kodieren(const Bildschirmliste& liste, const std::string* wunsch, const std::string* wunsch_name,
                              uint32_t gestreamt);
// Rebuilds the name cache from what the displays report.
void vx_bildschirm_namen_auffrischen();
// 1 and the cached EDR values when the display is known.
int vx_bildschirm_edr(uint32_t id, double* potentiell, double* aktuell);

// The stream size of a display, honouring the `--out` override.
void bildschirm_stromgroesse(const VXBildschirm& b, int32_t& aus_w, int32_t& aus_h);
// The `--out` override (both above 0 to count), stored by the options.
void stromgroesse_vorgeben(int32_t w, int32_t h);
std::string bildschirm_beschreibung(const VXBildschirm* b);
std::string bildschirm_groessen_text(const VXBildschirm& b);

// The last encoded list, kept by the display choice; sent on demand.
void bildschirmliste_merken(Bytes kodiert);
void bildschirmliste_senden();

}  // namespace vx::host
