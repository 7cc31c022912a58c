// The statistics panel and the session menu in a real session: a host in a
// child process, the viewer's window driven by xdotool through its event
// loop. F9 lays the panel over the picture and keeps the choice in the
// settings; F10 opens the menu; its Disconnect button leads home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/steuerung/klickpunkt.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

std::string lesen(const std::filesystem::path& datei) {
    std::ifstream f(datei);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool datei_warten(const std::filesystem::path& datei, const std::string& text, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        if (lesen(datei).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

class Sitzungsmenue : public Fenster {
protected:
    // The window's top left corner on the screen.
    std::pair<int, int> ursprung(const std::string& fenster) {
        const auto r = xdotool({"getwindowgeometry", "--shell", fenster});
        std::map<std::string, std::string> werte;
        std::istringstream zeilen(r.aus);
        for (std::string z; std::getline(zeilen, z);)
            if (const size_t i = z.find('='); i != std::string::npos) werte[z.substr(0, i)] = z.substr(i + 1);
        return {std::atoi(werte["X"].c_str()), std::atoi(werte["Y"].c_str())};
    }

    bool farbe_warten(int x, int y, uint32_t farbe, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), x, y);
            if (f && test::farbe_nahe(*f, farbe, 12)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    bool titel_ohne_sitzung_warten(const std::string& fenster, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            if (fenstertitel(fenster) == "Vexandrial") return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // With VX_AUGENPROBE=<folder>, the viewer's screen as a PNG for a look.
    void bildschirmfoto(const std::string& name) {
        const char* ordner = std::getenv("VX_AUGENPROBE");
        if (!ordner) return;
        test::kind_laufen("/usr/bin/import", {"-window", "root", (std::filesystem::path(ordner) / name).string()},
                          {{"DISPLAY", x_.anzeige()}}, {}, 30s);
    }
};

TEST_F(Sitzungsmenue, F9ZeigtDieStatistikF10DasMenueTrennenFuehrtHeim) {
    constexpr uint16_t PORT = 47411;
    auto host = host_starten(PORT, "menue-geheim");
    ASSERT_TRUE(datei_warten(host->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", 30s));
    erststart_ueberspringen();
    std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app) << "vollbild=0\n";
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(PORT)});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Zugang noetig: ", 30s)) << protokoll();
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "menue-geheim"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen", 30s)) << protokoll();
    // A picture is shown once the window's title carries the frame rate.
    {
        const auto ende = std::chrono::steady_clock::now() + 60s;
        while (fenstertitel(w).find(" Frames per second - ") == std::string::npos &&
               std::chrono::steady_clock::now() < ende)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(fenstertitel(w).find(" Frames per second - "), std::string::npos) << protokoll();
    }
    const auto [ox, oy] = ursprung(w);

    // F9: the panel's cyan corner bracket at (18, 18), and the choice kept.
    xdotool({"key", "F9"});
    EXPECT_TRUE(farbe_warten(ox + 18, oy + 18, 0x00E5FF, 30s)) << protokoll();
    EXPECT_TRUE(datei_warten(heim_.daten() / "einstellungen.txt", "overlay=1", 30s));
    std::this_thread::sleep_for(3s);  // a few measured seconds for the figures
    bildschirmfoto("f9-statistik.png");

    // F10: the menu over the picture; the once-a-second line says so.
    xdotool({"key", "F10"});
    EXPECT_TRUE(warten_auf("Menue offen", 30s)) << protokoll();
    bildschirmfoto("f10-menue.png");

    // Disconnect, found in the menu's scene of the window's size.
    const auto punkt = test::klickpunkt("hud", FENSTER_B, FENSTER_H, test::Suchrichtung::VonOben,
                                        [](const OberflaechenAktionen& a) {
                                            return a.menue && a.menue->tag == MenueTag::Trennen;
                                        });
    ASSERT_TRUE(punkt);
    klicken(w, punkt->first, punkt->second);
    EXPECT_TRUE(titel_ohne_sitzung_warten(w, 30s)) << fenstertitel(w) << "\n" << protokoll();

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    host->prozess->beenden();
}

}  // namespace
}  // namespace vx
