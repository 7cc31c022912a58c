// Sharing this computer from the home page: an outside viewer is admitted
// by the embedded host engine, switching sharing off ends its session with
// the goodbye, switching it on again lets the next viewer in.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "draht/draht.h"
#include "src/kern/erststart.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/netz.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/testzuschauer.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint16_t PORT = 47361;
constexpr const char* PASSWORT = "freigabe-geheim";

// What a crash or a sanitizer finding leaves on standard error.
bool absturzspur(const std::string& fehler) {
    for (const char* spur : {"pure virtual", "terminate called", "Sanitizer", "runtime error"})
        if (fehler.find(spur) != std::string::npos) return true;
    return false;
}

// Admitted with the password: the session's greeting and stream information.
// The ports may open a moment after the switch: connecting is retried.
void zulassen(test::Testzuschauer& z) {
    auto st = z.verbinden(PORT);
    for (int versuch = 0; versuch < 20 && !st; ++versuch) {
        std::this_thread::sleep_for(250ms);
        st = z.verbinden(PORT);
    }
    ASSERT_TRUE(st) << st.fehler().text;
    auto k = z.kennung_lesen(10s);
    ASSERT_TRUE(k) << k.fehler().text;
    ASSERT_EQ(*k, draht::KENNUNG_ZUGANG);
    auto noetig = z.warten_auf(draht::ZUGANG_NOETIG, 10s);
    ASSERT_TRUE(noetig) << noetig.fehler().text;
    ASSERT_TRUE(z.beweis_senden(PASSWORT));
    auto antwort = z.warten_auf(draht::ZUGANG_ERGEBNIS, test::ZUGANG_ANTWORTFRIST);
    ASSERT_TRUE(antwort) << antwort.fehler().text;
    auto ergebnis = test::zugangsergebnis_lesen(*antwort);
    ASSERT_TRUE(ergebnis);
    ASSERT_EQ(ergebnis->ergebnis, 0);
    auto gruss = z.kennung_lesen(10s);
    ASSERT_TRUE(gruss) << gruss.fehler().text;
    ASSERT_EQ(*gruss, draht::KENNUNG_SITZUNG);
}

TEST_F(Fenster, FreigabeAusBeendetDieSitzungUndAnLaesstDenNaechstenHerein) {
    const auto schalter = test::klickpunkt(
        "start", FENSTER_B, FENSTER_H, test::Suchrichtung::VonUnten, [](const OberflaechenAktionen& a) {
            return a.startseite && a.startseite->art == StartAktion::Art::FreigabeUmschalten;
        });
    ASSERT_TRUE(schalter);
    freigabe_vorbereiten(PASSWORT);
    auto app = starten({"--serve", std::to_string(PORT)});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", STARTFRIST)) << protokoll();

    test::Testzuschauer erster(test::zuschauer_namens("Erster"));
    ASSERT_NO_FATAL_FAILURE(zulassen(erster));

    klicken(w, schalter->first, schalter->second);  // off
    ASSERT_TRUE(warten_auf("Freigabe: aus\n", 10s)) << protokoll();
    // The viewer is told goodbye (reason 1: sharing ended) and the channel
    // closes.
    auto ende = erster.warten_auf(draht::AUS_ENDE, 15s);
    ASSERT_TRUE(ende) << ende.fehler().text;
    ASSERT_GE(ende->nutzlast.size(), 1u);
    EXPECT_EQ(ende->nutzlast[0], draht::ENDE_FREIGABE_AUS);
    EXPECT_TRUE(erster.geschlossen_binnen(10s));

    klicken(w, schalter->first, schalter->second);  // on again
    ASSERT_TRUE(warten_auf("Freigabe: an\n", 10s)) << protokoll();
    test::Testzuschauer zweiter(test::zuschauer_namens("Zweiter"));
    ASSERT_NO_FATAL_FAILURE(zulassen(zweiter));

    // Without a symbol, the application menu's Ctrl+Q quits, telling the
    // viewer goodbye.
    xdotool({"key", "ctrl+q"});
    auto abschied = zweiter.warten_auf(draht::AUS_ENDE, 20s);
    ASSERT_TRUE(abschied) << abschied.fehler().text << protokoll();
    ASSERT_GE(abschied->nutzlast.size(), 1u);
    EXPECT_EQ(abschied->nutzlast[0], draht::ENDE_HOST_BEENDET);
    EXPECT_EQ(app->beenden(20s), 0) << protokoll();
}

