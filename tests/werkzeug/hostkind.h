// The real host engine as a child of a test program. The program starts
// itself again with a gtest filter that names a test whose body is
// `hostkind_dienen`; that child writes the engine's password to
// $HOME/passwort for the parent to type and serves until its standard
// input closes.
#pragma once

#include <functional>
#include <string>

namespace vx::test {

// The path of the running test program, for starting it again as a child.
std::string eigenes_programm();

// The environment variable whose blank-separated words the child adds to
// its engine arguments (for example "--out 960x540").
inline constexpr const char* HOSTKIND_ZUSATZ = "VX_HOSTKIND_ZUSATZ";

// Runs in the child: starts the engine with "--serve <port>" (the port from
// the environment variable `port_variable`) and the words of
// `HOSTKIND_ZUSATZ`, publishes the password and drains the main queue as
// the window loop would. When `absturz` returns true the child ends at once
// without a goodbye, as a crash would; `vor_dem_beenden` runs after the
// input closed, just before the engine quits.
void hostkind_dienen(const char* port_variable, const std::function<bool()>& absturz = {},
                     const std::function<void()>& vor_dem_beenden = {});

}  // namespace vx::test
