// The fast row kernels give the same bytes as their plain forms, for every
// length around the vector width and on random data.
#include <gtest/gtest.h>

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
        auto q8 = zufall<uint8_t>(2 * n, g);
        auto q16 = zufall<uint16_t>(2 * n, g);
        std::vector<uint8_t> c8(n + 1), d8(n + 1), e8(n + 1), f8(n + 1);
        std::vector<uint16_t> c16(n + 1), d16(n + 1), e16(n + 1), f16(n + 1);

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