// A serving program on its first start shares at once (--serve); choosing
// "Client only" in the wizard switches sharing off: the admitted viewer
// hears the sharing end, and the settings keep the choice.
TEST_F(Fenster, NurClientImErstenStartSchaltetDieFreigabeAus) {
    using test::Suchrichtung;
    const auto annehmen =
        test::klickpunkt("erststart", FENSTER_B, FENSTER_H, Suchrichtung::VonUnten,
                         [](const OberflaechenAktionen& a) { return a.erststart == ErststartAktion::Annehmen; });
    const auto nur_client =
        test::klickpunkt("erststartwahl", FENSTER_B, FENSTER_H, Suchrichtung::VonOben,
                         [](const OberflaechenAktionen& a) { return a.erststart == ErststartAktion::NurClient; });
    ASSERT_TRUE(annehmen && nur_client);
    freigabe_vorbereiten(PASSWORT);
    // The terms not yet accepted and no usage chosen.
    { std::ofstream(heim_.daten() / "einstellungen.txt") << "freigabe=1\n"; }
    auto app = starten({"--serve", std::to_string(PORT)});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", STARTFRIST)) << protokoll();
    test::Testzuschauer z(test::zuschauer_namens("Vor der Wahl"));
    ASSERT_NO_FATAL_FAILURE(zulassen(z));

    klicken(w, annehmen->first, annehmen->second);
    ASSERT_TRUE(warten_auf("Erster Start: Bedingungen angenommen (Fassung ")) << protokoll();
    klicken(w, nur_client->first, nur_client->second);
    ASSERT_TRUE(warten_auf("Freigabe: aus (nur Client)\n", 30s)) << protokoll();
    auto ende = z.warten_auf(draht::AUS_ENDE, 30s);
    ASSERT_TRUE(ende) << ende.fehler().text;
    ASSERT_GE(ende->nutzlast.size(), 1u);
    EXPECT_EQ(ende->nutzlast[0], draht::ENDE_FREIGABE_AUS);
    EXPECT_TRUE(z.geschlossen_binnen(10s));
    const std::string einstellungen = test::datei_lesen(heim_.daten() / "einstellungen.txt");
    EXPECT_NE(einstellungen.find("freigabe=aus\n"), std::string::npos) << einstellungen;
    EXPECT_NE(einstellungen.find("nutzung=2\n"), std::string::npos) << einstellungen;

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(30s), 0) << protokoll();
}

// "Share this computer" on the usage page of a first start: the host's
// start times what this computer encodes, which takes seconds. Here no
// encoder counts as real hardware, so each is timed, and none gives the
// timing a picture: it waits out each one's deadline.
class Freigabestart : public Fenster {
protected:
    // The program on the usage page, the choice made, the timing begun.
    void bis_zur_codecprobe() {
        const auto beide = test::klickpunkt(
            "erststartwahl", FENSTER_B, FENSTER_H, test::Suchrichtung::VonOben,
            [](const OberflaechenAktionen& a) { return a.erststart == ErststartAktion::VolleNutzung; });
        ASSERT_TRUE(beide);
        // Terms accepted, usage not chosen yet: the window opens on the usage page.
        fs::create_directories(heim_.daten());
        { std::ofstream(heim_.daten() / "einstellungen.txt") << "bedingungen=" << bedingungen_fassung() << "\n"; }
        umgebung_zusatz_["VX_HARDWARE_ENCODER"] = "";
        umgebung_zusatz_["VX_KODIERTEMPO_HAENGT"] = "1";
        app_ = starten({});
        w_ = fenster_finden();
        ASSERT_FALSE(w_.empty()) << protokoll();
        klicken(w_, beide->first, beide->second);
        ASSERT_TRUE(test::datei_zeigt(host_protokoll_, "--- Was dieser Computer codieren kann ---", STARTFRIST))
            << protokoll();
    }

    std::unique_ptr<test::Hintergrundkind> app_;
    std::string w_;
    const fs::path host_protokoll_ = heim_.daten() / "host-protokoll.txt";
};

