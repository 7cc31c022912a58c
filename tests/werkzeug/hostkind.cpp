#include "tests/werkzeug/hostkind.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/vx_host.h"
#include "host/service/passwort.h"
#include "plattform/dispatch.h"
#include "tests/werkzeug/warten.h"

namespace vx::test {

namespace {
// Set in the child's environment: marks it and holds the port it serves on.
constexpr const char* HOSTKIND_PORT = "VX_HOSTKIND_PORT";
constexpr const char* HOSTKIND_TEST = "Hostprozess.Laeuft";

void keine_wahl(int, const char*) {}

// Written under another name first, so the parent never reads half of it.
void passwort_veroeffentlichen(const char* passwort) {
    const std::filesystem::path heim = std::getenv("HOME");
    {
        std::ofstream f(heim / "passwort.neu");
        f << passwort;
    }
    std::filesystem::rename(heim / "passwort.neu", heim / "passwort");
}

bool eingabe_geschlossen() {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::read(0, &c, 1) <= 0;
}
}  // namespace

std::string eigenes_programm() {
    char pfad[4096];
    const ssize_t n = ::readlink("/proc/self/exe", pfad, sizeof pfad - 1);
    return n > 0 ? std::string(pfad, size_t(n)) : std::string();
}

bool im_hostkind() { return std::getenv(HOSTKIND_PORT) != nullptr; }

Hostkind hostkind_starten(uint16_t port, std::map<std::string, std::string> umgebung, std::chrono::milliseconds frist) {
    const std::filesystem::path datei = std::filesystem::path(umgebung.at("HOME")) / "passwort";
    // A child before this one may have left its password in the same home.
    std::filesystem::remove(datei);
    umgebung[HOSTKIND_PORT] = std::to_string(port);
    Hostkind h;
    h.kind = std::make_unique<Hintergrundkind>(eigenes_programm(),
                                               std::vector<std::string>{std::string("--gtest_filter=") + HOSTKIND_TEST},
                                               umgebung);
    EXPECT_TRUE(warten_bis([&] { return std::filesystem::exists(datei); }, frist)) << "host did not start";
    h.passwort = datei_lesen(datei);
    return h;
}

void hostkind_dienen(const std::function<bool()>& absturz, const std::function<void()>& vor_dem_beenden) {
    if (!im_hostkind()) GTEST_SKIP() << "runs only as the host child of this program's tests";
    const char* port = std::getenv(HOSTKIND_PORT);
    // The engine keeps the argument vector for the whole run.
    static std::vector<std::string> texte = {"vexandrial", "--serve", port};
    if (const char* zusatz = std::getenv(HOSTKIND_ZUSATZ)) {
        std::istringstream woerter(zusatz);
        for (std::string w; woerter >> w;) texte.push_back(w);
    }
    static std::vector<const char*> argv;
    for (const std::string& t : texte) argv.push_back(t.c_str());
    AppVorgabe v{};
    v.argument_anzahl = int32_t(argv.size());
    v.argumente = argv.data();
    v.wahl = keine_wahl;
    ASSERT_EQ(vx_app_einrichten(&v), 0);
    ASSERT_EQ(vx_dienst_starten(&v), 0);
    char pw[200] = {};
    ASSERT_EQ(vx_zugang_passwort(pw, sizeof pw), 0);
    passwort_veroeffentlichen(pw);
    for (;;) {
        // The crash comes first: a parent that crashes us also closes our input.
        if (absturz && absturz()) ::_exit(0);
        if (eingabe_geschlossen()) break;
        dispatch::hauptschlange_warten_und_abarbeiten(std::chrono::milliseconds(20));
    }
    if (vor_dem_beenden) vor_dem_beenden();
    vx_dienst_beenden();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace vx::test
