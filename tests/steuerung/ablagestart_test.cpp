// The window's start clears stale transfers out of the viewer's staging
// folder: one whose writer has died and one older than a day go, with one
// log line; a recent finished one and folders of other names stay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id of a process that has ended and been reaped.
pid_t beendeter_prozess() {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    int status = 0;
    ::waitpid(p, &status, 0);
    return p;
}

void uebertragung_anlegen(const fs::path& ordner, const std::string& name, std::optional<std::string> marke) {
    fs::create_directories(ordner / name);
    std::ofstream(ordner / name / "datei.txt") << "inhalt";
    if (marke) std::ofstream(ordner / (name + ".laeuft")) << *marke;
}

TEST_F(Fenster, AlteUebertragungenGehenBeimStart) {
    erststart_ueberspringen();
    const fs::path ablage = heim_.daten() / "Vexandrial-Ablage";
    const uint64_t jetzt = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    const std::string verwaist = std::to_string(jetzt - 60000) + "-1", alt = "5-2",
                      frisch = std::to_string(jetzt - 1000) + "-3";
    uebertragung_anlegen(ablage, verwaist, std::to_string(beendeter_prozess()) + " 1\n");
    uebertragung_anlegen(ablage, alt, std::nullopt);
    uebertragung_anlegen(ablage, frisch, std::nullopt);
    uebertragung_anlegen(ablage, "17-x", std::nullopt);

    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Dateien: 2 alte Uebertragungsverzeichnisse beim Start geloescht\n")) << protokoll();
    EXPECT_FALSE(fs::exists(ablage / verwaist));
    EXPECT_FALSE(fs::exists(ablage / (verwaist + ".laeuft")));
    EXPECT_FALSE(fs::exists(ablage / alt));
    EXPECT_TRUE(fs::exists(ablage / frisch / "datei.txt"));
    EXPECT_TRUE(fs::exists(ablage / "17-x" / "datei.txt"));
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
}

}  // namespace
}  // namespace vx
