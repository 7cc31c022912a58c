// Keys typed into the viewer's window arrive on the host's X server as the
// user typed them: a sentence with capitals, digits and punctuation; no key
// stays held at the host when the window loses the focus; the host's Caps
// Lock follows the viewer's.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t BLAU = 0x2040C0;

std::string lesen(const std::filesystem::path& datei) {
    std::ifstream f(datei);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool datei_meldet(const std::filesystem::path& datei, const std::string& zeile, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        if (lesen(datei).find(zeile) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

bool host_fenster_warten(const Testhost& h, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        const auto r = test::kind_laufen("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Vexandrial"},
                                         {{"DISPLAY", h.x.anzeige()}}, {}, 10s);
        if (r.status == 0 && !r.aus.empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

class Tastensitzung : public Fenster {
protected:
    // The host serving on `port` with a window of the test over its screen
    // that has the keyboard focus, the viewer connected to it with its
    // input channel up.
    void verbinden(uint16_t port) {
        host_ = host_starten(port, "tasten-geheim");
        ASSERT_TRUE(datei_meldet(host_->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", 30s));
        ASSERT_TRUE(host_fenster_warten(*host_, 30s));
        schirm_ = std::make_unique<test::Farbfenster>(host_->x.anzeige(), BLAU);

        erststart_ueberspringen();
        std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app) << "vollbild=0\n";
        app_ = starten({});
        fenster_ = fenster_finden();
        ASSERT_FALSE(fenster_.empty()) << protokoll();
        std::this_thread::sleep_for(1s);
        xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(port)});
        xdotool({"key", "Return"});
        ASSERT_TRUE(warten_auf("Zugang noetig: ", 30s)) << protokoll();
        std::this_thread::sleep_for(500ms);
        xdotool({"type", "--delay", "20", "tasten-geheim"});
        xdotool({"key", "Return"});
        ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen", 30s)) << protokoll();
        ASSERT_TRUE(datei_meldet(host_->heim.daten() / "host-protokoll.txt", "Client meldet Faehigkeiten", 30s))
            << lesen(host_->heim.daten() / "host-protokoll.txt");
        schirm_->nach_vorn();
    }

    void TearDown() override {
        if (app_) {
            if (!fenster_.empty()) schliessen_lassen(fenster_);
            app_->beenden(20s);
        }
        schirm_.reset();
        if (host_ && host_->prozess) host_->prozess->beenden();
    }

    std::string host_protokoll() const { return lesen(host_->heim.daten() / "host-protokoll.txt"); }

    std::unique_ptr<Testhost> host_;
    std::unique_ptr<test::Farbfenster> schirm_;
    std::unique_ptr<test::Hintergrundkind> app_;
    std::string fenster_;
};

TEST_F(Tastensitzung, SatzKommtUnveraendertAnFokusverlustLaesstLosFeststelltasteFolgt) {
    ASSERT_NO_FATAL_FAILURE(verbinden(47411));

    const std::string satz = "Hello World 42, (x+y)=7; Ja!? [a-z] \"quoted\" 100% #1 @home";
    xdotool({"type", "--delay", "30", satz});
    EXPECT_EQ(schirm_->text_warten(satz, 60s), satz) << host_protokoll();
    EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s));

    // A key held down in the viewer is held at the host ...
    xdotool({"keydown", "x"});
    EXPECT_TRUE(schirm_->tasten_unten_warten(-1, 30s));
    // ... and released there as soon as the viewer's window loses the
    // focus to another window, while the key is still down at the viewer.
    {
        test::Farbfenster anderes(x_.anzeige(), 0x101010);
        EXPECT_TRUE(schirm_->tasten_unten_warten(0, 30s)) << host_protokoll();
        xdotool({"keyup", "x"});
        // Caps Lock goes on at the viewer while its window is away.
        xdotool({"key", "Caps_Lock"});
    }
    xdotool({"windowfocus", "--sync", fenster_});
    EXPECT_FALSE(schirm_->feststelltaste());
    // The next key tells the host, which locks its Caps Lock to match.
    xdotool({"key", "q"});
    EXPECT_TRUE(datei_meldet(host_->heim.daten() / "host-protokoll.txt",
                             "Tastenleitung: Feststelltaste an den Zuschauer angeglichen (an)", 30s))
        << host_protokoll();
    // (The held x typed at the host before.)
    const std::string getippt = schirm_->text_warten("xQ", 30s);
    EXPECT_NE(getippt.find("xQ", satz.size()), std::string::npos) << getippt;
    EXPECT_EQ(getippt.find('q', satz.size()), std::string::npos) << getippt;
    EXPECT_TRUE(schirm_->feststelltaste());
    xdotool({"key", "Caps_Lock"});
}

}  // namespace
}  // namespace vx
