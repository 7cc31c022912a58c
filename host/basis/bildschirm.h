// One display of the host as the grab lists it and the encoder road reads
// it, and the HDR test switch both consult: below both rooms, so that the
// encoder road never includes the grab for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx::host {

struct VXBildschirm {
    uint32_t displayID = 0;     // the RandR output
    std::string kennung;        // the identifier, with "-u" and the unit when another display shares it
    std::string grundkennung;   // the identifier of vendor, model and serial alone
    uint32_t einheit = 0;       // the unit number that tells identical monitors apart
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
    // A noted identifier names this display: its identifier alone, or
    // followed by "-u" and its unit number (as when an identical monitor
    // was attached beside it).
    bool traegt_kennung(const std::string& notiert) const;
};
using BildschirmRef = std::shared_ptr<const VXBildschirm>;
using Bildschirmliste = std::vector<BildschirmRef>;

// VX_HDR_TEST (read once, any value but empty or "0"): capture in HDR10 is
// possible and the displays report HDR; when the value is an absolute path,
// they report HDR only while that file exists, so that a test can turn the
// display's HDR on and off while the host runs.
bool hdr_testschalter();
bool hdr_test_bildschirm();

}  // namespace vx::host
