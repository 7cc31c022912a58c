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
    void laufen();
    std::mutex sperre_;
    std::vector<std::string> eintraege_;
    bool host_da_;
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
