// The host's picture in the viewer's window: a host in a child process
// whose screen the test paints, the viewer typing address and password
// into its window, then what the viewer's X server shows, and input from
// the viewer's window arriving on the host's X server; and in the host's
// gaming mode, every picture drawn as it comes.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t GRUEN = 0x20C040, ROT = 0xD03020;
constexpr uint32_t TOLERANZ = 12;  // 4:2:0 and the colour matrix round a flat colour a little

// Waits until the host's whole screen shows the colour window's colour,
// raising it again while another window covers it.
bool host_zeigt(const Testhost& h, test::Farbfenster& schirm, uint32_t farbe, std::chrono::seconds frist) {
    constexpr int PUNKTE[5][2] = {{2, 2}, {637, 2}, {320, 240}, {2, 477}, {637, 477}};
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        bool ganz = true;
        for (const auto& p : PUNKTE) {
            const auto f = test::bildschirmfarbe(h.x.anzeige(), p[0], p[1]);
            ganz = ganz && f && *f == farbe;
        }
        if (ganz) return true;
        schirm.nach_vorn();
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The host's key fingerprint as its engine logs it ("XXXX-XXXX-XXXX-XXXX").
std::string host_fingerabdruck(const Testhost& h) {
    const std::string text = test::datei_lesen(h.heim.daten() / "host-protokoll.txt");
    const std::string marke = "(Fingerabdruck ";
    const size_t i = text.find(marke);
    if (i == std::string::npos) return {};
    return text.substr(i + marke.size(), 19);
}

// The once-a-second statistics lines of the log: the second since the
// start and the pictures drawn per second.
struct Statistikzeile {
    long sekunde = 0;
    double bilder = 0;
};
std::vector<Statistikzeile> statistikzeilen(const std::string& protokoll) {
    std::vector<Statistikzeile> aus;
    std::istringstream zeilen(protokoll);
    for (std::string z; std::getline(zeilen, z);) {
        const size_t b = z.find(" B/s | Anzeige ");
        const size_t s = z.find("s | ");
        if (b == std::string::npos || s == std::string::npos || s > b) continue;
        aus.push_back({std::stol(z.substr(0, s)), std::stod(z.substr(s + 4, b - s - 4))});
    }
    return aus;
}

std::vector<long> statistiksekunden(const std::string& protokoll) {
    std::vector<long> aus;
    for (const Statistikzeile& z : statistikzeilen(protokoll)) aus.push_back(z.sekunde);
    return aus;
}

struct Anzeigefall {
    const char* name;
    std::vector<std::string> argumente;
    uint16_t port;  // the host takes this one and the next two
    const char* anzeige_zeile;  // how the log names the window's display
    const char* bildart_zeile;  // decoded pictures to the GL presenter, or converted on the processor
    std::optional<uint8_t> codec;  // the codec remembered for the host in the viewer's settings
    bool vollbild = false;         // the settings' default: full screen once connected
};

constexpr const char* OHNE_WANDLUNG = "Anzeige: Decoderbilder ohne Wandlung";
constexpr const char* GEWANDELT = "Anzeige: Bilder auf dem Prozessor gewandelt";

void PrintTo(const Anzeigefall& f, std::ostream* os) { *os << f.name; }

class Hostbild : public Fenster, public ::testing::WithParamInterface<Anzeigefall> {
protected:
    // Points of the viewer's screen inside the picture: the window is
    // centred and the host's 4:3 screen fills its height.
    static constexpr int PUNKTE[3][2] = {{640, 400}, {420, 250}, {900, 600}};

    std::string farben() {
        std::string s;
        for (const auto& p : PUNKTE) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), p[0], p[1]);
            char text[16];
            std::snprintf(text, sizeof text, " %06X", f ? *f : 0xFFFFFFFFu);
            s += text;
        }
        return s;
    }

    bool ueberall(uint32_t farbe) {
        for (const auto& p : PUNKTE) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), p[0], p[1]);
            if (!f || !test::farbe_nahe(*f, farbe, TOLERANZ)) return false;
        }
        return true;
    }

    // "WxH+X+Y" of the window as the X server has it.
    std::string fenstergeometrie(const std::string& fenster) {
        const auto r = xdotool({"getwindowgeometry", "--shell", fenster});
        std::map<std::string, std::string> werte;
        std::istringstream zeilen(r.aus);
        for (std::string z; std::getline(zeilen, z);)
            if (const size_t i = z.find('='); i != std::string::npos) werte[z.substr(0, i)] = z.substr(i + 1);
        return werte["WIDTH"] + "x" + werte["HEIGHT"] + "+" + werte["X"] + "+" + werte["Y"];
    }

    bool farbe_warten(uint32_t farbe, std::chrono::seconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < ende) {
            if (ueberall(farbe)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_P(Hostbild, FarbeDesHostsFolgtEingabeKommtAnTrennenFuehrtHeim) {
    const Anzeigefall& fall = GetParam();
    const std::string ziel = "127.0.0.1:" + std::to_string(fall.port);
    auto host = host_starten(fall.port, "farbe-geheim");
    ASSERT_TRUE(test::datei_zeigt(host->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST));
    // The colour window goes over the host's own window only once that one
    // is mapped, and the host's screen shows the colour before the viewer
    // looks: on a loaded machine the host's window comes late.
    ASSERT_TRUE(host_fenster_warten(*host, STARTFRIST)) << test::datei_lesen(host->heim.daten() / "protokoll.txt");
    test::Farbfenster schirm(host->x.anzeige(), GRUEN);
    ASSERT_TRUE(host_zeigt(*host, schirm, GRUEN, 30s));

    erststart_ueberspringen();
    // The full-screen case keeps the default; the others stay a window.
    if (!fall.vollbild) std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app) << "vollbild=0\n";
    if (fall.codec) {
        const std::string abdruck = host_fingerabdruck(*host);
        ASSERT_EQ(abdruck.size(), 19u);
        std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app)
            << "\nhost " << abdruck << "\ncodec=" << int(*fall.codec) << "\n";
    }
    auto app = starten(fall.argumente);
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    std::this_thread::sleep_for(1s);
    const size_t vorher = fadenzahl(app->pid());
    const std::string namen_vorher = fadennamen(app->pid());
    const std::string lage_vorher = fenstergeometrie(w);

    xdotool({"type", "--delay", "20", ziel});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Zugang noetig: ", 30s)) << protokoll();
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "farbe-geheim"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen (Passwort, Beweis des Hosts stimmt)", 30s)) << protokoll();
    // The codec remembered for this host went with the introduction.
    if (fall.codec) {
        EXPECT_NE(protokoll().find("Decoderliste (Nachricht 3): manuell Kandidat " + std::to_string(*fall.codec) + ";"),
                  std::string::npos)
            << protokoll();
    }

    EXPECT_TRUE(farbe_warten(GRUEN, 30s)) << farben() << "\n" << protokoll();
    // Without a window manager the window itself covers the screen, and the
    // picture fills its height (the host's screen is 4:3, the viewer's 16:10).
    if (fall.vollbild) {
        EXPECT_EQ(fenstergeometrie(w), "1280x800+0+0");
        constexpr int ECKEN[4][2] = {{115, 4}, {1164, 4}, {115, 795}, {1164, 795}};
        for (const auto& p : ECKEN) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), p[0], p[1]);
            EXPECT_TRUE(f && test::farbe_nahe(*f, GRUEN, TOLERANZ))
                << p[0] << "," << p[1] << ": " << std::hex << (f ? *f : 0xFFFFFFFFu);
        }
    }
    // While the picture is shown, one statistics line a second, and the
    // title carries the frame rate.
    {
        const size_t zuvor = statistiksekunden(protokoll()).size();
        const auto ende = std::chrono::steady_clock::now() + 60s;
        while (statistiksekunden(protokoll()).size() < zuvor + 3 && std::chrono::steady_clock::now() < ende)
            std::this_thread::sleep_for(100ms);
        const auto sekunden = statistiksekunden(protokoll());
        ASSERT_GE(sekunden.size(), zuvor + 3) << protokoll();
        for (size_t i = 1; i < sekunden.size(); ++i) EXPECT_GT(sekunden[i], sekunden[i - 1]) << protokoll();
        EXPECT_NE(fenstertitel(w).find(" Frames per second - "), std::string::npos) << fenstertitel(w);
    }
    schirm.farbe_setzen(ROT);
    EXPECT_TRUE(farbe_warten(ROT, 30s)) << farben();

    // A click on the picture and a key typed into the window reach the
    // window that covers the host's screen.
    schirm.nach_vorn();
    klicken(w, 640, 360);
    EXPECT_TRUE(schirm.klick_warten(10s));
    xdotool({"key", "a"});
    EXPECT_TRUE(schirm.taste_warten(XK_a, 10s));

    xdotool({"key", "ctrl+Escape"});  // Disconnect
    EXPECT_TRUE(faeden_warten(app->pid(), vorher, 30s))
        << fadenzahl(app->pid()) << " statt " << vorher << ": " << fadennamen(app->pid()) << "\nvorher: " << namen_vorher;
    // Home: the host's colour is gone from the window.
    const auto ende = std::chrono::steady_clock::now() + 10s;
    while (ueberall(ROT) && std::chrono::steady_clock::now() < ende) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ueberall(ROT)) << farben();
    // Home again, the window is back where it stood.
    if (fall.vollbild) {
        const auto frist = std::chrono::steady_clock::now() + 10s;
        while (fenstergeometrie(w) != lage_vorher && std::chrono::steady_clock::now() < frist)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(fenstergeometrie(w), lage_vorher);
    }

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    host->prozess->beenden();
    EXPECT_NE(protokoll().find(fall.anzeige_zeile), std::string::npos) << protokoll();
    EXPECT_NE(protokoll().find(fall.bildart_zeile), std::string::npos) << protokoll();
    const char* andere = fall.bildart_zeile == OHNE_WANDLUNG ? GEWANDELT : OHNE_WANDLUNG;
    EXPECT_EQ(protokoll().find(andere), std::string::npos) << protokoll();
}

