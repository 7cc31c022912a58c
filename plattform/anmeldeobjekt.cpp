/*
 * Keeps the start-at-login setting as a desktop entry on disk, and tells from the process and the
 * login records how the program was started. autostart_eintrag builds the exact text;
 * anmeldung_einschalten stores it, and anmeldung_stand builds it again and compares, so the file
 * itself is the setting. The marker that exec_zeile adds is what mit_anmeldemarke later looks for.
 * sekunden_seit_anmeldung stands apart and walks the utmpx records, whose read position is shared
 * by the whole process.
 */
#include "plattform/anmeldeobjekt.h"

#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <algorithm>

namespace vx::plattform {
namespace {

// Limits both the entry and /proc/self/cmdline; what lies beyond is cut off without an error.
constexpr size_t EINTRAG_HOECHSTENS = 16 * 1024;

std::string exec_zeile(std::string_view programm) {
    // Quoted as the desktop-entry rules ask; backslashes are doubled once
    // more because the value is also an escaped string.
    std::string z = "\"";
    for (char c : programm) {
        // A path /opt/a$b comes out as "/opt/a\\$b": the string unescaping takes one backslash,
        // the quoting the other. A backslash itself therefore becomes four.
        if (c == '"' || c == '`' || c == '$') z += "\\\\";
        if (c == '\\') z += "\\\\\\";
        z += c;
    }
    z += "\" ";
    z += ANMELDE_MARKE;
    return z;
}

std::optional<std::string> eintrag_lesen(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::string text(EINTRAG_HOECHSTENS, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read is normal here, and files under /proc report no usable size, so the count
    // actually read sets the length. An empty file gives an empty string, not none.
    text.resize(static_cast<size_t>(f.gcount()));
    return text;
}

}  // namespace

std::optional<std::filesystem::path> autostart_datei() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path basis;
    // A relative or empty value is passed over like an unset one, and HOME is tried next.
    if (xdg && xdg[0] == '/') {
        basis = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        basis = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return basis / "autostart" / "vexandrial.desktop";
}

std::optional<std::string> programmpfad() {
    std::error_code f;
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", f);
    if (f) return std::nullopt;
    return p.string();
}

bool installiert(std::string_view programm) {
    if (programm.starts_with("/usr/") || programm.starts_with("/opt/")) return true;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return false;
    // The closing slash keeps a sibling such as ~/.local/bin2/ from matching.
    const std::string eigen = (std::filesystem::path(home) / ".local" / "bin").string() + "/";
    return programm.starts_with(eigen);
}

Ergebnis<std::string> autostart_eintrag(std::string_view programm) {
    if (programm.empty() || programm.front() != '/') return Fehler{"Anmeldeobjekt: Programmpfad nicht absolut"};
    // A line break in the path would end the Exec line and start another key. As unsigned char,
    // UTF-8 bytes from 0x80 up pass the test.
    for (unsigned char c : programm) {
        if (c < 0x20 || c == 0x7F) return Fehler{"Anmeldeobjekt: Programmpfad mit Steuerzeichen"};
    }
    std::string t = "[Desktop Entry]\nType=Application\nName=Vexandrial\nExec=";
    t += exec_zeile(programm);
    t += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return t;
}

Anmeldung anmeldung_stand(std::string_view programm) {
    if (!installiert(programm)) return Anmeldung::NichtInstalliert;
    const auto datei = autostart_datei();
    if (!datei) return Anmeldung::Aus;
    const auto text = eintrag_lesen(*datei);
    // The comparison is byte for byte, so a change to the wording in autostart_eintrag makes
    // entries written earlier read as Aus until they are written again.
    const auto soll = autostart_eintrag(programm);
    // Another program's entry under our name, or an edited one, counts as off.
    return text && soll && *text == *soll ? Anmeldung::An : Anmeldung::Aus;
}

Status anmeldung_einschalten(std::string_view programm) {
    const auto datei = autostart_datei();
    if (!datei) return Fehler{"Anmeldeobjekt: weder XDG_CONFIG_HOME noch HOME"};
    auto eintrag = autostart_eintrag(programm);
    if (!eintrag) return eintrag.fehler();
    std::error_code f;
    std::filesystem::create_directories(datei->parent_path(), f);
    if (f) return Fehler{"Anmeldeobjekt: " + datei->parent_path().string() + ": " + f.message()};
    // Written beside the target, so the rename stays within one directory and readers see either
    // the old entry or the complete new one.
    const std::filesystem::path neu = datei->string() + ".neu";
    {
        std::ofstream aus(neu, std::ios::binary | std::ios::trunc);
        aus << *eintrag;
        // Flushing first brings buffered write errors to light before the check; the block then
        // closes the file ahead of the rename.
        aus.flush();
        if (!aus) return Fehler{"Anmeldeobjekt: " + neu.string() + " nicht schreibbar"};
    }
    std::filesystem::rename(neu, *datei, f);
    if (f) {
        std::filesystem::remove(neu, f);
        return Fehler{"Anmeldeobjekt: " + datei->string() + ": " + f.message()};
    }
    return erfolg();
}

Status anmeldung_ausschalten() {
    const auto datei = autostart_datei();
    if (!datei) return Fehler{"Anmeldeobjekt: weder XDG_CONFIG_HOME noch HOME"};
    std::error_code f;
    // A missing file is no error for remove, so switching off twice succeeds.
    std::filesystem::remove(*datei, f);
    if (f) return Fehler{"Anmeldeobjekt: " + datei->string() + ": " + f.message()};
    return erfolg();
}

bool mit_anmeldemarke() {
    const auto text = eintrag_lesen("/proc/self/cmdline");
    if (!text) return false;
    // Arguments are separated by NUL, and the first NUL ends the program name. For "vx", NUL,
    // "--anmeldestart", NUL (18 bytes), ab is 2 and ende 17, so the 14 bytes between are compared
    // whole. The final NUL ends the loop.
    size_t ab = text->find('\0');
    while (ab != std::string::npos && ab + 1 < text->size()) {
        const size_t ende = text->find('\0', ab + 1);
        if (std::string_view(*text).substr(ab + 1, ende == std::string::npos ? std::string::npos : ende - ab - 1) ==
            ANMELDE_MARKE)
            return true;
        ab = ende;
    }
    return false;
}

bool konsolen_oder_anzeigezeile(std::string_view zeile) {
    if (zeile == "console") return true;
    // Empty input fails, so "tty" and ":0." are refused, as is "ttyS0"; "tty1" and ":0.1" pass.
    const auto ziffern = [](std::string_view rest) {
        return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (zeile.starts_with("tty")) return ziffern(zeile.substr(3));
    if (zeile.starts_with(':')) {
        // ":0" or ":0.1" (display and screen).
        const std::string_view rest = zeile.substr(1);
        const size_t punkt = rest.find('.');
        return ziffern(rest.substr(0, punkt)) && (punkt == std::string_view::npos || ziffern(rest.substr(punkt + 1)));
    }
    return false;
}

std::optional<int64_t> sekunden_seit_anmeldung(const std::string& datei) {
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_name) return std::nullopt;
    // Copied because getpwuid returns static storage that a later call may overwrite.
    const std::string nutzer = pw->pw_name;
    if (!datei.empty() && ::utmpxname(datei.c_str()) != 0) return std::nullopt;
    int64_t spaeteste = -1;
    ::setutxent();
    while (const utmpx* u = ::getutxent()) {
        if (u->ut_type != USER_PROCESS) continue;
        // utmpx fields may fill their array without a closing NUL, hence the bounded compare here
        // and strnlen below.
        if (std::strncmp(u->ut_user, nutzer.c_str(), sizeof u->ut_user) != 0) continue;
        const std::string_view zeile(u->ut_line, strnlen(u->ut_line, sizeof u->ut_line));
        if (!konsolen_oder_anzeigezeile(zeile)) continue;
        // Takes the maximum, so the order of the records does not matter; -1 remains when none
        // matched.
        spaeteste = std::max<int64_t>(spaeteste, u->ut_tv.tv_sec);
    }
    ::endutxent();
    // Later reads take the system's records again.
    if (!datei.empty()) ::utmpxname(_PATH_UTMPX);
    if (spaeteste < 0) return std::nullopt;
    return static_cast<int64_t>(std::time(nullptr)) - spaeteste;
}

}  // namespace vx::plattform
