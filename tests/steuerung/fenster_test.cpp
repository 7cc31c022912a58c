// The windowed application end to end: the real program on its own Xvfb,
// driven by xdotool with real key and pointer events into its window.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/testhilfe.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

bool erststart_ist(const OberflaechenAktionen& a, ErststartAktion gesucht) { return a.erststart == gesucht; }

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
    auto zweiter = test::kind_laufen(::vx::test::programm(), {"127.0.0.1"}, umgebung(), {}, 20s);
    EXPECT_EQ(zweiter.status, 0) << zweiter.aus << zweiter.fehler;
    EXPECT_TRUE(warten_auf("Einzelinstanz: zweiter Start mit 127.0.0.1:9001 - Sitzung dorthin laeuft schon (unter "
                           "127.0.0.1:9001)"))
        << protokoll();
    // Another host: disconnect and connect anew.
    zweiter = test::kind_laufen(::vx::test::programm(), {"127.0.0.2:9100"}, umgebung(), {}, 20s);
    EXPECT_EQ(zweiter.status, 0);
    EXPECT_TRUE(warten_auf("Einzelinstanz: zweiter Start mit 127.0.0.2:9100 - trenne 127.0.0.1:9001 und verbinde neu"))
        << protokoll();

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    EXPECT_NE(protokoll().find("Menueleiste: Fenster geschlossen - ohne Symbol bzw. mit tray=aus endet Vexandrial\n"),
              std::string::npos);
    EXPECT_NE(protokoll().find("Freigabe: an - der Host lauscht\n"), std::string::npos) << protokoll();
    // Automatic display choice on Xvfb's GL (llvmpipe): the software frame buffer.
    EXPECT_NE(protokoll().find("Anzeige: OpenGL-Geraet llvmpipe"), std::string::npos) << protokoll();
    EXPECT_NE(protokoll().find("Anzeige: Software\n"), std::string::npos) << protokoll();
    EXPECT_EQ(protokoll().find("Anzeige: OpenGL \u00b7"), std::string::npos) << protokoll();
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A start past the first start, with a device ID nobody announces: after
// 5 s the home page says so and the log names the ID in three groups.
TEST_F(Fenster, UnbekannteGeraeteIdFuehrtNachFuenfSekundenHeim) {
    erststart_ueberspringen();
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

// A host in a child process (its own home and Xvfb, password set in its
// data folder as the README says), the viewer typing the address and the
// password into its window, admitted, then disconnecting: the session's
// threads are gone again.
TEST_F(Fenster, PasswortdialogZulassungUndTrennen) {
    Passwortdialog d;
    ASSERT_NO_FATAL_FAILURE(bis_zum_passwortdialog(47331, "richtig-geheim", d));
    auto& [host, app, w, vorher] = d;
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "richtig-geheim"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(warten_auf("hat dieses Geraet angenommen (Passwort, Beweis des Hosts stimmt)", 30s)) << protokoll();
    ASSERT_TRUE(warten_auf("hosts.txt: ", 10s)) << protokoll();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(fadenzahl(app->pid()), vorher);

    xdotool({"key", "ctrl+Escape"});  // Disconnect (the status panel's button gives way to the picture)
    EXPECT_TRUE(faeden_warten(app->pid(), vorher, 10s))
        << fadenzahl(app->pid()) << " statt " << vorher << ": " << fadennamen(app->pid());

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    host->prozess->beenden();
}

// Escape in the password field cancels the request: the home page shows
// again and the session's threads end.
TEST_F(Fenster, EscapeImPasswortdialogBrichtAbUndFuehrtHeim) {
    Passwortdialog d;
    ASSERT_NO_FATAL_FAILURE(bis_zum_passwortdialog(47521, "richtig-geheim", d));
    auto& [host, app, w, vorher] = d;
    std::this_thread::sleep_for(500ms);
    xdotool({"type", "--delay", "20", "richtig-geh"});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(titel_warten(w, "Vexandrial", 30s)) << fenstertitel(w) << "\n" << protokoll();
    EXPECT_TRUE(faeden_warten(app->pid(), vorher, 30s))
        << fadenzahl(app->pid()) << " statt " << vorher << ": " << fadennamen(app->pid());
    EXPECT_EQ(protokoll().find("hat dieses Geraet angenommen"), std::string::npos) << protokoll();

    schliessen_lassen(w);
    EXPECT_EQ(app->beenden(20s), 0);
    host->prozess->beenden();
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Started by the login item, the program stays in the background with only
// its symbol, unless something waits for the window: a first start still to
// be made, or a host to connect to. Then the window opens at once, not
// only when no symbol turned up after 3 s.
TEST_F(Fenster, AnmeldestartOeffnetDasFensterWennEtwasDaraufWartet) {
    struct Fall {
        const char* was;
        bool erststart;
        std::vector<std::string> argumente;
    };
    const Fall faelle[] = {
        {"first start pending", true, {"--anmeldestart"}},
        {"a host to connect to", false, {"--anmeldestart", "127.0.0.1:47341"}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        std::filesystem::remove(heim_.daten() / "protokoll.txt");
        // Sharing on: the host engine and its menu bar come up.
        if (!f.erststart) freigabe_vorbereiten("anmelde-geheim");
        auto app = starten(f.argumente);
        const std::string w = fenster_finden();
        ASSERT_FALSE(w.empty()) << protokoll();
        EXPECT_TRUE(warten_auf("Start: Anmeldeobjekt (Startereignis) - Beim Anmelden starten ")) << protokoll();
        const std::string p = protokoll();
        EXPECT_EQ(p.find("Start im Hintergrund"), std::string::npos) << p;
        EXPECT_EQ(p.find("kein Symbol zu sehen - das Fenster geht auf"), std::string::npos) << p;
        schliessen_lassen(w);
        EXPECT_EQ(app->beenden(20s), 0);
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// An X server without GLX, as a remote desktop may run: the window opens
// without GL and works through the software frame buffer; only a graphics
// card the user chose says that it is not used, the automatic choice falls
// back silently.
class FensterOhneGlx : public Fenster {
protected:
    FensterOhneGlx() : Fenster({"-extension", "GLX"}) {}
};

TEST_F(FensterOhneGlx, OeffnetOhneGlUndZeigtUeberSoftware) {
    const struct {
        const char* wahl;
        bool meldung;
    } faelle[] = {{"auto", false}, {"gpu", true}};
    erststart_ueberspringen();
    const uint16_t port = test::freies_portpaar();  // nobody listens
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.wahl);
        std::filesystem::remove(heim_.daten() / "protokoll.txt");
        auto app = starten({"--anzeige", f.wahl});
        const std::string w = fenster_finden();
        ASSERT_FALSE(w.empty()) << protokoll();
        ASSERT_TRUE(warten_auf("Anzeige: Software\n")) << protokoll();
        const std::string p = protokoll();
        EXPECT_NE(p.find("Anzeige: Rueckfall auf Software: SDL_CreateWindow: "), std::string::npos) << p;
        EXPECT_EQ(p.find("OpenGL nicht nutzbar, Anzeige ueber Software: SDL_CreateWindow: ") != std::string::npos,
                  f.meldung)
            << p;
        // The window's loop answers: an address typed on the home page
        // connects, and the title says what became of it.
        xdotool({"type", "--delay", "20", "127.0.0.1:" + std::to_string(port)});
        xdotool({"key", "Return"});
        EXPECT_TRUE(titel_warten(w, "Vexandrial - Host refused the connection", 30s)) << fenstertitel(w);
        schliessen_lassen(w);
        EXPECT_EQ(app->beenden(20s), 0);
    }
}

}  // namespace
}  // namespace vx
