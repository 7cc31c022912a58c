// The application's side of the native menu bar: the three callbacks the
// host engine hands to it, and the refresh and balloon calls. The menu bar
// itself is not in this build: refreshing does nothing and a balloon is
// never shown.
#pragma once

#include <string>

namespace vx {

struct App;

extern "C" {
void oeffnen_rueckruf();
void menue_wahl_rueckruf(int wahl_code, const char* text);
int name_pruefen_rueckruf(const char* name);
}

void menueleiste_auffrischen(App& app);
// False: not shown.
bool menueleiste_hinweis_zeigen(App& app, const std::string& text);

}  // namespace vx
