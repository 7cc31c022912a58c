// `--menueleiste-selbsttest` as CI runs it: under Xvfb with no tray (the
// symbol is not shown, and the test still passes), and with a stand-in
// tray on a private session bus (shown, balloon sent); and without a
// temporary folder to make its throwaway home in.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/xserver.h"

namespace {

using namespace std::chrono_literals;

TEST(Menueleistenselbsttest, OhneTray) {
    vx::test::Xvfb x;
    vx::test::Heim heim;
    auto u = heim.umgebung();
    u["DISPLAY"] = x.anzeige();
    const auto r = vx::test::kind_laufen(::vx::test::programm(), {"--menueleiste-selbsttest"}, u, {}, 60s);
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Symbol vom System nicht angezeigt"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("Hinweisblase ausgelassen"), std::string::npos) << r.aus;
    EXPECT_NE(r.aus.find("Menueleisten-Selbsttest: bestanden, ohne Dienst und ohne Aufnahme ("), std::string::npos) << r.aus;
    EXPECT_EQ(r.fehler.find("FEHLER"), std::string::npos) << r.fehler;
}

TEST(Menueleistenselbsttest, MitTray) {
    vx::test::Xvfb x;
    vx::test::Heim heim;
    vx::test::Privatbus bus;
    vx::test::Traywaechter tray(bus.adresse(), true);
    auto u = heim.umgebung();
    u["DISPLAY"] = x.anzeige();
    u["DBUS_SESSION_BUS_ADDRESS"] = bus.adresse();
    const auto r = vx::test::kind_laufen(::vx::test::programm(), {"--menueleiste-selbsttest"}, u, {}, 60s);
    EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
    EXPECT_NE(r.aus.find("Symbol sichtbar, Hinweisblase gezeigt"), std::string::npos) << r.aus;
    EXPECT_EQ(tray.eintraege().size(), 1u);
}

// A temporary folder that is missing or is a file: one line with the
// reason, status 1, and nothing made.
TEST(Menueleistenselbsttest, OhneTemporaerordner) {
    vx::test::Heim heim;
    const std::filesystem::path datei = heim.heim() / "keinordner";
    std::ofstream(datei) << "x";
    for (const std::filesystem::path& tmp : {heim.heim() / "fehlt", datei}) {
        auto u = heim.umgebung();
        u["TMPDIR"] = tmp.string();
        const auto r = vx::test::kind_laufen(::vx::test::programm(), {"--menueleiste-selbsttest"}, u, {}, 60s);
        EXPECT_EQ(r.status, 1) << tmp << ": " << r.aus << r.fehler;
        EXPECT_TRUE(r.fehler.starts_with("Menueleisten-Selbsttest: kein Wegwerf-HOME (")) << tmp << ": " << r.fehler;
        EXPECT_EQ(std::count(r.fehler.begin(), r.fehler.end(), '\n'), 1) << tmp << ": " << r.fehler;
        EXPECT_FALSE(std::filesystem::exists(heim.heim() / "fehlt")) << tmp;
    }
}

}  // namespace
