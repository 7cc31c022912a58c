// Injected key events are remembered for a short while, so that the
// program's own keyboard watch can let them pass (X events carry no marker).
#include <gtest/gtest.h>

#include "plattform/eingabe_x11.h"

namespace vx::plattform {
namespace {

TEST(Injektionsmerkliste, JedesEreignisWirdEinmalErkannt) {
    injektion_merken(38, true);
    injektion_merken(38, false);
    EXPECT_FALSE(injektion_erkennen(39, true));
    EXPECT_TRUE(injektion_erkennen(38, true));
    EXPECT_FALSE(injektion_erkennen(38, true));  // used up
    EXPECT_TRUE(injektion_erkennen(38, false));
}

TEST(Injektionsmerkliste, HidZuXTastencode) {
    // evdev codes + 8: A 38, Caps Lock 66, left Shift 50, Print 107.
    EXPECT_EQ(x_tastencode(4), 38);
    EXPECT_EQ(x_tastencode(57), 66);
    EXPECT_EQ(x_tastencode(225), 50);
    EXPECT_EQ(x_tastencode(70), 107);
    EXPECT_EQ(x_tastencode(0), 0);
    EXPECT_EQ(x_tastencode(1000), 0);
}

}  // namespace
}  // namespace vx::plattform
