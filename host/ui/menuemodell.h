// The status menu as data: the snapshot of host and application state it is
// built from, the ordered list of its items, and the flattened text form two
// models are compared by. Nothing here knows how a menu is shown; the D-Bus
// menu and the self-test read the same list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::host {

// The login item's state as the menu shows it.
enum class AnmeldeStand : int32_t { NichtInProgramme = 0, Aus = 1, An = 2, FreigabeNoetig = 3 };

// What an item does when chosen; the number is the item's tag.
enum class MenueAktion : int32_t {
    Keine = 0,
    IdKopieren = 1,
    PasswortKopieren = 2,
    PasswortAendern = 3,
    Zufallspasswort = 4,
    GeraetEntfernen = 5,
    AlleEntfernen = 6,
    ListeZuruecksetzen = 7,
    Anmelden = 8,
    Bildschirmaufnahme = 9,
    Bedienungshilfen = 10,
    Beenden = 11,
    Oeffnen = 12,
    Verbinden = 13,
    NameAendern = 14,
    Freigabe = 15,
    RuheVerhindern = 16,
    FensterSchliessen = 17,
};
inline constexpr int32_t MENUE_AKTION_HOECHSTE = 17;

// One known device as the device list hands it over: 88 bytes.
inline constexpr size_t GERAETEEINTRAG_GROESSE = 88;
inline constexpr size_t MENUE_GERAETE_HOECHSTENS = 256;

// A snapshot of everything the status menu shows.
struct MenueZustand {
    uint32_t eigene_id = 0;
    std::optional<std::string> passwort;  // none: the password file is unreadable
    int32_t geraete_anzahl = 0;           // negative: the device list is damaged
    std::string geraete;                  // consecutive 88-byte records
    std::optional<std::string> zuschauer; // the connected viewer's name
    bool bildschirm = true;               // screen-recording permission
    bool bedienung = true;                // accessibility permission
    AnmeldeStand anmelden = AnmeldeStand::Aus;
    int32_t port_belegt = 0;              // a listening port another program holds
    bool encoder_steht = false;
    bool app = false;                     // the application half is present
    std::string geraetename;              // with `app`
    bool freigabe = false;                // from the application
    bool ruhe = false;
    std::optional<std::string> ruhe_grund;
    std::vector<std::pair<std::string, std::string>> hosts;  // (label, target)
};

// One item of the menu. No title: a separator.
struct MenuePunkt {
    std::optional<std::string> titel;
    MenueAktion aktion = MenueAktion::Keine;
    bool aktiv = false;
    bool haken = false;
    bool gemischt = false;
    bool kopf = false;
    std::string taste;   // key equivalent
    std::string daten;   // a device's key, or a connect target
    std::vector<MenuePunkt> unter;  // a submenu when not empty
};

// The status menu's items in order, texts in the current native language.
std::vector<MenuePunkt> menue_modell(const MenueZustand& z);

// One line per item (submenus indented by two more blanks); two models
// show the same menu when their lines are equal.
void menue_abflachen(const std::vector<MenuePunkt>& punkte, std::string_view einrueckung,
                     std::vector<std::string>& zeilen);

// A device ID as three zero-padded groups of three digits ("000 000 007").
std::string id_text(uint32_t id);

// An admission date "yyyy-MM-dd" in the current native language's medium
// form; a text that does not parse comes back as it is.
std::string datum_text(std::string_view text);

}  // namespace vx::host
