// The window under bad input from the network: a host that never answers,
// a host that goes away while its password dialog is open, and the window
// closed while a connection is being made. The application keeps running
// (or ends as the window's close asks), shows the notice, and leaves no
// thread of the session behind.
#include <gtest/gtest.h>

#include <csignal>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "src/oberflaeche/texte.h"
#include "tests/steuerung/fensterprobe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

// A loopback port that takes connections into its backlog and never
// answers: the handshake waits for message 2 in vain.
class StummerHost {
public:
    StummerHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~StummerHost() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // Whether a connection waits in the backlog.
    bool angerufen() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(Fenster, KeineAntwortZeigtDenHinweisTrennenUndSchliessenBeimVerbinden) {
    const auto trennen = test::klickpunkt("verbinden", FENSTER_B, FENSTER_H, test::Suchrichtung::VonUnten,
                                          [](const OberflaechenAktionen& a) { return a.trennen; });
    ASSERT_TRUE(trennen);
    StummerHost stumm;
    erststart_ueberspringen();
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    std::this_thread::sleep_for(1s);
    const size_t vorher = fadenzahl(app->pid());

    const std::string ziel = "127.0.0.1:" + std::to_string(stumm.port());
    xdotool({"type", "--delay", "20", ziel});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Verbindung: Handschlag: ", 30s)) << protokoll();
    // The status panel shows the notice; the title carries it too.
    const std::string titel = "Vexandrial - " + std::string(englischer_text(TextKennung::ErrorTimeout));
    EXPECT_TRUE(titel_warten(w, titel, 10s)) << titel;
    EXPECT_TRUE(app->laeuft());

    klicken(w, trennen->first, trennen->second);
    EXPECT_TRUE(titel_warten(w, "Vexandrial", 10s));
    EXPECT_TRUE(faeden_warten(app->pid(), vorher, 10s)) << fadenzahl(app->pid()) << " statt " << vorher;

    // Closing the window while the next attempt runs ends the program at once.
    xdotool({"type", "--delay", "20", ziel});
    xdotool({"key", "Return"});
    std::this_thread::sleep_for(300ms);
    schliessen_lassen(w);
    const auto beginn = std::chrono::steady_clock::now();
    EXPECT_EQ(app->beenden(20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - beginn, 10s);
    EXPECT_NE(protokoll().find("Menueleiste: Fenster geschlossen - ohne Symbol "
                               "bzw. mit tray=aus endet Vexandrial"),
              std::string::npos)
        << protokoll();
}

// A port beyond 65535 is refused before anything connects: the notice
// names the address in the window's language (the German reason is the
// log's), and the port the number would wrap onto hears nothing.
TEST_F(Fenster, PortUeber65535WirdVorDemVerbindenAbgelehnt) {
    StummerHost stumm;
    erststart_ueberspringen();
    auto app = starten({});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    std::this_thread::sleep_for(1s);

    const std::string ziel = "127.0.0.1:" + std::to_string(stumm.port() + 65536);
    xdotool({"type", "--delay", "20", ziel});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("Verbindung: Adresse " + ziel + ": ", 30s)) << protokoll();
    ASSERT_TRUE(warten_auf("Verbindung: Adresse " + ziel + ": Port nicht zwischen 1 und 65535", 10s)) << protokoll();
    const std::string titel = "Vexandrial - The address " + ziel + " cannot be resolved";
    EXPECT_TRUE(titel_warten(w, titel, 10s)) << fenstertitel(w);
    bildschirmfoto("port-ueber-65535.png");
    EXPECT_FALSE(stumm.angerufen());
    EXPECT_TRUE(app->laeuft());
    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
}

TEST_F(Fenster, HostEndetWaehrendDesPasswortdialogs) {
    Passwortdialog d;
    ASSERT_NO_FATAL_FAILURE(bis_zum_passwortdialog(47341, "richtig-geheim", d));
    auto& [host, app, w, vorher] = d;
    xdotool({"type", "--delay", "20", "halb"});
    ::kill(host->prozess->pid(), SIGKILL);
    host->prozess->beenden();

    // The access phase ends with the lost line as the session's notice, the
    // supervisor gives the target up, and the window returns home (where
    // the notice stays) with the session's threads gone.
    EXPECT_TRUE(warten_auf("Verbindung: Zugang: Leitung zu ", 30s)) << protokoll();
    EXPECT_TRUE(warten_auf("Verbindung zu 127.0.0.1:47341 beendet: der Fehler bleibt", 10s)) << protokoll();
    EXPECT_TRUE(titel_warten(w, "Vexandrial", 10s)) << fenstertitel(w);
    EXPECT_TRUE(app->laeuft());
    EXPECT_TRUE(faeden_warten(app->pid(), vorher, 10s)) << fadenzahl(app->pid()) << " statt " << vorher;
    EXPECT_EQ(protokoll().find("halb"), std::string::npos);

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
}

}  // namespace
}  // namespace vx
