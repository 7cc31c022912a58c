// Entry point of the one executable: the start-up road chooses the mode.
#include <csignal>

#include "src/startweg.h"

int main(int argc, char** argv) {
    // Peers may close sockets at any time; a write must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    return vx::programm_starten(argc, argv, vx::startdienste_dieses_builds());
}