INSTANTIATE_TEST_SUITE_P(Anzeigen, Hostbild,
                         ::testing::Values(Anzeigefall{"OpenGL", {"--anzeige", "gpu"}, 47371, "Anzeige: OpenGL \u00b7 ", OHNE_WANDLUNG, std::nullopt},
                                           Anzeigefall{"Software", {"--anzeige", "cpu"}, 47381,
                                                       "Anzeige: Software\n", GEWANDELT, 0},
                                           Anzeigefall{"OpenGLVollbild", {"--anzeige", "gpu"}, 47391, "Anzeige: OpenGL \u00b7 ",
                                                       OHNE_WANDLUNG, std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Spielfall {
    const char* name;
    std::vector<std::string> argumente;
    uint16_t port;  // the host takes this one and the next two
};

void PrintTo(const Spielfall& f, std::ostream* os) { *os << f.name; }

class Spielbild : public Fenster, public ::testing::WithParamInterface<Spielfall> {};

// Gaming mode chosen for the host turns the window's pacing off: each
// picture goes straight into the display slot and wakes the window loop,
// which has to draw it. The host's screen changes 30 times a second. The
// look starts 10 s after the first statistics line in gaming mode, when a
// picture left in the slot would no longer be drawn by the interface's own
// animation (it stops 8 s after the last released picture): over the next
// 15 s the window still draws pictures, and its statistics line (written
// once a second while the loop runs) still comes.
TEST_P(Spielbild, JedesBildWirdGezeichnetUndDieStatistikKommtWeiter) {
    const Spielfall& fall = GetParam();
    auto host = host_starten(fall.port, "spiel-geheim");
    ASSERT_TRUE(test::datei_zeigt(host->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST));
    ASSERT_TRUE(host_fenster_warten(*host, STARTFRIST)) << test::datei_lesen(host->heim.daten() / "protokoll.txt");
    test::Farbfenster schirm(host->x.anzeige(), GRUEN);
    ASSERT_TRUE(host_zeigt(*host, schirm, GRUEN, 30s));
    // Only this thread talks to the colour window's display from here on.
    std::atomic<bool> malen{true};
    std::thread maler([&] {
        for (uint32_t i = 0; malen.load(); ++i) {
            schirm.farbe_setzen(i % 2 ? ROT : GRUEN);
            if (i % 15 == 0) schirm.nach_vorn();
            std::this_thread::sleep_for(33ms);
        }
    });
    struct Aufraeumen {
        std::atomic<bool>& malen;
        std::thread& maler;
        ~Aufraeumen() {
            malen = false;
            maler.join();
        }
    } aufraeumen{malen, maler};

    erststart_ueberspringen();
    const std::string abdruck = host_fingerabdruck(*host);
    ASSERT_EQ(abdruck.size(), 19u);
    std::ofstream(heim_.daten() / "einstellungen.txt", std::ios::app)
        << "vollbild=0\n\nhost " << abdruck << "\nfps=60\ngaming=1\n";
    auto app = starten(fall.argumente);
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    std::this_thread::sleep_for(1s);
    xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(fall.port)});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Zugang noetig: ", 30s)) << protokoll();
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "spiel-geheim"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Spielmodus an (Client)", 60s)) << protokoll();

    // The first statistics line written in gaming mode.
    const auto vor_dem_spiel = [&] {
        const std::string p = protokoll();
        return statistikzeilen(p.substr(0, p.find("Spielmodus an (Client)"))).size();
    }();
    std::optional<long> beginn;
    auto ende = std::chrono::steady_clock::now() + 60s;
    while (!beginn && std::chrono::steady_clock::now() < ende) {
        const auto zeilen = statistikzeilen(protokoll());
        if (zeilen.size() > vor_dem_spiel) beginn = zeilen[vor_dem_spiel].sekunde;
        else std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(beginn) << protokoll();
    const long von = *beginn + 10, bis = *beginn + 25;
    ende = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < ende) {
        const auto zeilen = statistikzeilen(protokoll());
        if (!zeilen.empty() && zeilen.back().sekunde > bis) break;
        std::this_thread::sleep_for(200ms);
    }
    size_t anzahl = 0;
    double bilder = 0;
    for (const Statistikzeile& z : statistikzeilen(protokoll())) {
        if (z.sekunde <= von || z.sekunde > bis) continue;
        ++anzahl;
        bilder += z.bilder;
    }
    // The window loop still runs (its line comes when it has run for a
    // second) and still draws pictures. How many of either a loaded machine
    // manages is its own: with the checking build at load 25 the host sent
    // as few as two pictures a second.
    EXPECT_GE(anzahl, 2u) << "von " << von << " s bis " << bis << " s\n" << protokoll();
    EXPECT_GT(bilder, 0.0) << "von " << von << " s bis " << bis << " s\n" << protokoll();
    std::printf("%zu Statistikzeilen und %.0f gezeichnete Bilder von %ld s bis %ld s\n", anzahl, bilder, von, bis);
    EXPECT_NE(protokoll().find("Takt aus (Spielmodus)"), std::string::npos) << protokoll();

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    host->prozess->beenden();
}

INSTANTIATE_TEST_SUITE_P(Anzeigen, Spielbild,
                         ::testing::Values(Spielfall{"Software", {"--anzeige", "cpu"}, 47491},
                                           Spielfall{"OpenGL", {"--anzeige", "gpu"}, 47494}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
