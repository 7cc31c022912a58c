// The host's displays: the record of one display (`VXBildschirm`), its
// stable identifier, the name cache, the stream size rules (native panel
// size, the H.264 fit), the display texts of the log, and the display-list
// message `AUS_BILDSCHIRME` for the viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plattform/bytes.h"
#include "plattform/ergebnis.h"

namespace vx::host {

struct VXBildschirm {
    uint32_t displayID = 0;     // the RandR output
    std::string kennung;
    std::string name;
    uint64_t w = 0, h = 0;
    uint64_t punkte_w = 0, punkte_h = 0;
    uint64_t nativ_w = 0, nativ_h = 0;
    double hz = 0;
    bool haupt = false;
    bool sc = false;            // there is a platform display to capture
    double edr_potentiell = 0;
    double edr_aktuell = 0;
    bool ersatzname = false;

    // Equal ID, size, rate, main flag, identifier and name.
    bool gleich(const VXBildschirm& b) const;
    bool hdr() const { return edr_potentiell > 1.0; }
    // "Kennung %u (%@) "%@"" with ID, identifier and name.
    std::string description() const;
};
using BildschirmRef = std::shared_ptr<const VXBildschirm>;
using Bildschirmliste = std::vector<BildschirmRef>;

struct H264Grenzen {
    uint32_t seite = 4096;
    uint32_t makrobloecke = 36864;
};
// The engine's limits (lowered by the start probe of the codec choice).
H264Grenzen& h264_grenzen();

inline constexpr size_t NAME_GRENZE = 48;
inline constexpr size_t KENNUNG_GRENZE = 64;
inline constexpr size_t BILDSCHIRME_HOECHSTENS = 16;

std::string vx_bildschirm_kennung(uint32_t hersteller, uint32_t modell, uint32_t seriennummer);
void vx_stromgroesse_nativ(uint64_t pw, uint64_t ph, uint64_t punkt_w, uint64_t punkt_h, uint64_t nativ_w,
                           uint64_t nativ_h, int32_t& aus_w, int32_t& aus_h);
int vx_h264_einpassen(int32_t w, int32_t h, const H264Grenzen& grenzen, int32_t& aus_w, int32_t& aus_h);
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
// VX_HDR_TEST (read once, any value but empty or "0"): capture in HDR10 is
// possible and the displays report HDR; when the value is an absolute path,
// they report HDR only while that file exists, so that a test can turn the
// display's HDR on and off while the host runs.
bool hdr_testschalter();
bool hdr_test_bildschirm();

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
