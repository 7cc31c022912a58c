// Lifecycles that need a fresh process: the test program runs itself as a
// child with one `Kind.*` test (VX_KIND set), in a home of its own or in the
// home of the engine this process runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/service/lauschen.h"
#include "host/vx_host.h"
#include "host/service/passwort.h"
#include "host/service/sitzung.h"
#include "plattform/freigaben.h"
#include "tests/dienst/motor.h"
#include "tests/werkzeug/hostkind.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"
#include "tests/werkzeug/warten.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vx;
using namespace vx::test;

namespace {

bool im_kind() { return std::getenv("VX_KIND") != nullptr; }

void wahl(int, const char*) {}

// The record of a start with "--serve PORT".
struct Startvorgabe {
    std::vector<std::string> texte;
    std::vector<const char*> argv;
    AppVorgabe v{};
    Startvorgabe(uint16_t port, bool eingebettet, std::vector<std::string> zusatz = {})
        : texte{"vexandrial", "--serve", std::to_string(port)} {
        texte.insert(texte.end(), zusatz.begin(), zusatz.end());
        for (const auto& t : texte) argv.push_back(t.c_str());
        v.eingebettet = eingebettet ? 1 : 0;
        v.argument_anzahl = static_cast<int32_t>(argv.size());
        v.argumente = argv.data();
        v.wahl = wahl;
    }
};

fs::path datenordner() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Vexandrial"; }

bool text_binnen(const fs::path& p, const std::string& text, std::chrono::milliseconds frist) {
    return warten_bis([&] { return datei_lesen(p).find(text) != std::string::npos; }, frist);
}

// Runs one Kind test in a child; its gtest status must be 0.
Kindergebnis kind(const std::string& test, std::map<std::string, std::string> umgebung) {
    umgebung["VX_KIND"] = "1";
    return kind_laufen(eigenes_programm(), {"--gtest_filter=Kind." + test}, umgebung, {}, 60s);
}

void kind_erwarten(const std::string& test, const std::map<std::string, std::string>& umgebung) {
    auto r = kind(test, umgebung);
    // A failed expectation or a crash in the child gives another status.
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("[ RUN      ] Kind." + test), std::string::npos) << r.aus;
}

// Sets the engine up and starts it; its password into `pw`.
void starten_mit_passwort(const Startvorgabe& s, char (&pw)[200]) {
    ASSERT_EQ(vx_app_einrichten(&s.v), 0);
    ASSERT_EQ(vx_dienst_starten(&s.v), 0);
    ASSERT_EQ(vx_zugang_passwort(pw, sizeof pw), 0);
}

// A started engine with its password, on a free port pair.
struct Passworthost {
    uint16_t port = freies_portpaar();
    Startvorgabe s{port, false};
    char pw[200] = {};
    fs::path log = datenordner() / "host-protokoll.txt";
};

}  // namespace

// ---- the children -----------------------------------------------------------

// The start made ready on another thread, as the window does: nothing
// before the set-up, not on the main thread, nothing after the start; made
// ready, the start takes its display and codec probe instead of making
// them again.
TEST(Kind, VorbereitungVorDemStart) {
    if (!im_kind()) GTEST_SKIP();
    Startvorgabe s(freies_portpaar(), true);
    auto nebenher = [] {
        int r = -1;
        std::thread([&r] { r = vx_dienst_vorbereiten(); }).join();
        return r;
    };
    EXPECT_EQ(nebenher(), 4);
    ASSERT_EQ(vx_app_einrichten(&s.v), 0);
    EXPECT_EQ(vx_dienst_vorbereiten(), 3);
    EXPECT_EQ(nebenher(), 0);
    const fs::path log = datenordner() / "host-protokoll.txt";
    EXPECT_EQ(vorkommen(datei_lesen(log), "--- Was dieser Computer codieren kann ---"), 1u) << datei_lesen(log);
    EXPECT_EQ(vorkommen(datei_lesen(log), "Bildschirm gewaehlt: "), 1u) << datei_lesen(log);
    ASSERT_EQ(vx_dienst_starten(&s.v), 0);
    EXPECT_TRUE(text_binnen(log, "=== Dienst laeuft: Bild ", 30s));
    const std::string p = datei_lesen(log);
    EXPECT_EQ(vorkommen(p, "--- Was dieser Computer codieren kann ---"), 1u) << p;
    EXPECT_EQ(vorkommen(p, "Bildschirm gewaehlt: "), 1u) << p;
    EXPECT_NE(p.find("Dienst: Vorbereitung nicht auf dem Hauptfaden - der Start macht sie selbst"), std::string::npos)
        << p;
    EXPECT_EQ(nebenher(), 2);
}

