// What the processor offers beyond the baseline the tree is compiled for.
#pragma once

namespace vx {

// Whether the processor runs AVX2 instructions; asked once.
inline bool avx2_da() {
    static const bool da = __builtin_cpu_supports("avx2");
    return da;
}

}  // namespace vx