// The window goes on answering while the timing runs, and sharing starts
// once it is done.
TEST_F(Freigabestart, FensterBleibtBedienbarUndDieFreigabeFolgt) {
    ASSERT_NO_FATAL_FAILURE(bis_zur_codecprobe());
    // An address typed on the home page leads to the session page, whose
    // title the window's loop sets.
    const uint16_t frei = test::freies_portpaar();
    xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(frei)});
    xdotool({"key", "Return"});
    ASSERT_TRUE(test::warten_bis([&] { return fenstertitel(w_).rfind("Vexandrial - ", 0) == 0; }, 60s))
        << fenstertitel(w_) << "\n" << protokoll();
    EXPECT_EQ(protokoll().find("Freigabe: an - der Host lauscht"), std::string::npos) << protokoll();
    EXPECT_EQ(test::datei_lesen(host_protokoll_).find("HDR10: nein"), std::string::npos)
        << test::datei_lesen(host_protokoll_);
    EXPECT_NE(protokoll().find("Freigabe: Host wird vorbereitet"), std::string::npos) << protokoll();

    // Then sharing starts on the default port.
    ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", 300s)) << protokoll();
    EXPECT_TRUE(test::datei_zeigt(host_protokoll_, "=== Dienst laeuft: Bild 9001,", 30s))
        << test::datei_lesen(host_protokoll_);
    EXPECT_GE(test::tcp_verbinden_lokal(9001).get(), 0);
    schliessen_lassen(w_);
    EXPECT_EQ(app_->beenden(30s), 0) << protokoll();
}

// Closing the window while the timing runs ends the program at once,
// without tearing down the codecs the timing is inside of.
TEST_F(Freigabestart, SchliessenWaehrendDerCodecprobeEndetGleich) {
    ASSERT_NO_FATAL_FAILURE(bis_zur_codecprobe());
    schliessen_lassen(w_);
    EXPECT_EQ(app_->beenden(30s), 0) << protokoll();
    EXPECT_NE(protokoll().find("Ende: die Vorbereitung der Freigabe misst noch die Codecs - ohne Abbau beendet\n"),
              std::string::npos)
        << protokoll();
    EXPECT_EQ(protokoll().find("Freigabe: an - der Host lauscht"), std::string::npos) << protokoll();
}

// SIGTERM quits the serving program as its own menu does: the log names
// the signal, then the goodbye, the viewer hears it and the status is 0.
TEST_F(Fenster, EndsignalSagtDemZuschauerAbschied) {
    freigabe_vorbereiten(PASSWORT);
    auto app = starten({"--serve", std::to_string(PORT)});
    ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", STARTFRIST)) << protokoll();
    test::Testzuschauer z(test::zuschauer_namens("Bis zum Signal"));
    ASSERT_NO_FATAL_FAILURE(zulassen(z));
    ::kill(app->pid(), SIGTERM);
    auto ende = z.warten_auf(draht::AUS_ENDE, 30s);
    ASSERT_TRUE(ende) << ende.fehler().text << protokoll();
    ASSERT_GE(ende->nutzlast.size(), 1u);
    EXPECT_EQ(ende->nutzlast[0], draht::ENDE_HOST_BEENDET);
    EXPECT_EQ(app->beenden(30s), 0) << protokoll();
    const std::string p = protokoll();
    const size_t signal = p.find("Oberflaeche: Signal SIGTERM - beende\n");
    const size_t abschied = p.find("Oberflaeche: Beenden - Verbindung zum Zuschauer wird geschlossen\n");
    ASSERT_NE(signal, std::string::npos) << p;
    ASSERT_NE(abschied, std::string::npos) << p;
    EXPECT_LT(signal, abschied) << p;
}

// The display goes away under the serving program while a viewer watches:
// the viewer still hears the host's goodbye, the log says the program ends
// without a question, and the program ends once, with status 1.
TEST_F(Fenster, AnzeigeWegSagtDemZuschauerAbschied) {
    freigabe_vorbereiten(PASSWORT);
    auto anzeige = std::make_unique<test::Xvfb>(1280, 800);
    auto u = umgebung();
    u["DISPLAY"] = anzeige->anzeige();
    test::Kindergebnis r;
    std::thread lauf([&] { r = test::kind_laufen(::vx::test::programm(), {"--serve", std::to_string(PORT)}, u, {}, 300s); });
    test::Testzuschauer z(test::zuschauer_namens("Bis zum Ende der Anzeige"));
    const bool lauscht = warten_auf("Freigabe: an - der Host lauscht", STARTFRIST);
    if (lauscht) zulassen(z);
    anzeige.reset();
    std::optional<test::Hostnachricht> ende;
    if (lauscht) {
        auto e = z.warten_auf(draht::AUS_ENDE, 60s);
        EXPECT_TRUE(e) << e.fehler().text;
        if (e) ende = *e;
    }
    lauf.join();
    ASSERT_TRUE(lauscht) << protokoll() << r.aus << r.fehler;
    ASSERT_TRUE(ende) << protokoll();
    ASSERT_GE(ende->nutzlast.size(), 1u);
    EXPECT_EQ(ende->nutzlast[0], draht::ENDE_HOST_BEENDET);
    EXPECT_FALSE(r.abgebrochen);
    EXPECT_EQ(r.status, 1) << r.fehler;
    const std::string zeile = "Verbindung zum X-Server verloren - das Programm endet\n";
    EXPECT_EQ(r.fehler.find(zeile), r.fehler.rfind(zeile)) << r.fehler;
    EXPECT_NE(r.fehler.find(zeile), std::string::npos) << r.fehler;
    EXPECT_FALSE(absturzspur(r.fehler)) << r.fehler;
    EXPECT_NE(protokoll().find("Oberflaeche: Beenden ohne Rueckfrage - Verbindung zum Zuschauer wird geschlossen\n"),
              std::string::npos)
        << protokoll();
}