TEST(Kind, StartOhneEinrichten) {
    if (!im_kind()) GTEST_SKIP();
    Startvorgabe s(freies_portpaar(), false, {"--pair", "--unbekannt", "wort"});
    EXPECT_EQ(vx_dienst_starten(&s.v), 0);
    EXPECT_EQ(vx_app_einrichten(&s.v), 2);
    EXPECT_EQ(vx_dienst_gestartet(), 1);
    // Without the set-up's record the engine keeps its own log name, in the
    // data folder.
    const fs::path log = datenordner() / "vexandrial-m1.log";
    EXPECT_TRUE(text_binnen(log, "=== Dienst laeuft: Bild ", 30s));
    EXPECT_FALSE(fs::exists(datenordner() / "host-protokoll.txt"));
    // The set-up reports the options it does not know, once each; a word
    // without "--" is no option.
    const std::string text = datei_lesen(log);
    const std::string unbekannt = "Unbekanntes Argument --unbekannt - uebergangen\n";
    EXPECT_NE(text.find(unbekannt), std::string::npos) << text;
    EXPECT_EQ(text.find(unbekannt), text.rfind(unbekannt)) << text;
    EXPECT_NE(text.find("Unbekanntes Argument --pair - uebergangen (entfallen:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Argument wort"), std::string::npos) << text;
}

TEST(Kind, NebenEinemAnderenHost) {
    if (!im_kind()) GTEST_SKIP();
    const bool eingebettet = std::getenv("VX_EINGEBETTET") != nullptr;
    Startvorgabe s(4711, eingebettet);
    EXPECT_EQ(vx_dienst_starten(&s.v), 1);
    EXPECT_EQ(vx_dienst_gestartet(), 0);
    EXPECT_EQ(vx_zustand_port_belegt(), eingebettet ? 4711 : 0);
    const char* zeile = eingebettet ? "Es laeuft schon ein Vexandrial-Host fuer diesen Nutzer - der Dienst im Client startet nicht"
                                    : "Es laeuft schon ein Vexandrial-Host fuer diesen Nutzer - dieser Start endet";
    EXPECT_TRUE(text_binnen(datenordner() / "vexandrial-m1.log", zeile, 30s));
}

TEST(Kind, BeendenVerabschiedetDenZuschauer) {
    if (!im_kind()) GTEST_SKIP();
    const uint16_t port = freies_portpaar();
    Startvorgabe s(port, false);
    char pw[200];
    ASSERT_NO_FATAL_FAILURE(starten_mit_passwort(s, pw));
    Testzuschauer z(zuschauer_namens("Bis zum Schluss"));
    ASSERT_NO_FATAL_FAILURE(mit_passwort_zulassen(z, port, pw));
    const auto beginn = std::chrono::steady_clock::now();
    vx_dienst_beenden();
    // The quit waits 3 s at most for its work; the bound tells that from
    // waiting on, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - beginn, 20s);
    auto ende = z.warten_auf(draht::AUS_ENDE);
    ASSERT_TRUE(ende) << ende.fehler().text;
    EXPECT_EQ(ende->nutzlast, (Bytes{0}));
    EXPECT_TRUE(z.geschlossen_binnen(30s));
    const fs::path log = datenordner() / "host-protokoll.txt";
    EXPECT_TRUE(text_binnen(log, "Beenden: Verbindung zum Zuschauer ", 30s));
    // The goodbye is logged before the end; a line of another queue that was
    // still busy with the viewer's arrival may come between the two.
    EXPECT_TRUE(text_binnen(log, "Host beendet\n", 30s));
    const std::string text = datei_lesen(log);
    const size_t abschied = text.find("geschlossen (Abschied gemeldet)\n");
    ASSERT_NE(abschied, std::string::npos) << text;
    EXPECT_GT(text.find("Host beendet\n"), abschied) << text;
    vx_dienst_beenden();  // once only
    EXPECT_EQ(datei_lesen(log).find("Host beendet\n"), datei_lesen(log).rfind("Host beendet\n"));
}

