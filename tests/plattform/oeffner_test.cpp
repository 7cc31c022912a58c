// Opening a web address with the desktop's handler: a stand-in portal on a
// private bus, and a stand-in xdg-open first on the search path, each
// receive the address exactly as it was given, one argument that no shell
// ever read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "plattform/oeffner.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using plattform::Oeffnerweg;

// A shell would run the command substitution, split at the blanks and end
// the command at the semicolon.
constexpr const char* ADRESSE = "https://example.invalid/a b?x=1&y=$(touch ${HOME}/gerufen);'\"`id`";

// An xdg-open that writes its arguments, each ended by a NUL byte, to a file
// beside it, renaming it into place when complete.
class XdgAttrappe {
public:
    XdgAttrappe() {
        const fs::path skript = ordner_.pfad() / "xdg-open";
        std::ofstream(skript) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (ordner_.pfad() / "argumente.neu").string()
                              << "'\nmv '" << (ordner_.pfad() / "argumente.neu").string() << "' '"
                              << ausgabe().string() << "'\n";
        fs::permissions(skript, fs::perms::owner_all);
    }
    fs::path ausgabe() const { return ordner_.pfad() / "argumente"; }
    std::string ordner() const { return ordner_.pfad().string(); }
    // The arguments it was started with, once it ran; none when it did not.
    std::optional<std::string> argumente(std::chrono::seconds frist) const {
        if (!test::warten_bis([&] { return fs::exists(ausgabe()); }, frist)) return std::nullopt;
        std::ifstream f(ausgabe());
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    }

private:
    test::TempOrdner ordner_;
};

TEST(Oeffner, PortalBekommtDieAdresseUndXdgOpenBleibtStill) {
    test::Privatbus bus;
    test::Ruhedienstattrappe portal(bus.adresse(), {.portal = true});
    XdgAttrappe xdg;
    auto weg = plattform::adresse_oeffnen(ADRESSE, {bus.adresse(), xdg.ordner()});
    ASSERT_TRUE(weg) << weg.fehler().text;
    EXPECT_EQ(*weg, Oeffnerweg::Portal);
    EXPECT_EQ(portal.geoeffnet(), std::vector<std::string>{ADRESSE});
    EXPECT_EQ(xdg.argumente(1s), std::nullopt);
}

// Without a portal, xdg-open found first on the path gets the address as its
// only argument; no shell ran it.
TEST(Oeffner, OhnePortalBekommtXdgOpenDieAdresseAlsEinzigesArgument) {
    test::Privatbus bus;
    test::TempOrdner leer;
    const std::string kein_bus = "unix:path=" + (leer.pfad() / "kein-bus").string();
    struct Fall {
        const char* name;
        std::string sitzungsbus;
    };
    for (const Fall& f : {Fall{"Bus ohne Portal", bus.adresse()}, Fall{"kein Bus", kein_bus}}) {
        SCOPED_TRACE(f.name);
        XdgAttrappe xdg;
        test::TempOrdner heim;
        ::setenv("HOME", heim.pfad().c_str(), 1);
        // The stand-in is found before the system's own copy.
        auto weg = plattform::adresse_oeffnen(ADRESSE, {f.sitzungsbus, xdg.ordner() + ":/usr/local/bin:/usr/bin:/bin"});
        ASSERT_TRUE(weg) << weg.fehler().text;
        EXPECT_EQ(*weg, Oeffnerweg::XdgOpen);
        EXPECT_EQ(xdg.argumente(30s), std::string(ADRESSE) + '\0');
        EXPECT_FALSE(fs::exists(heim.pfad() / "gerufen"));
    }
}

// A portal that refuses is the answer: xdg-open is not asked as well, so the
// address never opens twice. With neither, the error names both.
TEST(Oeffner, AbsageDesPortalsUndKeinOeffner) {
    test::Privatbus bus;
    {
        test::Ruhedienstattrappe portal(bus.adresse(), {.portal = true, .portal_lehnt_ab = true});
        XdgAttrappe xdg;
        auto weg = plattform::adresse_oeffnen(ADRESSE, {bus.adresse(), xdg.ordner()});
        ASSERT_FALSE(weg);
        EXPECT_NE(weg.fehler().text.find("Portal OpenURI: org.freedesktop.portal.Error.NotAllowed"), std::string::npos)
            << weg.fehler().text;
        EXPECT_EQ(portal.geoeffnet().size(), 1u);
        EXPECT_EQ(xdg.argumente(1s), std::nullopt);
    }
    test::TempOrdner leer;
    auto weg = plattform::adresse_oeffnen(ADRESSE, {bus.adresse(), leer.pfad().string()});
    ASSERT_FALSE(weg);
    EXPECT_NE(weg.fehler().text.find("weder Portal ("), std::string::npos) << weg.fehler().text;
    EXPECT_NE(weg.fehler().text.find("noch xdg-open im Suchpfad"), std::string::npos) << weg.fehler().text;
}

}  // namespace
}  // namespace vx