// The panel's symbol controls sharing: its menu, read over D-Bus from a
// stand-in tray, follows the application's state, and its Share item
// switches the embedded host off and on. With the symbol shown, closing the
// window keeps the program running and, the first time only, a balloon says
// so; Quit in the menu ends it.
TEST_F(Fenster, FreigabeUeberDasSymbol) {
    test::Privatbus bus;
    test::Traywaechter tray(bus.adresse(), true);
    test::Meldedienst meldungen(bus.adresse());
    umgebung_zusatz_["DBUS_SESSION_BUS_ADDRESS"] = bus.adresse();
    freigabe_vorbereiten(PASSWORT, "sprache=en\n");
    auto app = starten({"--serve", std::to_string(PORT)});
    const std::string w = fenster_finden();
    ASSERT_FALSE(w.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", STARTFRIST)) << protokoll();
    ASSERT_TRUE(tray.warten_auf_eintrag(20s)) << protokoll();
    const std::string symbol = tray.eintraege().front();
    const auto zeigt = [&](const std::string& zeile) {
        return test::warten_bis(
            [&] {
                const auto z = test::traymenue_zeilen(bus.adresse(), symbol);
                return std::find(z.begin(), z.end(), zeile) != z.end();
            },
            15s);
    };
    ASSERT_TRUE(zeigt("[x] Share this computer")) << ::testing::PrintToString(test::traymenue_zeilen(bus.adresse(), symbol));

    test::Testzuschauer erster(test::zuschauer_namens("Erster"));
    ASSERT_NO_FATAL_FAILURE(zulassen(erster));
    ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("[x] Share this computer")));
    ASSERT_TRUE(warten_auf("Freigabe: aus\n", 10s)) << protokoll();
    auto ende = erster.warten_auf(draht::AUS_ENDE, 15s);
    ASSERT_TRUE(ende) << ende.fehler().text;
    EXPECT_TRUE(zeigt("Share this computer"));
    EXPECT_TRUE(zeigt("(Sharing is off)"));

    ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("Share this computer")));
    ASSERT_TRUE(warten_auf("Freigabe: an\n", 10s)) << protokoll();
    test::Testzuschauer zweiter(test::zuschauer_namens("Zweiter"));
    ASSERT_NO_FATAL_FAILURE(zulassen(zweiter));
    EXPECT_TRUE(zeigt("(Connected: Zweiter)"));

    schliessen_lassen(w);
    ASSERT_TRUE(warten_auf("Menueleiste: Fenster abgelegt, Vexandrial laeuft weiter", 10s)) << protokoll();
    EXPECT_TRUE(app->laeuft());
    ASSERT_TRUE(test::warten_bis([&] { return !meldungen.meldungen().empty(); }, 20s)) << protokoll();
    EXPECT_EQ(meldungen.meldungen().at(0).text, "Vexandrial is still running in the notification area.");
    EXPECT_TRUE(test::warten_bis(
        [&] {
            std::ifstream f(heim_.daten() / "einstellungen.txt");
            std::stringstream t;
            t << f.rdbuf();
            return t.str().find("\ntray_hinweis=1\n") != std::string::npos;
        },
        10s));
    ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("Open Vexandrial")));
    ASSERT_TRUE(warten_auf("Menueleiste: Fenster wieder sichtbar", 20s)) << protokoll();
    // With the symbol shown, the application menu's Ctrl+Q closes the window.
    xdotool({"key", "ctrl+q"});
    ASSERT_TRUE(warten_auf_anzahl("Menueleiste: Fenster abgelegt, Vexandrial laeuft weiter", 2, 20s)) << protokoll();
    ASSERT_TRUE(test::traymenue_klicken(bus.adresse(), symbol, std::string("Quit Vexandrial")));
    EXPECT_EQ(app->beenden(20s), 0) << protokoll();
    EXPECT_EQ(meldungen.meldungen().size(), 1u);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// --serve in a data folder where the device key cannot be created ends the
