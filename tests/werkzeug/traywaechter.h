// A stand-in for the desktop's tray on a private bus: the watcher that
// items register with, with or without a tray host behind it, and a reader
// that fetches an item's D-Bus menu and clicks its entries, as a panel does.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

class Traywaechter {
public:
    // Takes the watcher's name on the bus; returns once it holds it.
    Traywaechter(const std::string& adresse, bool host_da);
    ~Traywaechter();
    Traywaechter(const Traywaechter&) = delete;
    Traywaechter& operator=(const Traywaechter&) = delete;

    // The bus names registered so far.
    std::vector<std::string> eintraege();
    bool warten_auf_eintrag(std::chrono::milliseconds frist = std::chrono::seconds(10));

    struct Rueckrufe;

private:
    std::mutex sperre_;
    std::vector<std::string> eintraege_;
    bool host_da_;
    void* bus_ = nullptr;
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

// A stand-in for the desktop's notification service on the same bus: it
// records each balloon it is asked to show and each one closed.
class Meldedienst {
public:
    // Takes the service's name on the bus; returns once it holds it.
    explicit Meldedienst(const std::string& adresse);
    ~Meldedienst();
    Meldedienst(const Meldedienst&) = delete;
    Meldedienst& operator=(const Meldedienst&) = delete;

    struct Meldung {
        std::string programm;
        uint32_t ersetzt = 0;  // the balloon it replaces, 0 none
        std::string titel, text;
        int32_t frist_ms = 0;
        uint32_t nummer = 0;  // what the service answered
    };
    std::vector<Meldung> meldungen();
    std::vector<uint32_t> geschlossen();

    struct Rueckrufe;

private:
    std::mutex sperre_;
    std::vector<Meldung> meldungen_;
    std::vector<uint32_t> geschlossen_;
    void* bus_ = nullptr;
    std::atomic<bool> halt_{false};
    std::thread faden_;
};

// One menu item as read over D-Bus.
struct Trayeintrag {
    int32_t nummer = 0;
    std::string zeile;  // as the host's flattened menu: "---", "(disabled)", "[x] checked", indented submenus
};

// The whole menu of the item `busname`, flattened; empty when it cannot be read.
std::vector<Trayeintrag> traymenue_lesen(const std::string& adresse, const std::string& busname);
std::vector<std::string> traymenue_zeilen(const std::string& adresse, const std::string& busname);
// Clicks the item with number `nummer`; false when the call failed.
bool traymenue_klicken(const std::string& adresse, const std::string& busname, int32_t nummer);
// Clicks the first item whose line is `zeile`.
bool traymenue_klicken(const std::string& adresse, const std::string& busname, const std::string& zeile);
// A property of the item (Title, Status ...) as text, empty on failure.
std::string traysymbol_text(const std::string& adresse, const std::string& busname, const char* eigenschaft);

}  // namespace vx::test
