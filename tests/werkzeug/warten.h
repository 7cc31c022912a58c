#pragma once
// Waiting on other processes and reading what they wrote, for tests that
// watch a child or a server from outside.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace vx::test {

// Polls `bedingung` every `takt` until it holds or `frist` has passed; a
// loaded machine only makes it wait longer, never fail early.
inline bool warten_bis(const std::function<bool()>& bedingung,
                       std::chrono::milliseconds frist = std::chrono::seconds(10),
                       std::chrono::milliseconds takt = std::chrono::milliseconds(10)) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(takt);
    }
    return true;
}

// The whole file, or an empty text when it cannot be opened (yet).
inline std::string datei_lesen(const std::filesystem::path& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits until the file holds `text` after its first `ab` bytes (a log line
// written after a mark); the file may not exist yet.
inline bool datei_zeigt(const std::filesystem::path& pfad, const std::string& text,
                        std::chrono::milliseconds frist, size_t ab = 0) {
    return warten_bis(
        [&] {
            const std::string t = datei_lesen(pfad);
            return t.size() > ab && t.find(text, ab) != std::string::npos;
        },
        frist, std::chrono::milliseconds(100));
}

// How often `teil` occurs in `text`, overlapping occurrences included.
inline size_t vorkommen(const std::string& text, const std::string& teil) {
    size_t n = 0;
    for (size_t i = text.find(teil); i != std::string::npos; i = text.find(teil, i + 1)) ++n;
    return n;
}

}  // namespace vx::test