// A viewer proves the password and the host quits a moment after it let
// the viewer in, while the capture start for that viewer may still run.
TEST(Kind, ZuschauerKommtWaehrendDesBeendens) {
    if (!im_kind()) GTEST_SKIP();
    Passworthost h;
    ASSERT_NO_FATAL_FAILURE(starten_mit_passwort(h.s, h.pw));
    const fs::path& log = h.log;
    Testzuschauer z(zuschauer_namens("Im letzten Moment"));
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(z, h.port));
    ASSERT_TRUE(z.beweis_senden(h.pw));
    ASSERT_TRUE(text_binnen(log, "mit Passwort angenommen", 60s)) << datei_lesen(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::getenv("VX_VERZUG_MS"))));
    vx_dienst_beenden();
    ASSERT_TRUE(text_binnen(log, "Host beendet\n", 60s)) << datei_lesen(log);
    // Give a start that raced the quit the time to show itself.
    std::this_thread::sleep_for(1s);
    const std::string text = datei_lesen(log);
    const size_t ende = text.find("Host beendet\n");
    for (const char* spaet : {"Encoder: Kandidat", "Aufnahme gestartet", "Aufnahme wiederhergestellt",
                              "Bildschirm geweckt"})
        EXPECT_EQ(text.find(spaet, ende), std::string::npos) << spaet << " after the quit:\n" << text;
    // Greeted and sent off, or turned away: either way the viewer hears
    // that the host quit, and the line ends.
    auto ergebnis = z.nachricht_lesen(30s);
    ASSERT_TRUE(ergebnis) << ergebnis.fehler().text;
    EXPECT_EQ(ergebnis->kopf.art, draht::ZUGANG_ERGEBNIS);
    auto kennung = z.kennung_lesen(30s);
    ASSERT_TRUE(kennung) << kennung.fehler().text;
    EXPECT_EQ(*kennung, draht::KENNUNG_SITZUNG);
    auto ende_nachricht = z.warten_auf(draht::AUS_ENDE, 30s);
    ASSERT_TRUE(ende_nachricht) << ende_nachricht.fehler().text;
    EXPECT_EQ(ende_nachricht->nutzlast, (Bytes{0}));
    EXPECT_TRUE(z.geschlossen_binnen(30s));
    // The process ends now, with whatever threads the host left.
}

