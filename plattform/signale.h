// SIGTERM and SIGINT as a request to quit. The handler does nothing but
// write the signal's number into a pipe; a thread of the layer's own reads
// it and calls the receiver there, so no work of the program ever runs
// inside a signal handler. Without a registration both signals keep their
// default action (the process ends at once).
#pragma once

#include <functional>
#include <string>
#include <memory>
#include <thread>

#include "plattform/ergebnis.h"

namespace vx::plattform {

class Endsignale {
public:
    // Called on the layer's thread, once per signal that arrived.
    using Empfaenger = std::function<void(int signal)>;

    // Installs the handlers for both signals; at most one registration at a
    // time (a second one is refused).
    [[nodiscard]] static Ergebnis<std::unique_ptr<Endsignale>> anmelden(Empfaenger empfaenger);
    // Restores the default actions, then ends the thread.
    ~Endsignale();
    Endsignale(const Endsignale&) = delete;
    Endsignale& operator=(const Endsignale&) = delete;

private:
    Endsignale(int lesen, int schreiben, Empfaenger empfaenger);
    void lesen();

    int lesen_ = -1;
    int schreiben_ = -1;
    Empfaenger empfaenger_;
    std::thread faden_;
};

// "SIGTERM", "SIGINT", else "Signal N".
std::string signalname(int signal);

}  // namespace vx::plattform
