// The files a diagnosis run left in a folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace vx::test {

// The names of the entries of a folder.
inline std::set<std::string> dateinamen(const std::filesystem::path& ordner) {
    std::set<std::string> namen;
    for (const auto& e : std::filesystem::directory_iterator(ordner)) namen.insert(e.path().filename().string());
    return namen;
}

}  // namespace vx::test