// Three connections that have not become the session when the host quits:
// one at the password prompt, one in the middle of sending its proof, one in
// its handshake. The quit ends them and waits for their threads.
TEST(Kind, OffeneZugaengeBeimBeenden) {
    if (!im_kind()) GTEST_SKIP();
    Passworthost h;
    ASSERT_NO_FATAL_FAILURE(starten_mit_passwort(h.s, h.pw));
    const uint16_t port = h.port;
    const fs::path& log = h.log;
    host::Sitzung& sitzung = host::sitzung();
    auto verbindungen = [&sitzung] {
        std::lock_guard lock(sitzung.tor_sperre);
        return sitzung.laufende_verbindungen;
    };

    Testzuschauer am_passwort(zuschauer_namens("Am Passwort"));
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(am_passwort, port));
    Testzuschauer im_beweis(zuschauer_namens("Mitten im Beweis"));
    ASSERT_NO_FATAL_FAILURE(zugangsphase_erreichen(im_beweis, port));
    // The head of a proof without its 32 bytes: the host waits for the rest
    // of the message, up to 10 s.
    const auto kopf = draht::kopf_kodieren({draht::ZUGANG_BEWEIS, 0, 0, 32});
    ASSERT_TRUE(datensatz_senden(im_beweis.kanal(), ByteSpan(kopf)));
    Fd im_handschlag = tcp_verbinden_lokal(port);
    ASSERT_GE(im_handschlag.get(), 0);
    const auto frist = std::chrono::steady_clock::now() + 30s;
    while (verbindungen() < 3 && std::chrono::steady_clock::now() < frist) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(verbindungen(), 3);
    // Time for the host to read the proof's head (it shows nowhere); without
    // it the quit finds that phase at the prompt, which is tested as well.
    std::this_thread::sleep_for(300ms);

    vx_dienst_beenden();
    // Joined: no connection thread runs once the quit returned.
    EXPECT_EQ(verbindungen(), 0);
    ASSERT_TRUE(text_binnen(log, "Host beendet\n", 30s)) << datei_lesen(log);
    const std::string text = datei_lesen(log);
    const size_t ende = text.find("Host beendet\n");
    for (const char* name : {"Am Passwort", "Mitten im Beweis"}) {
        const size_t zeile = text.find("Zugang: " + std::string(name) + " (ID ");
        ASSERT_NE(zeile, std::string::npos) << name << "\n" << text;
        const size_t zeilenende = text.find('\n', zeile);
        EXPECT_NE(text.substr(zeile, zeilenende - zeile).find(") - der Host endet, geschlossen"), std::string::npos)
            << text;
        EXPECT_LT(zeile, ende) << text;
    }
    EXPECT_EQ(text.find("enden nicht rechtzeitig"), std::string::npos) << text;
    EXPECT_EQ(text.find("nach 3 s nicht fertig"), std::string::npos) << text;
    // The viewers see their connections close, with no answer to the prompt.
    EXPECT_TRUE(am_passwort.geschlossen_binnen(30s));
    EXPECT_TRUE(im_beweis.geschlossen_binnen(30s));
    pollfd p{im_handschlag.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char byte;
    EXPECT_LE(::recv(im_handschlag.get(), &byte, 1, 0), 0);
}

TEST(Kind, BedienungshilfenEinmalGefragt) {
    if (!im_kind()) GTEST_SKIP();
    plattform::freigaben_test_setzen(-1, 0);
    Startvorgabe s(freies_portpaar(), false);
    ASSERT_EQ(vx_app_einrichten(&s.v), 0);
    ASSERT_EQ(vx_dienst_starten(&s.v), 0);
    const int erwartet = std::atoi(std::getenv("VX_ERWARTET"));
    EXPECT_EQ(plattform::freigaben_anfragen_zaehler(), erwartet);
    EXPECT_TRUE(fs::exists(datenordner() / "host-bedienungshilfen-gefragt"));
    EXPECT_TRUE(text_binnen(datenordner() / "host-protokoll.txt",
                            "Bedienungshilfen-Freigabe (fuer Maus und Tastatur): FEHLT - Eingaben werden ignoriert", 1s));
}

