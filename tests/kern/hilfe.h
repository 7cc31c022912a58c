// Small helpers of the application-core tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {

// Sets (or, for none, removes) environment variables and restores them.
class Umgebung {
public:
    // The old value is copied into a string before setzen() runs, because setenv and unsetenv may
    // invalidate the pointer that getenv returned.
    explicit Umgebung(const std::map<std::string, std::optional<std::string>>& werte) {
        for (const auto& [name, wert] : werte) {
            const char* alt = std::getenv(name.c_str());
            vorher_[name] = alt ? std::optional<std::string>(alt) : std::nullopt;
            setzen(name, wert);
        }
    }
    // A variable that was not set before is stored as none and is removed here, not left behind as
    // an empty string.
    ~Umgebung() {
        for (const auto& [name, wert] : vorher_) setzen(name, wert);
    }
    // A copy would restore the same variables a second time, possibly over newer values.
    Umgebung(const Umgebung&) = delete;
    Umgebung& operator=(const Umgebung&) = delete;

private:
    static void setzen(const std::string& name, const std::optional<std::string>& wert) {
        if (wert) ::setenv(name.c_str(), wert->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> vorher_;
};

// A private home: HOME points into a TempOrdner, XDG_DATA_HOME is unset.
class TestHeim {
public:
    TestHeim() : umgebung_({{"HOME", ordner_.pfad().string()}, {"XDG_DATA_HOME", std::nullopt}}) {}
    const std::filesystem::path& heim() const { return ordner_.pfad(); }
    std::filesystem::path daten() const { return ordner_.pfad() / ".local" / "share" / "Vexandrial"; }

private:
    // The order of these two members matters: umgebung_ is built from the path of ordner_, and on
    // destruction the environment is restored before the folder object goes.
    TempOrdner ordner_;
    Umgebung umgebung_;
};

// Replaces the whole content; the stream is closed on return, so the bytes can be read back at
// once.
inline void schreiben(const std::filesystem::path& pfad, const std::string& bytes) {
    std::ofstream f(pfad, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// lstat looks at a link itself, not at its target. The mask keeps the setuid, setgid and sticky
// bits, so a comparison with 0600 also rules those out. A missing file gives 0.
inline unsigned modus(const std::filesystem::path& pfad) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Names in a folder that end with ".neu" (leftover temporary files).
inline std::vector<std::string> temp_reste(const std::filesystem::path& ordner) {
    std::vector<std::string> reste;
    for (const auto& e : std::filesystem::directory_iterator(ordner)) {
        if (e.path().filename().string().ends_with(".neu")) reste.push_back(e.path().filename().string());
    }
    return reste;
}

}  // namespace vx::test
