// The windowed application end to end: the real program on its own Xvfb,
// driven by xdotool with real key and pointer events into its window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/kern/erststart.h"
#include "tests/steuerung/klickpunkt.h"
#include "tests/steuerung/schliessen.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The window's size when it opens.
constexpr uint64_t FENSTER_B = 1280, FENSTER_H = 720;

bool erststart_ist(const OberflaechenAktionen& a, ErststartAktion gesucht) { return a.erststart == gesucht; }

class Fenster : public ::testing::Test {
protected:
    std::map<std::string, std::string> umgebung() const {
        auto u = heim_.umgebung();
        u["DISPLAY"] = x_.anzeige();
        u["LANG"] = "en";  // the pages' layout as the click points are found
        return u;
    }
    std::unique_ptr<test::Hintergrundkind> starten(const std::vector<std::string>& argumente) {
        return std::make_unique<test::Hintergrundkind>(VX_PROGRAMM, argumente, umgebung());
    }
    test::Kindergebnis xdotool(const std::vector<std::string>& argumente) {
        return test::kind_laufen("/usr/bin/xdotool", argumente, {{"DISPLAY", x_.anzeige()}}, {}, 10s);
    }
    std::string protokoll() const {
        std::ifstream f(heim_.daten() / "protokoll.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Waits until the log holds the text.
    bool warten_auf(const std::string& zeile, std::chrono::seconds frist = 20s) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            if (protokoll().find(zeile) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string fenster_finden() {
        const auto ende = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < ende) {
            auto r = xdotool({"search", "--onlyvisible", "--name", "^Vexandrial"});
            if (r.status == 0 && !r.aus.empty()) return r.aus.substr(0, r.aus.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    void klicken(const std::string& fenster, int x, int y) {
        xdotool({"mousemove", "--window", fenster, std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(100ms);
        xdotool({"click", "1"});
        std::this_thread::sleep_for(200ms);
    }
    // What a window manager sends when the user closes the window.
    void schliessen_lassen(const std::string& fenster) {
        ASSERT_TRUE(test::schliessen_bitten(x_.anzeige(), std::stoul(fenster)));
    }

    test::Heim heim_;
    test::Xvfb x_{1280, 800};
};


TEST_F(Fenster, ErsterStartHeimZweiterStartUndSchliessen) {
    using test::Suchrichtung;
    const auto annehmen = test::klickpunkt("erststart", FENSTER_B, FENSTER_H, Suchrichtung::VonUnten,
                                           [](const auto& a) { return erststart_ist(a, ErststartAktion::Annehmen); });
    const auto beide = test::klickpunkt("erststartwahl", FENSTER_B, FENSTER_H, Suchrichtung::VonOben,
                                        [](const auto& a) { return erststart_ist(a, ErststartAktion::VolleNutzung); });
    ASSERT_TRUE(annehmen && beide);
    auto app = starten({"--serve", "47311"});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();

    klicken(w, annehmen->first, annehmen->second);
    ASSERT_TRUE(warten_auf("Erster Start: Bedingungen angenommen (Fassung ")) << protokoll();
    klicken(w, beide->first, beide->second);  // both roles
    xdotool({"type", "--delay", "20", "127.0.0.1"});
    xdotool({"key", "Return"});
    std::this_thread::sleep_for(500ms);

    // A second start with the same host: the running window keeps its session.
    auto zweiter = test::kind_laufen(VX_PROGRAMM, {"127.0.0.1"}, umgebung(), {}, 20s);
    EXPECT_EQ(zweiter.status, 0) << zweiter.aus << zweiter.fehler;
    EXPECT_TRUE(warten_auf("Einzelinstanz: zweiter Start mit 127.0.0.1:9001 - Sitzung dorthin laeuft schon (unter "
                           "127.0.0.1:9001)"))
        << protokoll();
    // Another host: disconnect and connect anew.
    zweiter = test::kind_laufen(VX_PROGRAMM, {"127.0.0.2:9100"}, umgebung(), {}, 20s);
    EXPECT_EQ(zweiter.status, 0);
    EXPECT_TRUE(warten_auf("Einzelinstanz: zweiter Start mit 127.0.0.2:9100 - trenne 127.0.0.1:9001 und verbinde neu"))
        << protokoll();

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    EXPECT_NE(protokoll().find("Menueleiste: Fenster geschlossen - ohne Symbol bzw. mit tray=aus endet Vexandrial\n"),
              std::string::npos);
    EXPECT_NE(protokoll().find("Freigabe: an - der Host lauscht\n"), std::string::npos) << protokoll();
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A start past the first start, with a device ID nobody announces: after
// 5 s the home page says so and the log names the ID in three groups.
TEST_F(Fenster, UnbekannteGeraeteIdFuehrtNachFuenfSekundenHeim) {
    fs::create_directories(heim_.daten());
    {
        std::ofstream f(heim_.daten() / "einstellungen.txt");
        f << "bedingungen=" << bedingungen_fassung() << "\nnutzung=2\nfreigabe=0\n";
    }
    auto app = starten({"--id", "123456789"});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    EXPECT_TRUE(warten_auf("Start: ID 123 456 789 meldet sich nicht im Netz\n", 30s)) << protokoll();
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    EXPECT_EQ(protokoll().find("Freigabe: an"), std::string::npos);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

size_t fadenzahl(pid_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++n;
    return n;
}

// A host in a child process (its own home and Xvfb, password set in its
// data folder as the README says), the viewer typing the address and the
// password into its window, admitted, then disconnecting: the session's
// threads are gone again.
TEST_F(Fenster, PasswortdialogZulassungUndTrennen) {
    test::Heim host_heim;
    test::Xvfb host_x(640, 480);
    fs::create_directories(host_heim.daten());
    fs::permissions(host_heim.daten(), fs::perms::owner_all);
    {
        std::ofstream f(host_heim.daten() / "host-password.txt");
        f << "richtig-geheim\n";
    }
    fs::permissions(host_heim.daten() / "host-password.txt", fs::perms::owner_read | fs::perms::owner_write);
    auto host_umgebung = host_heim.umgebung();
    host_umgebung["DISPLAY"] = host_x.anzeige();
    test::Hintergrundkind host(VX_PROGRAMM, {"--serve", "47331"}, host_umgebung);

    fs::create_directories(heim_.daten());
    {
        std::ofstream f(heim_.daten() / "einstellungen.txt");
        f << "bedingungen=" << bedingungen_fassung() << "\nnutzung=2\nfreigabe=0\n";
    }
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    std::this_thread::sleep_for(1s);
    const size_t vorher = fadenzahl(app->pid());

    xdotool({"type", "--delay", "20", "127.0.0.1:47331"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Zugang noetig: ", 30s)) << protokoll();
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "richtig-geheim"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen (Passwort, Beweis des Hosts stimmt)", 30s)) << protokoll();
    ASSERT_TRUE(warten_auf("hosts.txt: ", 10s)) << protokoll();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(fadenzahl(app->pid()), vorher);

    xdotool({"key", "ctrl+Escape"});  // Disconnect (the status panel's button gives way to the picture)
    const auto ende = std::chrono::steady_clock::now() + 10s;
    while (fadenzahl(app->pid()) > vorher && std::chrono::steady_clock::now() < ende)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fadenzahl(app->pid()), vorher);

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    host.beenden();
}

}  // namespace
}  // namespace vx
