// The fixture of the window's end-to-end tests: the real program on its own
// Xvfb and home, driven by xdotool with real key and pointer events, its
// log, its window title and its thread count; a host in a child process
// with its own Xvfb and home.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/steuerung/klickpunkt.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/nachbarnetz.h"
#include "tests/werkzeug/xserver.h"

namespace vx {

// The window's size when it opens.
inline constexpr uint64_t FENSTER_B = 1280, FENSTER_H = 720;

// How long a program's start may take before its window or its listening
// port shows: only a bound on the wait, which ends as soon as the state is
// there. On a loaded machine the start took longer than 30 s.
inline constexpr std::chrono::seconds STARTFRIST{120};

size_t fadenzahl(pid_t pid);
// The names of the counted threads, for a failure message.
std::string fadennamen(pid_t pid);
// Waits until the process has at most n threads.
bool faeden_warten(pid_t pid, size_t n, std::chrono::seconds frist);

// The program serving its display on a port, with a host password set in
// its data folder as the README says.
struct Testhost {
    test::Heim heim;
    test::Xvfb x{640, 480};
    std::unique_ptr<test::Hintergrundkind> prozess;
};

// Waits until the host's own window is mapped on its screen.
bool host_fenster_warten(const Testhost& h, std::chrono::seconds frist);

class Fenster : public ::testing::Test {
protected:
    // `xvfb_zusatz`: further arguments of the program's X server.
    explicit Fenster(const std::vector<std::string>& xvfb_zusatz = {});
    std::map<std::string, std::string> umgebung() const;
    std::unique_ptr<test::Hintergrundkind> starten(const std::vector<std::string>& argumente);
    test::Kindergebnis xdotool(const std::vector<std::string>& argumente);
    std::string protokoll() const;
    // Waits until the log holds the text.
    bool warten_auf(const std::string& zeile, std::chrono::seconds frist = std::chrono::seconds(20));
    // How often the log holds the text, and waiting until it holds it n times.
    size_t vorkommen(const std::string& text) const;
    bool warten_auf_anzahl(const std::string& text, size_t anzahl, std::chrono::seconds frist);
    std::string fenster_finden();
    void klicken(const std::string& fenster, int x, int y);
    // What a window manager sends when the user closes the window.
    void schliessen_lassen(const std::string& fenster);
    std::string fenstertitel(const std::string& fenster);
    // With VX_AUGENPROBE=<folder>, the program's screen as a PNG for a look.
    void bildschirmfoto(const std::string& name);
    bool titel_warten(const std::string& fenster, const std::string& titel, std::chrono::seconds frist);
    // Terms accepted and client use chosen before the start, sharing off.
    void erststart_ueberspringen();
    // The same with sharing on, the host password set and more settings lines.
    void freigabe_vorbereiten(const std::string& passwort, const std::string& zusatz = "");
    // With more lines for the host's settings (such as its device name) and
    // more of its environment (such as the session bus it talks to).
    std::unique_ptr<Testhost> host_starten(uint16_t port, const std::string& passwort,
                                           const std::string& einstellungen = "",
                                           const std::map<std::string, std::string>& umgebung = {});

    // A host on the port, the window open, the host's address typed and the
    // access phase asking for the password; the thread count from before.
    struct Passwortdialog {
        std::unique_ptr<Testhost> host;
        std::unique_ptr<test::Hintergrundkind> app;
        std::string fenster;
        size_t faeden_vorher = 0;
    };
    // Use with ASSERT_NO_FATAL_FAILURE.
    void bis_zum_passwortdialog(uint16_t port, const std::string& passwort, Passwortdialog& aus);
    // Types the host's address into the open window and, once the access
    // phase asks, the password; returns when the host took this device.
    // Use with ASSERT_NO_FATAL_FAILURE.
    void mit_passwort_verbinden(const std::string& ziel, const std::string& passwort);

    // First, so that the X servers, programs and buses of the test start in
    // a network of its own: window tests side by side share no port and no
    // discovery port.
    test::EigenesNetz netz_;
    test::Heim heim_;
    test::Xvfb x_;
    // More variables for the program, such as the address of a private bus.
    std::map<std::string, std::string> umgebung_zusatz_;
};

}  // namespace vx
