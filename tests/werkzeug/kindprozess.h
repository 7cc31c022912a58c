// Runs a program as a child process with a given environment and standard
// input, collects its standard output and error, and waits for it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vx::test {

struct Kindergebnis {
    int status = -1;       // exit status, or 128 + signal
    std::string aus;       // standard output
    std::string fehler;    // standard error
    bool abgebrochen = false;  // killed after the time limit
};

// The child gets exactly `umgebung` as its environment (plus PATH) and
// `eingabe` on standard input. After `frist` it is killed.
Kindergebnis kind_laufen(const std::string& programm, const std::vector<std::string>& argumente,
                         const std::map<std::string, std::string>& umgebung, const std::string& eingabe = {},
                         std::chrono::milliseconds frist = std::chrono::seconds(30));

}  // namespace vx::test
