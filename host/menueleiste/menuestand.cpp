/*
 * Answers whether the menu bar is there: a test value of 0 or more decides, otherwise whether the
 * panels are ready.
 */
#include "host/menueleiste/menuestand.h"

#include <atomic>

#include "host/menueleiste/tafelwerk.h"

namespace vx::host {

namespace {
std::atomic<int> g_ui_test{-1};
}  // namespace

void ui_vorhanden_test_setzen(int vorhanden) { g_ui_test.store(vorhanden); }

}  // namespace vx::host

int vx_ui_vorhanden() {
    const int test = vx::host::g_ui_test.load();
    if (test >= 0) return test > 0 ? 1 : 0;
    return vx::host::tafeln_bereit() ? 1 : 0;
}
