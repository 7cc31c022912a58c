// The host's picture in the viewer's window: a host in a child process
// whose screen the test paints, the viewer typing address and password
// into its window, then what the viewer's X server shows, and input from
// the viewer's window arriving on the host's X server; in the host's
// gaming mode, every picture drawn as it comes; and a window made after its
// session is up covering the screen.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "tests/steuerung/farbfenster.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/warten.h"

#include <X11/Xlib.h>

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

// The window's end-to-end fixture with looks at the host's picture on the
// viewer's screen.
class Bildfenster : public Fenster {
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

class Hostbild : public Bildfenster, public ::testing::WithParamInterface<Anzeigefall> {};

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

    ASSERT_NO_FATAL_FAILURE(mit_passwort_verbinden(ziel, "farbe-geheim"));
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

// Holds the X server for this connection alone while it lives: every other
// client's requests wait, as on a server too busy to answer.
class Servergriff {
public:
    explicit Servergriff(const std::string& anzeige) : d_(XOpenDisplay(anzeige.c_str())) {
        if (d_ == nullptr) return;
        XGrabServer(d_);
        XSync(d_, False);
    }
    ~Servergriff() {
        if (d_ == nullptr) return;
        XUngrabServer(d_);
        XCloseDisplay(d_);
    }
    Servergriff(const Servergriff&) = delete;
    Servergriff& operator=(const Servergriff&) = delete;
    bool gehalten() const { return d_ != nullptr; }

private:
    Display* d_;
};

class Spaetfenster : public Bildfenster {};

// Started with the address of a host that knows this device, the session
// is up before the window is made: the start waits for logind's answer to
// its sleep inhibitor, which comes only once the X server is held, and the
// X server is let go once the host's capabilities have come. Without a
// window manager the window still opens over the whole screen, as when the
// session starts from the home page, and the host's picture fills its
// height.
TEST_F(Spaetfenster, FensterNachDerSitzungDecktDenSchirm) {
    constexpr uint16_t PORT = 47501;
    const std::string ziel = "127.0.0.1:" + std::to_string(PORT);
    auto host = host_starten(PORT, "spaet-geheim");
    ASSERT_TRUE(test::datei_zeigt(host->heim.daten() / "protokoll.txt", "Freigabe: an - der Host lauscht", STARTFRIST));
    ASSERT_TRUE(host_fenster_warten(*host, STARTFRIST)) << test::datei_lesen(host->heim.daten() / "protokoll.txt");
    test::Farbfenster schirm(host->x.anzeige(), GRUEN);
    ASSERT_TRUE(host_zeigt(*host, schirm, GRUEN, 30s));

    // Once through the window: the host takes this device by its password.
    erststart_ueberspringen();
    {
        auto app = starten({});
        const std::string w = fenster_finden();
        ASSERT_FALSE(w.empty()) << protokoll();
        std::this_thread::sleep_for(1s);
        ASSERT_NO_FATAL_FAILURE(mit_passwort_verbinden(ziel, "spaet-geheim"));
        schliessen_lassen(w);
        ASSERT_EQ(app->beenden(30s), 0) << protokoll();
    }

    std::mutex sperre;
    std::optional<Servergriff> griff;
    test::Privatbus bus;
    test::Ruhedienstattrappe logind(bus.adresse(), {.logind = true, .vor_der_sperre = [&] {
                                                         std::lock_guard lock(sperre);
                                                         if (!griff) griff.emplace(x_.anzeige());
                                                     }});
    umgebung_zusatz_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.adresse();
    umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (heim_.laufzeit() / "kein-bus").string();
    {
        // The sleep inhibitor is asked for at the start.
        std::istringstream alt(test::datei_lesen(heim_.daten() / "einstellungen.txt"));
        std::string neu;
        for (std::string z; std::getline(alt, z);)
            if (!z.starts_with("ruhezustand_verhindern=")) neu += z + "\n";
        std::ofstream(heim_.daten() / "einstellungen.txt") << neu << "ruhezustand_verhindern=1\n";
    }
    std::filesystem::remove(heim_.daten() / "protokoll.txt");
    auto app = starten({ziel});
    ASSERT_TRUE(warten_auf("Host meldet Faehigkeiten", 60s)) << protokoll();
    {
        std::lock_guard lock(sperre);
        ASSERT_TRUE(griff && griff->gehalten()) << protokoll();
        const std::string p = protokoll();
        EXPECT_EQ(p.find("Anzeige: "), std::string::npos) << "the window came before the session:\n" << p;
        griff.reset();
    }
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    EXPECT_TRUE(test::warten_bis([&] { return fenstergeometrie(w) == "1280x800+0+0"; }, 30s)) << fenstergeometrie(w);
    // The corners of the picture, near the screen's top and bottom edges.
    constexpr int ECKEN[4][2] = {{115, 4}, {1164, 4}, {115, 795}, {1164, 795}};
    const auto ecken_gruen = [&] {
        for (const auto& p : ECKEN) {
            const auto f = test::bildschirmfarbe(x_.anzeige(), p[0], p[1]);
            if (!f || !test::farbe_nahe(*f, GRUEN, TOLERANZ)) return false;
        }
        return true;
    };
    EXPECT_TRUE(test::warten_bis(ecken_gruen, 30s)) << farben();
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(30s), 0) << protokoll();
    host->prozess->beenden();
}

}  // namespace
}  // namespace vx
