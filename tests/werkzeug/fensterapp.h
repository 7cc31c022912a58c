// What a window test needs before its first window: the window shell on the
// test's own X server, and an application with session state, input
// channel and device list but no engine, in English and not full-screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plattform/ergebnis.h"
#include "plattform/fensterschale.h"
#include "src/kern/protokoll.h"
#include "src/steuerung/app.h"
#include "tests/werkzeug/xserver.h"

namespace vx::test {

// Points DISPLAY at `x` and opens the shell there.
Ergebnis<std::unique_ptr<fensterschale::Schale>> fensterschale_oeffnen(const Xvfb& x);

// A fresh application that shows pictures the given way.
std::unique_ptr<App> fensterapp(AnzeigeWahl wahl);

// A window test's fixture: an empty log, its own Xvfb and the shell on it.
// A derived fixture's members go before the shell and the server.
class Fenstertest : public ::testing::Test {
protected:
    // `xvfb_zusatz`: further arguments of the server ("-extension", "GLX"
    // gives an X server without GL).
    explicit Fenstertest(const std::vector<std::string>& xvfb_zusatz = {}) : x_(1280, 800, xvfb_zusatz) {}
    void SetUp() override {
        protokoll_abholen();
        auto s = fensterschale_oeffnen(x_);
        ASSERT_TRUE(s) << s.fehler().text;
        schale_ = std::move(*s);
    }

    Xvfb x_;
    std::unique_ptr<fensterschale::Schale> schale_;
};

}  // namespace vx::test
