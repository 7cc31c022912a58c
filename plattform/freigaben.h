// The system permissions the host asks for: recording the screen and
// controlling the computer (accessibility). X11 grants both to every client
// of the display, so the layer answers "granted" and shows no prompt; a test
// switch makes either one missing, and prompts are counted.
#pragma once

namespace vx::plattform {

bool bildschirmaufnahme_erlaubt();
// Asks the user for the screen-recording permission (nothing to show here).
void bildschirmaufnahme_anfragen();

bool bedienungshilfen_erlaubt();
// Shows the system's accessibility prompt (nothing to show here).
void bedienungshilfen_anfragen();

// Test switch: 1 granted, 0 missing, -1 the normal answer.
void freigaben_test_setzen(int bildschirmaufnahme, int bedienungshilfen);
// How often a prompt was asked for since the start (both kinds).
int freigaben_anfragen_zaehler();

}  // namespace vx::plattform
