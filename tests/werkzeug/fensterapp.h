// What a window test needs before its first window: the window shell on the
// test's own X server, and an application with session state, input
// channel and device list but no engine, in English and not full-screen.
#pragma once

#include <memory>

#include "plattform/ergebnis.h"
#include "plattform/fensterschale.h"
#include "src/steuerung/app.h"
#include "tests/werkzeug/xserver.h"

namespace vx::test {

// Points DISPLAY at `x` and opens the shell there.
Ergebnis<std::unique_ptr<fensterschale::Schale>> fensterschale_oeffnen(const Xvfb& x);

// A fresh application that shows pictures the given way.
std::unique_ptr<App> fensterapp(AnzeigeWahl wahl);

}  // namespace vx::test
