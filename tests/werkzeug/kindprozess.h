// Runs a program as a child process with a given environment and standard
// input, collects its standard output and error, and waits for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vx::test {

struct Kindergebnis {
    int status = -1;       // exit status, or 128 + signal
    std::string aus;       // standard output
    std::string fehler;    // standard error
    bool abgebrochen = false;  // killed after the time limit
    long hoechster_speicher_kb = 0;  // the child's peak resident memory
};

// The child gets exactly `umgebung` as its environment (plus PATH) and
// `eingabe` on standard input. After `frist` it is killed, and so it is as
// soon as `fertig` (asked several times a second) returns true: a test that
// waits for a state of the child's own stops it there.
Kindergebnis kind_laufen(const std::string& programm, const std::vector<std::string>& argumente,
                         const std::map<std::string, std::string>& umgebung, const std::string& eingabe = {},
                         std::chrono::milliseconds frist = std::chrono::seconds(30),
                         const std::function<bool()>& fertig = {});

// "NAME=value" texts for a child: `umgebung`, plus PATH and the sanitizer
// settings of this run where `umgebung` does not set them.
std::vector<std::string> kind_umgebung(const std::map<std::string, std::string>& umgebung);

// Pointers into `texte`, ending in nullptr, as execve takes them.
std::vector<char*> argv_zeiger(std::vector<std::string>& texte);

// Starts `programm` with `texte` as its arguments and its standard streams on
// /dev/null, as a helper server of a test: it gets SIGTERM when this process
// ends, and `offen` (when not -1) stays open across exec. Throws when fork fails.
pid_t dienst_starten(const char* programm, std::vector<std::string> texte, int offen = -1);

}  // namespace vx::test
