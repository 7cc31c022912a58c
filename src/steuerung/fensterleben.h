// Window life: the window is made lazily, shown again by a second start or
// the menu, closed to the menu bar (or, without a menu-bar symbol, closing
// ends the program), and drawn through a software frame buffer. Also the
// window's icon and title.
#pragma once

#include <string>

#include "plattform/fensterschale.h"

namespace vx {

struct App;

inline constexpr int FENSTER_BREITE = 1280;
inline constexpr int FENSTER_HOEHE = 720;

// The 32 x 32 icon: a rounded dark square with four rounded coloured tiles,
// 16 samples per pixel.
fensterschale::Symbolbild fenstersymbol_berechnen();

// A failure to make the window or its frame buffer ends the process.
void fenster_anlegen(App& app);
void fenster_zeigen(App& app);
void fenster_ablegen(App& app);
// The application menu's Hide: the window becomes an icon in the task bar
// and everything else runs on.
void fenster_verbergen(App& app);
// Tells the session whether decoded pictures may go to the GL presenter
// unconverted: only while the window's backend is GL.
void gpu_anzeige_abgleichen(App& app);
void vollbild_abgleichen(App& app);
// After a redraw whose display fell back from GL: the software display
// is told of as at the start; none at all gives the lost-card message.
void rueckfall_melden(App& app);
std::string fenstertitel_bauen(App& app);
void anzeige_stand_setzen(App& app, const std::string& text);
// Logs the text and hands an https address to the desktop's handler.
void url_oeffnen(const std::string& text);
void verknuepfung_anlegen(App& app, const std::string& adresse);

// The native menu-bar symbol; there is no menu bar in this build.
bool menueleiste_steht();

}  // namespace vx
