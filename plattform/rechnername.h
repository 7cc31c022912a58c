// The computer's name as the system knows it: the pretty host name of
// systemd's machine-info, and the kernel's host name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vx::plattform {

// PRETTY_HOSTNAME of /etc/machine-info (shell-style quoting undone), as
// raw bytes; none when the file or the key is missing.
std::optional<std::string> schoener_rechnername(
    const std::filesystem::path& datei = "/etc/machine-info");

// gethostname(2) as raw bytes; none when the call fails.
std::optional<std::string> hostname_lesen();

}  // namespace vx::plattform