// program with status 1 and a line naming the key file and the cause. A
// folder below a regular file stops root as well; so does a read-only
// mount, made in a mount namespace of the program's own where that is
// allowed.
TEST_F(Fenster, ServeOhneSchreibbarenDatenordnerEndetMitStatusEins) {
    struct Fall {
        const char* name;
        bool schreibgeschuetzt;
        const char* grund;
    } faelle[] = {
        {"unter einer Datei", false, "Not a directory"},
        {"nur lesbar eingehaengt", true, "Read-only file system"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Heim heim;
        auto u = heim.umgebung();
        u["DISPLAY"] = x_.anzeige();
        fs::path ordner;
        std::vector<std::string> aufruf;
        if (f.schreibgeschuetzt) {
            if (test::kind_laufen("/usr/bin/unshare", {"-m", "true"}, {}).status != 0) {
                std::printf("ohne eigenen Einhaengebereich: der Fall %s entfaellt\n", f.name);
                continue;
            }
            ordner = heim.heim() / "daten" / "Vexandrial";
            fs::create_directories(ordner);
            aufruf = {"-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\" --serve 47365",
                      ordner.string(), ::vx::test::programm()};
        } else {
            std::ofstream(heim.heim() / "datei") << "keine Ordner hier\n";
            u["XDG_DATA_HOME"] = (heim.heim() / "datei" / "daten").string();
            ordner = heim.heim() / "datei" / "daten" / "Vexandrial";
        }
        const auto r = f.schreibgeschuetzt ? test::kind_laufen("/usr/bin/unshare", aufruf, u, {}, 60s)
                                           : test::kind_laufen(::vx::test::programm(), {"--serve", "47365"}, u, {}, 60s);
        EXPECT_FALSE(r.abgebrochen) << r.aus << r.fehler;
        EXPECT_EQ(r.status, 1) << r.aus << r.fehler;
        const std::string zeile = "Schluessel konnte nicht angelegt werden (" + (ordner / "host.key").string() +
                                  ": " + f.grund + ") - Abbruch.\n";
        EXPECT_NE(r.aus.find(zeile), std::string::npos) << r.aus << r.fehler;
    }
}


// The same end many times, three programs at a time on one display: each
// leaves while its start-up threads are still at work (the decoders' timing
// with the codecs and the data-parallel pool among them). None may crash,
// hang or report a sanitizer finding; each ends with status 1.
TEST_F(Fenster, ServeOhneSchreibbarenDatenordnerEndetJedesMalSauber) {
    constexpr int NEBENEINANDER = 3, NACHEINANDER = 6;
    std::mutex sperre;
    std::vector<std::string> ausfaelle;
    std::vector<std::thread> faeden;
    for (int n = 0; n < NEBENEINANDER; ++n)
        faeden.emplace_back([&] {
            for (int runde = 0; runde < NACHEINANDER; ++runde) {
                test::Heim heim;
                auto u = heim.umgebung();
                u["DISPLAY"] = x_.anzeige();
                std::ofstream(heim.heim() / "datei") << "keine Ordner hier\n";
                u["XDG_DATA_HOME"] = (heim.heim() / "datei" / "daten").string();
                const auto r = test::kind_laufen(::vx::test::programm(), {"--serve", "47365"}, u, {}, 180s);
                const bool gut = !r.abgebrochen && r.status == 1 &&
                           r.aus.find("Schluessel konnte nicht angelegt werden (") != std::string::npos;
                if (gut && !absturzspur(r.fehler)) continue;
                std::lock_guard lock(sperre);
                ausfaelle.push_back("status " + std::to_string(r.status) + (r.abgebrochen ? " (hung)" : "") + "\n" +
                                    r.aus + r.fehler);
            }
        });
    for (auto& f : faeden) f.join();
    EXPECT_TRUE(ausfaelle.empty()) << ausfaelle.size() << " of " << NEBENEINANDER * NACHEINANDER
                                   << " exits failed; the first:\n"
                                   << (ausfaelle.empty() ? "" : ausfaelle.front());
}

}  // namespace
}  // namespace vx
