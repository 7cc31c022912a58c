#include "plattform/oeffner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "plattform/busverbindung.h"

namespace vx::plattform {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PFAD = "/org/freedesktop/portal/desktop";
constexpr const char* PORTAL_SCHNITT = "org.freedesktop.portal.OpenURI";
// A portal that is started on demand needs a moment for its first answer.
constexpr uint64_t PORTAL_FRIST_US = 5'000'000;

enum class Portalausgang : uint8_t { Geoeffnet, Fehlt, Gescheitert };

struct Portalantwort {
    Portalausgang ausgang;
    std::string text;  // why it is missing or failed
};

Portalantwort portal_fragen(const std::string& adresse, const std::optional<std::string>& sitzungsbus) {
    auto bus = bus_oeffnen(false, sitzungsbus);
    if (!bus) return {Portalausgang::Fehlt, bus.fehler().text};
    sd_bus_set_method_call_timeout(bus->get(), PORTAL_FRIST_US);
    Busfehler e;
    sd_bus_message* roh = nullptr;
    // No parent window; no options (the portal asks the user when it must).
    const int r = sd_bus_call_method(bus->get(), PORTAL, PORTAL_PFAD, PORTAL_SCHNITT, "OpenURI", e.zeiger(), &roh,
                                     "ssa{sv}", "", adresse.c_str(), 0);
    Nachricht antwort(roh);
    if (r >= 0) return {Portalausgang::Geoeffnet, {}};
    return {e.dienst_fehlt() ? Portalausgang::Fehlt : Portalausgang::Gescheitert, e.text(r)};
}

// The first executable file of that name in the colon-separated folders.
std::optional<std::string> im_suchpfad(std::string_view name, std::string_view suchpfad) {
    while (true) {
        const size_t k = suchpfad.find(':');
        const std::string_view ordner = suchpfad.substr(0, k);
        // An empty entry means the current folder, which is never searched here.
        if (!ordner.empty() && ordner.front() == '/') {
            const std::string pfad = std::string(ordner) + "/" + std::string(name);
            std::error_code f;
            if (std::filesystem::is_regular_file(pfad, f) && ::access(pfad.c_str(), X_OK) == 0) return pfad;
        }
        if (k == std::string_view::npos) return std::nullopt;
        suchpfad.remove_prefix(k + 1);
    }
}

// Starts the program in a session of its own whose parent has already
// ended, so that nobody needs to wait for it and it outlives this process.
// Only async-signal-safe calls happen between fork and exec.
Status losgeloest_starten(const std::string& programm, const std::string& argument) {
    const int leer = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (leer < 0) return Fehler{std::string("/dev/null: ") + std::strerror(errno)};
    std::string name = std::filesystem::path(programm).filename().string();
    std::string arg = argument;
    char* argv[] = {name.data(), arg.data(), nullptr};
    const pid_t kind = ::fork();
    if (kind < 0) {
        const int e = errno;
        ::close(leer);
        return Fehler{std::string("fork: ") + std::strerror(e)};
    }
    if (kind == 0) {
        ::setsid();
        const pid_t enkel = ::fork();
        if (enkel != 0) ::_exit(enkel < 0 ? 127 : 0);
        ::dup2(leer, STDIN_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(programm.c_str(), argv);
        ::_exit(127);
    }
    ::close(leer);
    int status = 0;
    while (::waitpid(kind, &status, 0) < 0) {
        if (errno != EINTR) return Fehler{std::string("waitpid: ") + std::strerror(errno)};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fehler{"fork (zweiter Schritt) gescheitert"};
    return erfolg();
}

}  // namespace

const char* oeffnerweg_name(Oeffnerweg weg) {
    switch (weg) {
        case Oeffnerweg::Portal: return "Portal";
        case Oeffnerweg::XdgOpen: return "xdg-open";
    }
    return "?";
}

Ergebnis<Oeffnerweg> adresse_oeffnen(const std::string& adresse, const Oeffnerorte& orte) {
    const Portalantwort portal = portal_fragen(adresse, orte.sitzungsbus);
    if (portal.ausgang == Portalausgang::Geoeffnet) return Oeffnerweg::Portal;
    if (portal.ausgang == Portalausgang::Gescheitert) return Fehler{"Portal OpenURI: " + portal.text};
    const char* umgebung = std::getenv("PATH");
    const std::string suchpfad = orte.suchpfad.value_or(umgebung ? umgebung : "");
    const auto programm = im_suchpfad("xdg-open", suchpfad);
    if (!programm) return Fehler{"weder Portal (" + portal.text + ") noch xdg-open im Suchpfad"};
    const Status s = losgeloest_starten(*programm, adresse);
    if (!s) return Fehler{*programm + ": " + s.fehler().text};
    return Oeffnerweg::XdgOpen;
}

}  // namespace vx::plattform
