/*
 * Runs the real host engine inside the test process and takes test viewers through its password
 * admission. The first call to motor() redirects the home and data folders, sets the engine up,
 * starts it and reads its password; the log helpers then reread that engine's log file from disk.
 * Admission runs in two steps on one viewer, first up to the request for access, then from the
 * proof to the capabilities message. Both steps check the exact order of the host's messages, so a
 * test can go on reading right behind them.
 */
#include "tests/dienst/motor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "host/vx_host.h"
#include "host/service/passwort.h"
#include "host/service/senden.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vx::test {

namespace {

// Does nothing; it only gives AppVorgabe a callback to point to.
void wahl(int, const char*) {}

}  // namespace

// XDG_DATA_HOME is set along with HOME because an inherited value would outrank the folder derived
// from HOME.
std::map<std::string, std::string> kind_umgebung(const fs::path& heim) {
    return {{"HOME", heim.string()}, {"XDG_DATA_HOME", (heim / "daten").string()}};
}

// The engine object is never deleted, so the reference stays valid up to process exit.
Motor& motor() {
    static Motor* m = [] {
        auto* neu = new Motor;
        char muster[] = "/tmp/vxdienst-XXXXXX";
        neu->heim = ::mkdtemp(muster);
        neu->daten = neu->heim / "daten" / "Vexandrial";
        // Must come before the engine is set up: its log is expected below this home, not in the
        // real user's folder.
        for (const auto& [k, v] : kind_umgebung(neu->heim)) ::setenv(k.c_str(), v.c_str(), 1);
        neu->port = freies_portpaar();
        std::string port = std::to_string(neu->port);
        // Static, so that the argument pointers outlive this lambda; the strings must not change
        // once argv points into them.
        static std::vector<std::string> texte = {"vexandrial", "--serve", port};
        static std::vector<const char*> argv = {texte[0].c_str(), texte[1].c_str(), texte[2].c_str()};
        AppVorgabe v{};
        v.argument_anzahl = static_cast<int32_t>(argv.size());
        v.argumente = argv.data();
        v.wahl = wahl;
        EXPECT_EQ(vx_app_einrichten(&v), 0);
        // A second set-up is refused with 2.
        EXPECT_EQ(vx_app_einrichten(&v), 2);
        EXPECT_EQ(vx_dienst_starten(&v), 0);
        char pw[200] = {};
        EXPECT_EQ(vx_zugang_passwort(pw, sizeof pw), 0);
        neu->passwort = pw;
        return neu;
    }();
    return *m;
}

std::string hostprotokoll(const fs::path& daten) { return datei_lesen(daten / "host-protokoll.txt"); }

// Looks at least once, even with a zero `frist`. A line from an earlier test in the same process
// also satisfies it; to prove a new one, compare protokoll_zaehlen before and after.
bool protokoll_warten(const std::string& text, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    do {
        if (hostprotokoll(motor().daten).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < ende);
    return false;
}

int protokoll_zaehlen(const std::string& text) {
    std::string inhalt = hostprotokoll(motor().daten);
    int n = 0;
    // Steps on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t p = inhalt.find(text); p != std::string::npos; p = inhalt.find(text, p + 1)) ++n;
    return n;
}

void zugangsphase_erreichen(Testzuschauer& z, uint16_t port) {
    auto st = z.verbinden(port);
    ASSERT_TRUE(st) << st.fehler().text;
    auto k = z.kennung_lesen();
    ASSERT_TRUE(k) << k.fehler().text;
    ASSERT_EQ(*k, draht::KENNUNG_ZUGANG);
    auto noetig = z.nachricht_lesen();
    ASSERT_TRUE(noetig) << noetig.fehler().text;
    ASSERT_EQ(noetig->kopf.art, draht::ZUGANG_NOETIG);
}

void mit_passwort_zulassen(Testzuschauer& z, uint16_t port, const std::string& passwort) {
    // A fatal failure only leaves the function it occurs in; without this guard the proof would go
    // out on a failed connection.
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(z, port));
    ASSERT_NO_FATAL_FAILURE(passwort_beweisen(z, passwort));
}

// Needs a viewer that has just read ZUGANG_NOETIG. The proof works both ways: the host must accept
// the password and show in its answer that it knows it too.
void passwort_beweisen(Testzuschauer& z, const std::string& passwort) {
    ASSERT_TRUE(z.beweis_senden(passwort));
    auto antwort = z.nachricht_lesen(ZUGANG_ANTWORTFRIST);
    ASSERT_TRUE(antwort) << antwort.fehler().text;
    auto ergebnis = zugangsergebnis_lesen(*antwort);
    ASSERT_TRUE(ergebnis);
    ASSERT_EQ(ergebnis->ergebnis, 0);
    ASSERT_TRUE(z.host_beweis_stimmt(ergebnis->host_beweis));
    // The greeting can be held up by the capture start or a stalled earlier viewer, hence the
    // longer wait.
    auto gruss = z.kennung_lesen(10s);
    ASSERT_TRUE(gruss) << gruss.fehler().text;
    ASSERT_EQ(*gruss, draht::KENNUNG_SITZUNG);
    auto info = z.nachricht_lesen();
    ASSERT_TRUE(info) << info.fehler().text;
    ASSERT_EQ(info->kopf.art, draht::AUS_STROMINFO);
    ASSERT_EQ(info->nutzlast.size(), 24u);
    // Sent once the session is this viewer's: the settings in force, the
    // codec candidates (the six unfolded ones for a viewer that does not
    // unfold), the capabilities.
    // The cursor shape and the load report come when they are due,
    // wherever that falls.
    auto naechste = [&z] {
        auto n = z.nachricht_lesen();
        while (n && (n->kopf.art == draht::AUS_ZEIGERFORM || n->kopf.art == draht::AUS_LAST)) n = z.nachricht_lesen();
        // A failed read ends the loop as well and reaches the caller with its error.
        return n;
    };
    auto einstellungen = naechste();
    ASSERT_TRUE(einstellungen) << einstellungen.fehler().text;
    ASSERT_EQ(einstellungen->kopf.art, draht::AUS_EINSTELLUNGEN);
    EXPECT_EQ(einstellungen->nutzlast.size(), 10u);
    auto kandidaten = naechste();
    ASSERT_TRUE(kandidaten) << kandidaten.fehler().text;
    ASSERT_EQ(kandidaten->kopf.art, draht::AUS_KANDIDATEN);
    ASSERT_FALSE(kandidaten->nutzlast.empty());
    EXPECT_EQ(kandidaten->nutzlast[0], 6);
    auto faehig = naechste();
    ASSERT_TRUE(faehig) << faehig.fehler().text;
    ASSERT_EQ(faehig->kopf.art, draht::AUS_FAEHIGKEITEN);
    ASSERT_EQ(faehig->nutzlast.size(), 4u);
    // Compares the whole word, so a change to any capability bit has to be carried over here.
    EXPECT_EQ(u32le_lesen(faehig->nutzlast.data()), 0x1F6Fu);
}

void ablage_senden(std::string_view text) {
    host::zuschauer_senden_gesperrt(draht::ABLAGE_TEXT, reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<uint32_t>(text.size()));
}

}  // namespace vx::test
