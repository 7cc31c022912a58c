// The tests' private X servers: servers started from different network
// namespaces share /tmp (socket paths, the keymaps a server compiles there)
// but not the abstract socket names, and must still each take a display
// number of their own.
#include <sched.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

#include "tests/werkzeug/xserver.h"

namespace vx::test {
namespace {

TEST(Testanzeige, ServerAusZweiNetzenNehmenVerschiedeneNummern) {
    for (int runde = 0; runde < 3; ++runde) {
        SCOPED_TRACE("round " + std::to_string(runde));
        std::array<std::string, 2> anzeigen;
        std::array<std::string, 2> fehler;
        std::latch beide_oben(2);
        auto starten = [&](size_t i) {
            // The namespace is this thread's alone; the server keeps it.
            if (::unshare(CLONE_NEWNET) != 0) {
                fehler[i] = std::string("unshare: ") + std::strerror(errno);
                beide_oben.count_down();
                return;
            }
            try {
                Xvfb x(320, 240);
                anzeigen[i] = x.anzeige();
                // Both servers run at once until each has its number.
                beide_oben.arrive_and_wait();
            } catch (const std::exception& e) {
                fehler[i] = e.what();
                beide_oben.count_down();
            }
        };
        std::thread a(starten, 0), b(starten, 1);
        a.join();
        b.join();
        ASSERT_EQ(fehler[0], "");
        ASSERT_EQ(fehler[1], "");
        EXPECT_NE(anzeigen[0], anzeigen[1]);
    }
}

}  // namespace
}  // namespace vx::test
