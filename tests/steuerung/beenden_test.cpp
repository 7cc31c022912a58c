// Quitting the window soon after the start, while the decoders' timing is
// still inside an encoder call that does not come back (as one picture of
// a 10-bit probe on a heavily loaded machine seems not to): the program
// ends all the same, and with it its hold on the single instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST_F(Fenster, SchliessenWartetNichtAufDieZeitmessungDerDecoder) {
    erststart_ueberspringen();
    const std::filesystem::path gefangen = heim_.daten().parent_path() / "zeitmessung-haengt";
    umgebung_zusatz_["LD_PRELOAD"] = VX_KODIERHAENGER;
    umgebung_zusatz_["VX_HAENGER_MELDUNG"] = gefangen.string();
    // No decoder counts as real hardware: each is timed.
    umgebung_zusatz_["VX_HARDWARE_DECODER"] = "";
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(test::warten_bis([&] { return std::filesystem::exists(gefangen); }, STARTFRIST)) << protokoll();

    // The timing never returns: a program that waited for it would be
    // killed at the end of this wait instead of ending by itself.
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(60s), 0) << protokoll();
    EXPECT_NE(protokoll().find("Ende: die Decoder-Zeitmessung steckt noch in einem Bild - ohne Abbau beendet\n"),
              std::string::npos)
        << protokoll();

    // The next start is the first instance again and shows its window (a
    // start handed to a running instance would show none and end).
    umgebung_zusatz_.clear();
    auto zweiter = starten({});
    const std::string neu = fenster_finden();
    ASSERT_FALSE(neu.empty()) << protokoll();
    schliessen_lassen(neu);
    EXPECT_EQ(zweiter->beenden(60s), 0) << protokoll();
}

}  // namespace
}  // namespace vx
