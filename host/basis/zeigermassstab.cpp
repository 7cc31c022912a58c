/*
 * Holds the pointer scale as whole thousandths in an atomic, beside a counter by which readers on
 * other threads notice a change.
 */
#include "host/basis/zeigermassstab.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vx::host {

namespace {

constinit std::atomic<int64_t> g_massstab{ZEIGERMASSSTAB_EINS};
constinit std::atomic<uint64_t> g_wechsel{0};

}  // namespace

int64_t zeigermassstab_tausendstel() { return g_massstab.load(); }

uint64_t zeigermassstab_wechsel() { return g_wechsel.load(); }

}  // namespace vx::host

void vx_zeiger_massstab_setzen(double massstab) {
    using namespace vx::host;
    if (!(massstab > 0)) massstab = 1;  // also NaN
    massstab = std::clamp(massstab, 0.1, 8.0);
    const int64_t neu = std::llround(massstab * ZEIGERMASSSTAB_EINS);
    // Compared after rounding: 1.5 and 1.5004 both give 1500, so the counter stays put.
    if (g_massstab.exchange(neu) != neu) g_wechsel.fetch_add(1);
}

double vx_zeiger_massstab() { return double(vx::host::g_massstab.load()) / vx::host::ZEIGERMASSSTAB_EINS; }