TEST(Kind, BelegterPortWirdAlleDreiSekundenVersucht) {
    if (!im_kind()) GTEST_SKIP();
    const uint16_t port = freies_portpaar();
    Fd besetzt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(besetzt.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(besetzt.get(), 1), 0);

    Startvorgabe s(port, false);
    ASSERT_EQ(vx_app_einrichten(&s.v), 0);
    ASSERT_EQ(vx_dienst_starten(&s.v), 0);  // a busy port does not fail the start
    EXPECT_EQ(vx_zustand_port_belegt(), port);
    const fs::path log = datenordner() / "host-protokoll.txt";
    EXPECT_TRUE(text_binnen(log, "bind fehlgeschlagen: Address already in use", 30s));
    EXPECT_TRUE(text_binnen(log, "Port " + std::to_string(port) + " ist belegt (anderes Programm?)", 30s));

    besetzt.schliessen();
    EXPECT_TRUE(text_binnen(log, "Port " + std::to_string(port) + " wieder frei - der Dienst laeuft", 5s));
    EXPECT_EQ(vx_zustand_port_belegt(), 0);
    EXPECT_EQ(host::lauschen_starten(), 1);  // listening already: nothing new
    Testzuschauer z(zuschauer_namens("Spaeter"));
    EXPECT_TRUE(z.verbinden(port));
    // Its connection thread ends before the process does.
    z.schliessen();
    EXPECT_TRUE(text_binnen(log, "Zugang: Spaeter (ID ", 30s));
    EXPECT_TRUE(text_binnen(log, "hat die Verbindung beendet", 30s));
}

// ---- the parents -----------------------------------------------------------

TEST(Lebenslauf, VorbereitungAufEinemAnderenFaden) {
    TempOrdner heim;
    Xvfb x;
    auto umgebung = kind_umgebung(heim.pfad());
    umgebung["DISPLAY"] = x.anzeige();
    kind_erwarten("VorbereitungVorDemStart", umgebung);
}

TEST(Lebenslauf, StartOhneEinrichtenRichtetSelbstEin) {
    TempOrdner heim;
    kind_erwarten("StartOhneEinrichten", kind_umgebung(heim.pfad()));
}

TEST(Lebenslauf, ZweiterHostDesselbenNutzersStartetNicht) {
    Motor& m = motor();  // holds the instance lock of its data folder
    auto umgebung = kind_umgebung(m.heim);
    kind_erwarten("NebenEinemAnderenHost", umgebung);
    umgebung["VX_EINGEBETTET"] = "1";
    kind_erwarten("NebenEinemAnderenHost", umgebung);
}

TEST(Lebenslauf, BeendenSchicktAbschiedMitGrundNull) {
    TempOrdner heim;
    kind_erwarten("BeendenVerabschiedetDenZuschauer", kind_umgebung(heim.pfad()));
}

// A viewer admitted while the host quits: no capture or encoder starts
// after the quit, and the process ends cleanly. The quit comes at many
// moments after the admission, the racy first few milliseconds more than
// once, each in a fresh process on a real display, one after the other.
TEST(Lebenslauf, ZuschauerWaehrendDesBeendensStartetNichts) {
    Xvfb x(640, 480);
    for (int verzug_ms : {0, 0, 0, 2, 5, 5, 10, 15, 20, 25, 50, 150}) {
        SCOPED_TRACE("quit " + std::to_string(verzug_ms) + " ms after the admission");
        TempOrdner heim;
        auto umgebung = kind_umgebung(heim.pfad());
        umgebung["DISPLAY"] = x.anzeige();
        umgebung["VX_VERZUG_MS"] = std::to_string(verzug_ms);
        kind_erwarten("ZuschauerKommtWaehrendDesBeendens", umgebung);
    }
}

// Connections still at the password prompt, in a proof or in their
// handshake end with the quit, and the process ends cleanly after it.
TEST(Lebenslauf, BeendenSchliesstOffeneZugaenge) {
    TempOrdner heim;
    kind_erwarten("OffeneZugaengeBeimBeenden", kind_umgebung(heim.pfad()));
}

TEST(Lebenslauf, BedienungshilfenNurEinmalJeDatenordner) {
    TempOrdner heim;
    auto umgebung = kind_umgebung(heim.pfad());
    umgebung["VX_ERWARTET"] = "1";
    kind_erwarten("BedienungshilfenEinmalGefragt", umgebung);
    umgebung["VX_ERWARTET"] = "0";
    kind_erwarten("BedienungshilfenEinmalGefragt", umgebung);
}

TEST(Lebenslauf, BelegterPort) {
    TempOrdner heim;
    kind_erwarten("BelegterPortWirdAlleDreiSekundenVersucht", kind_umgebung(heim.pfad()));
}
