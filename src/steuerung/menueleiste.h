// The application's side of the native menu bar: the three callbacks the
// host engine hands to it, the state the application publishes to the menu
// bar, and the refresh and balloon calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx {

struct App;

extern "C" {
void oeffnen_rueckruf();
void menue_wahl_rueckruf(int wahl_code, const char* text);
int name_pruefen_rueckruf(const char* name);
}

// What the menu bar shows of the application.
struct MenueleistenStand {
    std::string ruhe_grund;
    std::string titel;
    std::vector<std::pair<std::string, std::string>> hosts;  // (label, target), at most four
    std::string fenster_schliessen;
    bool freigabe = false;
    bool ruhe = false;
    bool sitzungsseite = false;
    bool operator==(const MenueleistenStand&) const = default;
};

MenueleistenStand menue_zustand_bauen(App& app);
// Hands the state over unless it equals the last one; keeps it as the last.
void menueleiste_stand_senden(std::optional<MenueleistenStand>& letzter, const MenueleistenStand& neu);
// The last state handed over, process-wide (the self-test forgets it).
std::optional<MenueleistenStand>& menueleiste_letzter_stand();

void menueleiste_auffrischen(App& app);
// The loop's step: a refresh every 0.5 s; a start with only the symbol
// opens the window when no tray shows the symbol 3 s after the menu bar came.
void menueleiste_takt(App& app);
// Follows up the first hand-over: says once whether the symbol came, or
// that it has not 3 s later (closing the window then quits).
void menueleiste_symbol_pruefen(App& app, std::chrono::steady_clock::time_point jetzt);
// False: not shown.
bool menueleiste_hinweis_zeigen(App& app, const std::string& text);
// Sets the native menu bar's language from the interface language's code.
void texte_sprache_setzen(const std::string& code);

}  // namespace vx
