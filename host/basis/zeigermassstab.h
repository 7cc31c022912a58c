// Stream pixels per display point: the stream sets it when its size or the
// streamed display changes; the pointer-shape sender renders the cursor at
// it and sends the shape again after a change.
#pragma once

#include <cstdint>

namespace vx::host {

// Kept in thousandths.
inline constexpr int64_t ZEIGERMASSSTAB_EINS = 1000;

// In thousandths.
int64_t zeigermassstab_tausendstel();
// Moves with every change of the scale.
uint64_t zeigermassstab_wechsel();

}  // namespace vx::host

// Not above zero (NaN too) gives 1; clamped to 0.1..8.
void vx_zeiger_massstab_setzen(double massstab);
double vx_zeiger_massstab();
