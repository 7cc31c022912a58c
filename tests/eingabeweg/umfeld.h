// The world of the input tests: a private X server, the viewer's home (this
// process), the host engine in a child process of this program with a home
// of its own on the same X server, a viewer session against it driven as
// the window loop would drive it, and an X client that watches what arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plattform/bytes.h"
#include "src/verbindung/eingabekanal.h"
#include "src/verbindung/sitzungstreiber.h"
#include "src/verbindung/sitzungsstand.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

// Xlib's own types, named without its macros (None, Bool, Status clash
// with other headers).
struct _XDisplay;
union _XEvent;

namespace vx::test {

using namespace std::chrono_literals;

// The X server and the viewer's home, made on first use.
const std::string& anzeige();

struct Hostprozess {
    Heim heim;
    uint16_t port = 0;
    std::string passwort;
    std::unique_ptr<Hintergrundkind> kind;

    std::string protokoll() const;  // host-protokoll.txt
    // Waits until the host log holds `text` at least `mal` times.
    bool warten_auf(const std::string& text, int mal = 1, std::chrono::milliseconds frist = 10s) const;
    int zaehlen(const std::string& text) const;
};
// The shared host of this program, started on first use.
Hostprozess& hostprozess();
// A host of its own (a fresh engine without any viewer yet), on the test's
// X server or on the one named, with further engine arguments and further
// variables in its environment.
std::unique_ptr<Hostprozess> hostprozess_starten(const std::string& x_anzeige = {},
                                                 const std::string& zusatz = {},
                                                 const std::map<std::string, std::string>& umgebung_dazu = {});

struct Nachricht {
    uint8_t art = 0;
    Bytes nutzlast;
};

// One viewer session with its input channel.
class Zuschauersitzung {
public:
    // Connects to `host` (default: the shared one), passes the access phase
    // and waits for the input channel; failures are reported through gtest.
    explicit Zuschauersitzung(Hostprozess* host = nullptr);
    ~Zuschauersitzung();

    Sitzungsstand stand;
    Eingabekanal kanal;
    std::optional<LaufendeSitzung> sitzung;
    std::string ziel;

    // The window loop's step for the input channel: binding, the host's
    // key-line flags, keeping the channel up.
    void schritt();
    // Steps until the channel runs (with a channel number above `nummer`).
    bool kanal_laeuft(uint64_t ueber_nummer = 0, std::chrono::milliseconds frist = 10s);
    // After the host dropped the channel: sends time echoes (which find the
    // dead writer) and steps until a newer channel runs.
    bool neu_verbunden(std::chrono::milliseconds frist = 10s);
    // Host messages of a kind seen so far, oldest first.
    std::vector<Nachricht> nachrichten(uint8_t art);
    bool warten_auf(uint8_t art, std::chrono::milliseconds frist = 5s);
    // Under the channel's lock.
    void mit_kanal(const std::function<void(Eingabekanal&)>& tun);

private:
    void leeren();
    std::mutex sperre_;
    std::vector<Nachricht> gesehen_;
    uint32_t host_faehigkeiten_ = 0;
    bool halt_ = false;
    std::thread leerer_;
};

// An X client of the test: a window over the whole screen with the
// keyboard focus, and the events it receives.
class XBeobachter {
public:
    XBeobachter();
    ~XBeobachter();
    _XDisplay* anzeige() { return d_; }
    unsigned long fenster() const { return w_; }

    std::optional<std::pair<int, int>> zeiger();
    // Collects events until `passt` accepts one or `frist` ends.
    std::optional<_XEvent> warten_auf(const std::function<bool(const _XEvent&)>& passt,
                                      std::chrono::milliseconds frist = 5s);
    // Drops the events that arrived so far.
    void vergessen();
    // Keys the server holds down.
    int tasten_unten();

private:
    _XDisplay* d_ = nullptr;
    unsigned long w_ = 0;
};

}  // namespace vx::test
