/*
 * Builds the data folder's path from the first usable source, trying the environment before the
 * password database.
 */
#include "plattform/datenort.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "plattform/utf8.h"

namespace vx {

namespace {

std::optional<std::string> umgebung(const char* name) {
    const char* wert = std::getenv(name);
    // Unset, empty and non-UTF-8 values all count as missing, so the caller moves on to its next
    // source; front() below relies on a value that is not empty.
    if (!wert || !*wert || !utf8_gueltig(wert)) return std::nullopt;
    return std::string(wert);
}

std::optional<std::string> heim_aus_passwortdatenbank() {
    long groesse = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1, hence the fallback size. The entry's strings lie in this buffer, so
    // the result must be a copy.
    std::vector<char> puffer(groesse > 0 ? static_cast<size_t>(groesse) : 16384);
    passwd eintrag{};
    passwd* gefunden = nullptr;
    if (getpwuid_r(getuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden ||
        !gefunden->pw_dir || !*gefunden->pw_dir || !utf8_gueltig(gefunden->pw_dir))
        return std::nullopt;
    return std::string(gefunden->pw_dir);
}

}  // namespace

std::optional<std::string> datenordner_bestimmen(bool passwortdatenbank) {
    // XDG asks to ignore a relative XDG_DATA_HOME.
    if (auto xdg = umgebung("XDG_DATA_HOME"); xdg && xdg->front() == '/') return *xdg + "/Vexandrial";
    auto heim = umgebung("HOME");
    if (!heim && passwortdatenbank) heim = heim_aus_passwortdatenbank();
    if (!heim) return std::nullopt;
    return *heim + "/.local/share/Vexandrial";
}

}  // namespace vx
