// The menu-bar symbol on the desktop's panel: a StatusNotifierItem with a
// D-Bus menu on the session bus. The symbol counts as shown once a watcher
// took it and a tray host is registered with that watcher; without either
// (a bare X server) the program goes on without a symbol. The bus runs on a
// thread of its own; the callbacks are called on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::plattform {

// One item of the symbol's menu; no title makes a separator.
struct SymbolPunkt {
    // The item's number on the bus: kept by the caller for the same item
    // across menus, so that a click on a menu that changed meanwhile still
    // means what the user saw; 0 numbers it by its place after the largest.
    int32_t nummer = 0;
    std::optional<std::string> titel;
    bool aktiv = true;
    bool umschalter = false;  // shows a check box
    bool haken = false;
    bool gemischt = false;
    std::vector<SymbolPunkt> unter;
};

struct SymbolWege {
    // An item was chosen: its number (by place: in the order the menu lists
    // them, submenus included, counted from 1).
    std::function<void(int32_t nummer)> gewaehlt;
    // A click on the symbol itself.
    std::function<void()> aktiviert;
    // The menu is about to open.
    std::function<void()> oeffnet;
    // Shown or no longer shown.
    std::function<void(bool steht)> sichtbarkeit;
    std::function<void(const std::string& zeile)> protokoll;
};

class Statussymbol {
public:
    // Connects to the session bus (`adresse`, or the user's session bus when
    // none) and offers the symbol; null when no bus can be reached (logged).
    static std::unique_ptr<Statussymbol> starten(SymbolWege wege, std::string titel,
                                                 std::optional<std::string> adresse = std::nullopt);
    ~Statussymbol();
    Statussymbol(const Statussymbol&) = delete;
    Statussymbol& operator=(const Statussymbol&) = delete;

    // Replaces the menu; open menus are told that it changed.
    void menue_setzen(std::vector<SymbolPunkt> punkte);
    void titel_setzen(std::string titel);
    // A viewer is connected: the symbol carries a dot.
    void punkt_setzen(bool verbunden);
    // Shows a short message through the notifications service, in place of
    // the one shown before, and closes it 6 s later; false when the symbol is
    // not shown or the text is empty. A service that refuses it is logged.
    bool hinweis(std::string text);
    bool steht() const;
    // The watcher has answered whether the symbol is shown, or there is
    // none, or the bus went away: `steht` is no longer about to change.
    bool entschieden() const;
    // The bus name the symbol is offered under.
    std::string busname() const;

    struct Innen;

private:
    explicit Statussymbol(std::unique_ptr<Innen> innen);
    std::unique_ptr<Innen> innen_;
};

}  // namespace vx::plattform
