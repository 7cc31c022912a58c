/*
 * Compares and names displays, matches noted identifiers against them, and evaluates the HDR test
 * switch.
 */
#include "host/basis/bildschirm.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace vx::host {

// A change in EDR values, point size or native size alone still counts as equal.
bool VXBildschirm::gleich(const VXBildschirm& b) const {
    return displayID == b.displayID && w == b.w && h == b.h && hz == b.hz && haupt == b.haupt &&
           kennung == b.kennung && name == b.name;
}

bool VXBildschirm::traegt_kennung(const std::string& notiert) const {
    const std::string& grund = grundkennung.empty() ? kennung : grundkennung;
    if (notiert.empty() || grund.empty()) return false;
    // With base "A" and unit 2, both "A" and "A-u2" match, but "A-u3" does not unless it is
    // kennung itself.
    return notiert == kennung || notiert == grund || notiert == grund + "-u" + std::to_string(einheit);
}

std::string VXBildschirm::description() const {
    char t[64];
    std::snprintf(t, sizeof t, "Kennung %u (", displayID);
    return t + kennung + ") \"" + name + "\"";
}

namespace {
const std::string& hdr_testwert() {
    static const std::string w = [] {
        const char* v = std::getenv("VX_HDR_TEST");
        return std::string(v && std::string(v) != "0" ? v : "");
    }();
    return w;
}
}  // namespace

bool hdr_testschalter() { return !hdr_testwert().empty(); }

bool hdr_test_bildschirm() {
    const std::string& w = hdr_testwert();
    // A value such as "1" yields true at once; one starting with a slash is looked up on each
    // call.
    if (w.empty() || w[0] != '/') return !w.empty();
    struct stat st {};
    return ::stat(w.c_str(), &st) == 0;
}

}  // namespace vx::host
