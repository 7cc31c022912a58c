// The real host engine as a child of a test program. The program starts
// itself again with a gtest filter that runs only the test
// Hostprozess.Laeuft; each program that starts a host child defines it as
//     TEST(Hostprozess, Laeuft) { test::hostkind_dienen(); }
// The child writes the engine's password to $HOME/passwort for the parent to
// type and serves until its standard input closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/werkzeug/xserver.h"

namespace vx::test {

// The path of the running test program, for starting it again as a child.
std::string eigenes_programm();

// The environment variable whose blank-separated words the child adds to
// its engine arguments (for example "--out 960x540").
inline constexpr const char* HOSTKIND_ZUSATZ = "VX_HOSTKIND_ZUSATZ";

// True in the host child: its other tests skip.
bool im_hostkind();

// The host child as its parent holds it.
struct Hostkind {
    std::unique_ptr<Hintergrundkind> kind;
    std::string passwort;  // empty when the child published none in time
};

// Starts this program again as the host child serving on `port`, with
// exactly `umgebung` (the home's variables, DISPLAY and what the test adds)
// plus what marks it as the child, and waits up to `frist` for its
// password; a child that publishes none is a failure of the test.
Hostkind hostkind_starten(uint16_t port, std::map<std::string, std::string> umgebung,
                          std::chrono::milliseconds frist = std::chrono::seconds(60));

// The body of Hostprozess.Laeuft: skips outside the child. Starts the engine
// with "--serve <port>" and the words of `HOSTKIND_ZUSATZ`, publishes the
// password and drains the main queue as the window loop would. When
// `absturz` returns true the child ends at once without a goodbye, as a
// crash would; `vor_dem_beenden` runs after the input closed, just before
// the engine quits.
void hostkind_dienen(const std::function<bool()>& absturz = {}, const std::function<void()>& vor_dem_beenden = {});

}  // namespace vx::test
