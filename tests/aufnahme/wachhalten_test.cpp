// Keeping the streamed screen awake on a private X server: a new viewer
// wakes the screen as user activity would, also while an earlier viewer's
// suspension of the screen saver still holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/capture/aufnahme.h"
#include "tests/werkzeug/xserver.h"

// Xlib last: its macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// Milliseconds since the server last saw user activity.
unsigned long leerlauf_ms(Display* d) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
    const unsigned long ms = info->idle;
    XFree(info);
    return ms;
}

// Waits (without a time limit of the machine's speed) until the server has
// been idle for `ms`.
bool leerlauf_abwarten(Display* d, unsigned long ms) {
    const auto ende = std::chrono::steady_clock::now() + 60s;
    while (leerlauf_ms(d) < ms) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(Wachhalten, NeuerZuschauerWecktAuchBeiGehaltenerSperre) {
    test::Xvfb x(320, 240);
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    Display* d = XOpenDisplay(x.anzeige().c_str());
    ASSERT_NE(d, nullptr);
    int e = 0, f = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(d, &e, &f));

    // The idle time after the call against the idle time before it: woken,
    // it starts again from nothing.
    const auto geweckt = [d](bool wecken) {
        EXPECT_TRUE(leerlauf_abwarten(d, 1500));
        const unsigned long vorher = leerlauf_ms(d);
        bildschirm_wach_halten(wecken);
        return leerlauf_ms(d) < vorher;
    };
    EXPECT_TRUE(geweckt(true)) << "the first viewer";
    EXPECT_TRUE(geweckt(true)) << "a second viewer while the suspension holds";
    EXPECT_FALSE(geweckt(false)) << "a stream start that only keeps it awake";
    EXPECT_TRUE(bildschirm_schlafen_lassen());
    XCloseDisplay(d);
}

}  // namespace
}  // namespace vx::host
