/*
 * Opens the application's window with the software display and advances its loop by hand, a few
 * steps at a time.
 */
#include "tests/steuerung/fensterseite.h"

#include <chrono>
#include <thread>

#include "src/steuerung/fensterleben.h"
#include "src/steuerung/schleifenschritt.h"

namespace vx::test {

void Fensterseite::SetUp() {
    // A fatal failure in the base returns only from there, so it is checked again here.
    ASSERT_NO_FATAL_FAILURE(Fenstertest::SetUp());
    app_ = fensterapp(AnzeigeWahl::Cpu);
    app_->ui.oberflaeche = schriften_laden();
    fenster_anlegen(*app_);
    ASSERT_EQ(app_->anzeige, Anzeigeart::Software) << testing::PrintToString(protokoll_abholen());
}

void Fensterseite::schritte(int n) {
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        schleifenschritt(*app_);
    }
}

}  // namespace vx::test
