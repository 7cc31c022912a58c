// Application events: what other threads and the native menu bar post into
// the window loop (`AppEreignis`), the posting handles, the relay that
// forwards second starts, and the process-wide poster slot of the menu bar.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "plattform/fensterschale.h"
#include "src/kern/einzel.h"

namespace vx {

// A command of the native menu to the application.
struct MenueBefehl {
    enum class Art : uint8_t {
        Oeffnen,
        Verbinden,
        Beenden,
        NameAendern,
        Freigabe,
        Autostart,
        RuheVerhindern,
        FensterSchliessen,
        IdKopieren,
        PasswortKopieren,
        PasswortAendern,
        Zufallspasswort,
        Entfernen,
        AlleEntfernen,
        ListeZuruecksetzen,
        FreigabeBeenden,
    };
    Art art = Art::Oeffnen;
    std::string text;  // Verbinden: the target
};
const char* menuebefehl_name(MenueBefehl::Art art);

// A choice of the native menu bar as its callbacks report it.
struct MenueWahl {
    std::variant<std::string, MenueBefehl> wahl;  // a device name, or a command
};

namespace ereignis {
struct Menue {
    MenueBefehl befehl;
};
struct Hinweis {
    std::string text;
};
struct MenueAuffrischen {};
struct Geraetename {
    std::optional<std::string> name;
};
struct Programmende {
    std::string grund;
};
struct Wecken {};
}  // namespace ereignis

// Tags 0..6 in this order.
using AppEreignis = std::variant<ZweiterStart, ereignis::Menue, ereignis::Hinweis, ereignis::MenueAuffrischen,
                                 ereignis::Geraetename, ereignis::Programmende, ereignis::Wecken>;

struct EreigniskanalStand;

// `schleifenposter`: queues a value for the window loop and wakes it. Any
// thread; false once the loop is gone (the value is dropped).
class Schleifenposter {
public:
    explicit Schleifenposter(std::shared_ptr<EreigniskanalStand> stand) : stand_(std::move(stand)) {}
    bool posten(AppEreignis ereignis) const;

private:
    std::shared_ptr<EreigniskanalStand> stand_;
};

// The loop's end: values in posting order, taken without blocking.
class Ereigniskanal {
public:
    explicit Ereigniskanal(fensterschale::Wecker wecker);
    Schleifenposter poster() const { return Schleifenposter(stand_); }
    std::deque<AppEreignis> alle_nehmen();
    // The loop is gone: later posts report false; waiting values are dropped.
    void schliessen();

private:
    std::shared_ptr<EreigniskanalStand> stand_;
};

bool ui_wecken(const Schleifenposter& poster);
bool hinweis_melden(const Schleifenposter& poster, std::string text);
bool menue_auffrischen_melden(const Schleifenposter& poster);

// The relay of second starts into the loop; ends when the single-instance
// listener is gone or the loop no longer takes values. Detached.
void weiterleitung_starten(ZweitstartEmpfaenger empfaenger, Schleifenposter poster);

// `weltposter` and `vorgemerkte_wahlen`: the menu bar's way into the loop.
void weltposter_setzen(std::optional<Schleifenposter> poster);
// Posts the choice when a poster is set, else keeps it for the menu-bar
// self-test.
void menue_wahl_melden(MenueWahl wahl);
std::vector<MenueWahl> vorgemerkte_wahlen_nehmen();

}  // namespace vx
