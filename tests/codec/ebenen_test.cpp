// The fast row kernels give the same bytes as their plain forms, for every
// length around the vector widths (SSE2 and AVX2) and on random data; the
// SSE2 forms also alone, as a processor without AVX2 runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "plattform/ebenen.h"

namespace vx::ebenen {
namespace {

template <typename T>
std::vector<T> zufall(size_t n, std::mt19937& g) {
    std::vector<T> v(n);
    for (T& x : v) x = T(g());
    return v;
}

TEST(Zeilenkerne, GleichDerReferenz) {
    std::mt19937 g(7);
    for (size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 960u, 1921u}) {
        SCOPED_TRACE(n);
        auto u8 = zufall<uint8_t>(n, g), v8 = zufall<uint8_t>(n, g), q8 = zufall<uint8_t>(2 * n, g);
        auto u16 = zufall<uint16_t>(n, g), v16 = zufall<uint16_t>(n, g), q16 = zufall<uint16_t>(2 * n, g);
        std::vector<uint8_t> a8(2 * n + 1), b8(2 * n + 1), c8(n + 1), d8(n + 1), e8(n + 1), f8(n + 1);
        std::vector<uint16_t> a16(2 * n + 1), b16(2 * n + 1), c16(n + 1), d16(n + 1), e16(n + 1), f16(n + 1);

        verschraenken8(u8.data(), v8.data(), a8.data(), n);
        referenz::verschraenken8(u8.data(), v8.data(), b8.data(), n);
        EXPECT_EQ(a8, b8);
        verschraenken10(u16.data(), v16.data(), a16.data(), n);
        referenz::verschraenken10(u16.data(), v16.data(), b16.data(), n);
        EXPECT_EQ(a16, b16);
        hochschieben10(u16.data(), c16.data(), n);
        referenz::hochschieben10(u16.data(), d16.data(), n);
        EXPECT_EQ(c16, d16);

        std::fill(a8.begin(), a8.end(), 0);
        sse2::verschraenken8(u8.data(), v8.data(), a8.data(), n);
        EXPECT_EQ(a8, b8);
        std::fill(a16.begin(), a16.end(), 0);
        sse2::verschraenken10(u16.data(), v16.data(), a16.data(), n);
        EXPECT_EQ(a16, b16);
        std::fill(c16.begin(), c16.end(), 0);
        sse2::hochschieben10(u16.data(), c16.data(), n);
        EXPECT_EQ(c16, d16);
        trennen8(q8.data(), c8.data(), d8.data(), n);
        referenz::trennen8(q8.data(), e8.data(), f8.data(), n);
        EXPECT_EQ(c8, e8);
        EXPECT_EQ(d8, f8);
        trennen16(q16.data(), c16.data(), d16.data(), n);
        referenz::trennen16(q16.data(), e16.data(), f16.data(), n);
        EXPECT_EQ(c16, e16);
        EXPECT_EQ(d16, f16);
    }
}

}  // namespace
}  // namespace vx::ebenen
