/*
 * Supplies the paths fixed at build time and temporary folders that delete themselves.
 */
#include "tests/werkzeug/testhilfe.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vx::test {

std::filesystem::path testdaten_ordner() { return VX_TESTDATEN; }

std::string programm() { return VX_PROGRAMM; }

TempOrdner::TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "vxtest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so muster then holds the real name.
    if (mkdtemp(muster.data()) == nullptr) throw std::runtime_error("mkdtemp");
    pfad_ = muster;
}

TempOrdner::~TempOrdner() {
    std::error_code ec;
    std::filesystem::remove_all(pfad_, ec);
}

}  // namespace vx::test
