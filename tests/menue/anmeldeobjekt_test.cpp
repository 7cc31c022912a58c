// Starting at login: the autostart entry under XDG_CONFIG_HOME, the state
// read back from it, and how a start is judged from the marker and the
// time since login.
#include "plattform/anmeldeobjekt.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include <fstream>

#include "host/menueleiste/statusmenue.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/warten.h"

namespace {

using vx::test::datei_lesen;

using vx::plattform::Anmeldung;

class Anmeldeobjekt : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (ordner.pfad() / "konfig").c_str(), 1);
        ::setenv("HOME", (ordner.pfad() / "heim").c_str(), 1);
    }
    vx::test::TempOrdner ordner;
    std::filesystem::path datei() const { return ordner.pfad() / "konfig" / "autostart" / "vexandrial.desktop"; }
};

TEST_F(Anmeldeobjekt, EinUndAus) {
    const std::string programm = "/usr/bin/vexandrial";
    EXPECT_EQ(vx::plattform::anmeldung_stand(programm), Anmeldung::Aus);
    ASSERT_TRUE(vx::plattform::anmeldung_einschalten(programm));
    EXPECT_EQ(datei_lesen(datei()),
              "[Desktop Entry]\nType=Application\nName=Vexandrial\nExec=\"/usr/bin/vexandrial\" --anmeldestart\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(vx::plattform::anmeldung_stand(programm), Anmeldung::An);
    // An entry for another program under the same name is not ours.
    EXPECT_EQ(vx::plattform::anmeldung_stand("/usr/local/bin/vexandrial"), Anmeldung::Aus);
    ASSERT_TRUE(vx::plattform::anmeldung_ausschalten());
    EXPECT_FALSE(std::filesystem::exists(datei()));
    EXPECT_EQ(vx::plattform::anmeldung_stand(programm), Anmeldung::Aus);
    EXPECT_TRUE(vx::plattform::anmeldung_ausschalten());  // nothing to remove is no error
}

TEST_F(Anmeldeobjekt, OhneXdgUnterHome) {
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(vx::plattform::autostart_datei(), ordner.pfad() / "heim" / ".config" / "autostart" / "vexandrial.desktop");
    ::setenv("XDG_CONFIG_HOME", "relativ", 1);  // XDG asks to ignore a relative one
    EXPECT_EQ(vx::plattform::autostart_datei(), ordner.pfad() / "heim" / ".config" / "autostart" / "vexandrial.desktop");
}

TEST_F(Anmeldeobjekt, Programmpfade) {
    struct Fall {
        std::string pfad;
        bool installiert;
        const char* exec;  // nullptr: refused
    };
    const std::string eigen = (ordner.pfad() / "heim" / ".local" / "bin" / "vexandrial").string();
    const std::vector<Fall> faelle = {
        {"/usr/bin/vexandrial", true, "\"/usr/bin/vexandrial\" --anmeldestart"},
        {"/opt/Vexandrial Beta/vx", true, "\"/opt/Vexandrial Beta/vx\" --anmeldestart"},
        {"/opt/a\"b$c`d\\e", true, "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\" --anmeldestart"},
        {eigen, true, nullptr},
        {"/work/build/vexandrial", false, "\"/work/build/vexandrial\" --anmeldestart"},
        {"/usr/bin/vx\nExec=/bin/sh", true, nullptr},
        {std::string("/usr/bin/v\x01x"), true, nullptr},
        {"vexandrial", false, nullptr},
        {"", false, nullptr},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(vx::plattform::installiert(f.pfad), f.installiert) << f.pfad;
        const auto e = vx::plattform::autostart_eintrag(f.pfad);
        if (f.pfad == eigen) continue;
        if (!f.exec) {
            EXPECT_FALSE(e) << f.pfad;
            EXPECT_FALSE(vx::plattform::anmeldung_einschalten(f.pfad)) << f.pfad;
            EXPECT_FALSE(std::filesystem::exists(datei())) << f.pfad;
            continue;
        }
        ASSERT_TRUE(e) << f.pfad;
        EXPECT_NE(e->find(std::string("\nExec=") + f.exec + "\n"), std::string::npos) << *e;
    }
    // A build tree is never offered: the login item stays unavailable.
    EXPECT_EQ(vx::plattform::anmeldung_stand("/work/build/vexandrial"), Anmeldung::NichtInstalliert);
}

TEST(Anmeldestart, Bewerten) {
    struct Fall {
        uint32_t grund;
        int32_t stand;
        int64_t sekunden;
        int erwartet;
    };
    const Fall faelle[] = {
        {1, 1, -1, 1},   // the marker wins whatever the rest says
        {0, 2, 30, 2},   // login item on, logged in 30 s ago
        {0, 2, 0, 2},    {0, 2, 120, 2}, {0, 2, 121, 0}, {0, 2, -1, 0},
        {0, 1, 30, 0},   // login item off
        {0, 0, 30, 0},
    };
    for (const Fall& f : faelle) {
        const Startanlass a{0, 0, f.grund, f.stand, f.sekunden};
        EXPECT_EQ(vx_anmeldestart_bewerten(&a), f.erwartet) << f.grund << " " << f.stand << " " << f.sekunden;
    }
    EXPECT_EQ(vx_anmeldestart_bewerten(nullptr), 0);
    // This test program was not started with the marker.
    Startanlass a{7, 7, 7, 7, 7};
    vx_anmeldestart_lesen(&a);
    EXPECT_EQ(a.klasse, 0u);
    EXPECT_EQ(a.grund, 0u);
    EXPECT_EQ(a.anmeldestand, 0);  // a build tree
}

// Which login records count as the user's login: one at the console or on
// a display, never a terminal or a remote login.
TEST(Anmeldestart, NurKonsolenOderAnzeigesitzungZaehlt) {
    using vx::plattform::konsolen_oder_anzeigezeile;
    for (const char* ja : {"console", "tty1", "tty12", ":0", ":1", ":0.1"})
        EXPECT_TRUE(konsolen_oder_anzeigezeile(ja)) << ja;
    for (const char* nein : {"pts/0", "pts/12", "tty", "ttyS0", ":", ":a", "", "ssh:notty", "tty1x"})
        EXPECT_FALSE(konsolen_oder_anzeigezeile(nein)) << nein;

    const std::string ich = ::getpwuid(::getuid())->pw_name;
    struct Satz {
        short art;
        const char* zeile;
        bool meiner;
        int64_t vor;  // seconds ago
    };
    struct Fall {
        const char* name;
        std::vector<Satz> saetze;
        int64_t erwartet;  // -1: none
    } faelle[] = {
        {"ssh a moment ago, display 5 min ago", {{USER_PROCESS, "pts/3", true, 30}, {USER_PROCESS, ":0", true, 300}}, 300},
        {"only a terminal", {{USER_PROCESS, "pts/1", true, 10}}, -1},
        {"text console", {{USER_PROCESS, "tty2", true, 40}, {USER_PROCESS, "pts/0", true, 5}}, 40},
        {"console", {{USER_PROCESS, "console", true, 50}}, 50},
        {"another user's display", {{USER_PROCESS, ":1", false, 5}, {USER_PROCESS, ":0", true, 200}}, 200},
        {"a session that ended", {{DEAD_PROCESS, ":0", true, 5}}, -1},
    };
    vx::test::TempOrdner ordner;
    const std::string datei = (ordner.pfad() / "utmp").string();
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        {
            std::ofstream aus(datei, std::ios::binary | std::ios::trunc);
            for (const Satz& s : f.saetze) {
                utmpx u{};
                u.ut_type = s.art;
                std::strncpy(u.ut_line, s.zeile, sizeof u.ut_line);
                std::strncpy(u.ut_user, s.meiner ? ich.c_str() : "jemand-anders", sizeof u.ut_user);
                u.ut_tv.tv_sec = static_cast<int32_t>(std::time(nullptr) - s.vor);
                aus.write(reinterpret_cast<const char*>(&u), sizeof u);
            }
        }
        const std::optional<int64_t> s = vx::plattform::sekunden_seit_anmeldung(datei);
        if (f.erwartet < 0) {
            EXPECT_FALSE(s.has_value()) << *s;
        } else {
            ASSERT_TRUE(s.has_value());
            // The clock moves on while the test runs: a minute of room.
            EXPECT_GE(*s, f.erwartet);
            EXPECT_LT(*s, f.erwartet + 60);
        }
    }
}

}  // namespace
