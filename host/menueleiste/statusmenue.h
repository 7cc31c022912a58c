// The status menu of the menu-bar symbol: the application's state as it
// hands it over, the snapshot the menu is built from, the coalesced refresh
// that puts the menu on the symbol, and the actions of its items. The
// symbol itself is the platform's StatusNotifierItem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/menuemodell.h"
#include "host/ui/menuetexte.h"

extern "C" {

// The application's state for the menu bar; texts and arrays live only for
// the call.
struct AppStand {
    int32_t freigabe;
    int32_t ruhe;
    int32_t sitzungsseite;
    const char* titel;
    int32_t anzahl;
    const char* const* namen;
    const char* const* ziele;
    const char* ruhe_grund;
    const char* fenster_schliessen;
};

// How the program was started (see vx_anmeldestart_lesen).
struct Startanlass {
    uint32_t klasse;
    uint32_t ereignis;
    uint32_t grund;  // 1: started by the login item's marker
    int32_t anmeldestand;
    int64_t sekunden_seit_anmeldung;  // -1 unknown
};

void vx_app_stand_setzen(const AppStand* stand);
// After launch: the menu bar's language line, then the first refresh.
void vx_oberflaeche_fertig();
// 1 when a balloon is shown.
int vx_menueleiste_hinweis(const char* text);
// 1 when a tray host took the symbol.
int vx_menueleiste_steht();
void vx_geraetename_fenster();
int vx_anmeldung_stand();
// Toggles from the current state; answers the state it started from.
int vx_anmeldung_umschalten();
// Fills the record from this process's command line, the login item and the
// login records.
void vx_anmeldestart_lesen(Startanlass* anlass);
// 1 started by the login item; 2 within two minutes of the login while the
// login item is on; 0 otherwise.
int vx_anmeldestart_bewerten(const Startanlass* anlass);

}  // extern "C"

namespace vx::host {

// The status menu as last built (none before the first refresh).
std::optional<std::vector<MenuePunkt>> menueleiste_menue();
// Main thread: whether the symbol is shown is known, as the desktop's tray
// answers only after a moment: no symbol could be offered, or the tray has
// answered (false before the first refresh).
bool menueleiste_entschieden();
// Main thread: the bus name the symbol and its menu are offered under; none
// when no symbol could be offered (no session bus).
std::optional<std::string> menueleiste_busname();
// The application menu as last built from the application's state.
struct Programmmenue {
    std::vector<MenuePunkt> punkte;      // one item whose submenu is the application menu
    std::vector<MenuePunkt> bearbeiten;  // the editing keys for text fields, never shown
};
Programmmenue programmmenue_bauen(bool sitzungsseite, const std::string& fenster_schliessen);
Programmmenue programmmenue();
// Main thread: carries out an item of the status or application menu.
void menuepunkt_waehlen(const MenuePunkt& punkt);
// What the application menu did with a key pressed with the command
// modifier.
enum class Programmtaste : uint8_t {
    Keine,        // no item has it, as while a session shows
    Ausgefuehrt,  // an item's action ran
    Verbergen,    // the hidden Hide item: the application hides its window
};
// Main thread: carries out the application menu's item with this key
// equivalent.
Programmtaste programmmenue_taste(std::string_view taste);
// The snapshot of host and application state (UI queue).
MenueZustand menue_zustand_lesen();

}  // namespace vx::host
