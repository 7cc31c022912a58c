// The website link: every text is logged, and only an https address reaches
// the desktop's handler, here a stand-in xdg-open first on the search path
// while the session bus has no portal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/kern/protokoll.h"
#include "src/oberflaeche/startseite.h"
#include "src/steuerung/aktionen.h"
#include "src/steuerung/app.h"
#include "src/steuerung/fensterleben.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool im_protokoll(const std::vector<std::string>& zeilen, const std::string& text) {
    for (const std::string& z : zeilen)
        if (z.find(text) != std::string::npos) return true;
    return false;
}

// A stand-in xdg-open first on the search path, which notes its arguments,
// and a session bus without a portal.
class Browser : public ::testing::Test {
protected:
    Browser() {
        heim_.fuer_diesen_prozess();
        {
            std::ofstream skript(ordner_.pfad() / "xdg-open");
            skript << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << ausgabe_.string() << "'\n";
        }
        fs::permissions(ordner_.pfad() / "xdg-open", fs::perms::owner_all);
        const std::string suchpfad = ordner_.pfad().string() + ":" + pfad_vorher_;
        ::setenv("PATH", suchpfad.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.adresse().c_str(), 1);
    }
    ~Browser() override { ::setenv("PATH", pfad_vorher_.c_str(), 1); }

    std::string empfangen() const {
        std::ifstream f(ausgabe_);
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    }

    test::Heim heim_;
    test::Privatbus bus_;
    test::TempOrdner ordner_;
    const fs::path ausgabe_ = ordner_.pfad() / "argumente";
    const std::string pfad_vorher_ = std::getenv("PATH");
};

TEST_F(Browser, NurHttpsAdressenGehenAnXdgOpen) {
    const auto empfangen = [&] { return this->empfangen(); };
    struct Fall {
        std::string text;
        bool geht_weiter;
    };
    const Fall faelle[] = {
        {"https://example.invalid/de/", true},
        {"HTTPS://example.invalid/?a=1&b=2", true},
        {"http://example.invalid/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"", false},
        {"https://example.invalid/ leer", false},
        {std::string("https://example.invalid/\0x", 25), false},
    };
    std::string erwartet;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.text);
        protokoll_abholen();
        url_oeffnen(f.text);
        EXPECT_TRUE(im_protokoll(protokoll_abholen(), "Browser: " + f.text));
        if (!f.geht_weiter) continue;
        erwartet += f.text + '\0';
        // Started detached: its output comes when it comes.
        EXPECT_TRUE(test::warten_bis([&] { return empfangen() == erwartet; }, 30s)) << empfangen();
    }
    // None of the others followed late.
    EXPECT_EQ(empfangen(), erwartet);

    // With neither a portal nor xdg-open the log says so.
    ::setenv("PATH", ordner_.pfad().parent_path().c_str(), 1);
    protokoll_abholen();
    url_oeffnen("https://example.invalid/");
    EXPECT_TRUE(im_protokoll(protokoll_abholen(), "Browser: https://example.invalid/ nicht geoeffnet - weder Portal ("));
}

// The home page's website link opens the German pages when the interface
// speaks German, however the language was chosen: from the environment's
// locale name or from the language list.
TEST_F(Browser, WebseiteInDerSpracheDerOberflaeche) {
    App app;
    app.sitzung = std::make_shared<Sitzungsstand>();
    app.eingabe = std::make_shared<Eingabekanal>();
    const std::string start = "https://" + std::string(WEBADRESSE);
    struct Fall {
        const char* sprache;  // as LANG gives it, or as the language list names it
        const char* pfad;
    };
    const Fall faelle[] = {
        {"de_DE.UTF-8", "/de/"}, {"de_AT", "/de/"}, {"de", "/de/"},
        {"en_US.UTF-8", "/"},    {"fr_FR.UTF-8", "/"}, {"", "/"},
    };
    std::string erwartet;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.sprache);
        app.ui.sprache = &sprache_waehlen(f.sprache);
        OberflaechenAktionen a;
        a.startseite = StartAktion{StartAktion::Art::WebseiteOeffnen, {}, {}, {}};
        aktion_ausfuehren(app, std::move(a));
        erwartet += start + f.pfad + '\0';
        EXPECT_TRUE(test::warten_bis([&] { return empfangen() == erwartet; }, 30s)) << empfangen();
    }
    // Chosen from the list on the home page.
    OberflaechenAktionen wahl;
    wahl.startseite = StartAktion{StartAktion::Art::SpracheWaehlen, "de", {}, {}};
    aktion_ausfuehren(app, std::move(wahl));
    OberflaechenAktionen a;
    a.startseite = StartAktion{StartAktion::Art::WebseiteOeffnen, {}, {}, {}};
    aktion_ausfuehren(app, std::move(a));
    erwartet += start + "/de/" + '\0';
    EXPECT_TRUE(test::warten_bis([&] { return empfangen() == erwartet; }, 30s)) << empfangen();
}

}  // namespace
}  // namespace vx
