// The host's access-message encoders write into the caller's buffer and
// never past the room it gives: one byte short gives 0 and leaves the byte
// after the room alone.
#include "host/service/zugang.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace vx::test {
namespace {

struct Kodierfall {
    const char* name;
    size_t laenge;
    std::function<size_t(uint8_t*, size_t)> kodieren;
};

TEST(Zugangskodierer, GenauPassendOderNichts) {
    const std::array<uint8_t, 32> beweis{};
    const Kodierfall faelle[] = {
        {"noetig", 16 + 6, [](uint8_t* p, size_t n) { return vx_zugang_noetig_kodieren(p, n, 7, 3000, "Studio"); }},
        {"ergebnis kurz", ZUGANG_ERGEBNIS_KURZ,
         [](uint8_t* p, size_t n) { return vx_zugang_ergebnis_kodieren(p, n, 1, 5000, nullptr); }},
        {"ergebnis mit beweis", ZUGANG_ERGEBNIS_LANG,
         [&](uint8_t* p, size_t n) { return vx_zugang_ergebnis_kodieren(p, n, ZUGANG_ANGENOMMEN, 0, beweis.data()); }},
    };
    for (const Kodierfall& f : faelle) {
        SCOPED_TRACE(f.name);
        std::array<uint8_t, 64> puffer;
        puffer.fill(0xEE);
        EXPECT_EQ(f.kodieren(puffer.data(), f.laenge), f.laenge);
        EXPECT_EQ(puffer[f.laenge], 0xEE);
        puffer.fill(0xEE);
        EXPECT_EQ(f.kodieren(puffer.data(), f.laenge - 1), 0u);
        EXPECT_EQ(puffer[f.laenge - 1], 0xEE);
    }
}

}  // namespace
}  // namespace vx::test
