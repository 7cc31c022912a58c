// Shared helpers of the test programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vx::test {

// How long a test waits for the host's answer to a password proof: the
// host derives the key in 100,000 rounds, which under the sanitizers on a
// loaded machine took over 10 s.
inline constexpr std::chrono::seconds ZUGANG_ANTWORTFRIST{60};

// The folder tests/daten and the program under test. Both paths are
// compiled into testhilfe.cpp alone, so the other test sources hold no
// absolute path of this checkout and compile alike in every checkout.
std::filesystem::path testdaten_ordner();
std::string programm();

// Path of a file below tests/daten.
inline std::filesystem::path testdatei(const std::string& relativ) {
    return testdaten_ordner() / relativ;
}

// Everything written to `datei` so far, read back from its start.
inline std::string datei_inhalt(std::FILE* datei) {
    std::fflush(datei);
    std::rewind(datei);
    std::string text;
    char puffer[4096];
    size_t n;
    while ((n = std::fread(puffer, 1, sizeof puffer, datei)) > 0) text.append(puffer, n);
    return text;
}

// A private temporary folder (mode 0700), removed with its contents at the end.
class TempOrdner {
public:
    TempOrdner();
    ~TempOrdner();
    TempOrdner(const TempOrdner&) = delete;
    TempOrdner& operator=(const TempOrdner&) = delete;
    const std::filesystem::path& pfad() const { return pfad_; }

private:
    std::filesystem::path pfad_;
};

}  // namespace vx::test
