// The website link: every text is logged, and only an https address reaches
// the desktop's handler, here a stand-in xdg-open first on the search path
// while the session bus has no portal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/kern/protokoll.h"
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

TEST(Browser, NurHttpsAdressenGehenAnXdgOpen) {
    test::Heim heim;
    heim.fuer_diesen_prozess();
    test::Privatbus bus;
    test::TempOrdner ordner;
    const fs::path ausgabe = ordner.pfad() / "argumente";
    {
        std::ofstream skript(ordner.pfad() / "xdg-open");
        skript << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << ausgabe.string() << "'\n";
    }
    fs::permissions(ordner.pfad() / "xdg-open", fs::perms::owner_all);
    const std::string suchpfad = ordner.pfad().string() + ":" + std::getenv("PATH");
    ::setenv("PATH", suchpfad.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.adresse().c_str(), 1);
    const auto empfangen = [&] {
        std::ifstream f(ausgabe);
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    };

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
    ::setenv("PATH", ordner.pfad().parent_path().c_str(), 1);
    protokoll_abholen();
    url_oeffnen("https://example.invalid/");
    EXPECT_TRUE(im_protokoll(protokoll_abholen(), "Browser: https://example.invalid/ nicht geoeffnet - weder Portal ("));
}

}  // namespace
}  // namespace vx
