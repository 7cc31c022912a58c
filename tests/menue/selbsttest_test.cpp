// `--menueleiste-selbsttest` as CI runs it: under Xvfb on a private session
// bus with no tray (the symbol is not shown, and the test still passes),
// with a stand-in tray (shown, balloon sent), and with no session bus at all
// (no symbol, no menu: it fails); its checks of the menu as read over the
// bus against broken exports; and without a temporary folder to make its
// throwaway home in.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

#include "host/ui/menuetexte.h"
#include "plattform/statussymbol.h"
#include "plattform/traymenue.h"
#include "src/diagnose/menueleistentest.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/xserver.h"

namespace {

using namespace std::chrono_literals;

// No watcher on the bus, or a watcher without a tray host: the symbol and
// its menu are offered, the desktop shows neither.
TEST(Menueleistenselbsttest, OhneTray) {
    for (const bool mit_waechter : {false, true}) {
        SCOPED_TRACE(mit_waechter ? "Watcher ohne Tray-Host" : "kein Watcher");
        vx::test::Xvfb x;
        vx::test::Heim heim;
        vx::test::Privatbus bus;
        std::optional<vx::test::Traywaechter> waechter;
        if (mit_waechter) waechter.emplace(bus.adresse(), false);
        auto u = heim.umgebung();
        u["DISPLAY"] = x.anzeige();
        u["DBUS_SESSION_BUS_ADDRESS"] = bus.adresse();
        const auto r = vx::test::kind_laufen(::vx::test::programm(), {"--menueleiste-selbsttest"}, u, {}, 60s);
        EXPECT_EQ(r.status, 0) << r.aus << r.fehler;
        EXPECT_NE(r.aus.find("Symbol vom System nicht angezeigt"), std::string::npos) << r.aus;
        EXPECT_NE(r.aus.find("Hinweisblase ausgelassen"), std::string::npos) << r.aus;
        EXPECT_NE(r.aus.find("Menueleisten-Selbsttest: bestanden, ohne Dienst und ohne Aufnahme ("), std::string::npos)
            << r.aus;
        EXPECT_EQ(r.fehler.find("FEHLER"), std::string::npos) << r.fehler;
    }
}

// Without a session bus no symbol and no menu can be offered.
TEST(Menueleistenselbsttest, OhneSitzungsbus) {
    vx::test::Xvfb x;
    vx::test::Heim heim;
    auto u = heim.umgebung();
    u["DISPLAY"] = x.anzeige();
    const auto r = vx::test::kind_laufen(::vx::test::programm(), {"--menueleiste-selbsttest"}, u, {}, 60s);
    EXPECT_EQ(r.status, 1) << r.aus << r.fehler;
    EXPECT_EQ(r.fehler, "Menueleisten-Selbsttest: kein Symbol nach 5 s\n");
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

// The checks of the status menu see what a tray host reads over the bus: a
// menu exported by the real symbol on a private bus and read back passes
// when it is whole, and fails when items are missing, a label is wrong or
// a check box is wrong.
TEST(Menueleistenselbsttest, PrueftDasMenueWieEsAufDemBusSteht) {
    ASSERT_GE(vx_texte_setzen_code("de"), 0);
    vx::test::Privatbus bus;
    auto symbol = vx::plattform::Statussymbol::starten({}, "Vexandrial", bus.adresse());
    ASSERT_TRUE(symbol);
    using vx::plattform::SymbolPunkt;
    const auto punkt = [](std::string titel, bool umschalter = false, bool haken = false) {
        SymbolPunkt p;
        p.titel = std::move(titel);
        p.umschalter = umschalter;
        p.haken = haken;
        return p;
    };
    const std::vector<SymbolPunkt> ganz = {
        punkt("Vexandrial – Selbsttest-Rechner"),
        punkt("Freigabe ist aus"),
        SymbolPunkt{},
        punkt("Geräte-ID: 482 913 075"),
        punkt("Vexandrial öffnen"),
        punkt("Verbinden: Selbsttest"),
        punkt("Gerätenamen ändern …"),
        punkt("Diesen Computer freigeben", true, false),
        punkt("Ruhezustand verhindern, solange Vexandrial läuft", true, true),
        punkt("Vexandrial beenden"),
    };
    const auto geaendert = [&](size_t stelle, SymbolPunkt p) {
        auto m = ganz;
        m[stelle] = std::move(p);
        return m;
    };
    struct Fall {
        const char* name;
        std::vector<SymbolPunkt> menue;
        std::vector<std::string> fehler_beginnen;  // each error's start, in order
    };
    const std::vector<Fall> faelle = {
        {"ganz", ganz, {}},
        {"leer",
         {},
         {"Punkt \"Vexandrial – Selbsttest-Rechner\" fehlt: []", "Punkt \"Freigabe ist aus\" fehlt",
          "Punkt \"Vexandrial öffnen\" fehlt", "Punkt \"Verbinden: Selbsttest\" fehlt",
          "Punkt \"Geräte-ID: 482 913 075\" fehlt", "Punkt \"Gerätenamen ändern …\" fehlt",
          "Punkt \"Diesen Computer freigeben\" fehlt",
          "Punkt \"Ruhezustand verhindern, solange Vexandrial läuft\" fehlt", "Punkt \"Vexandrial beenden\" fehlt",
          "Kopf und Zustand: []", "Haken: Freigabe aus, Ruhezustand an erwartet"}},
        {"falsche Beschriftung", geaendert(4, punkt("Vexandrial oeffnen")), {"Punkt \"Vexandrial öffnen\" fehlt: ["}},
        {"Zustand nicht vorn", geaendert(1, SymbolPunkt{}),
         {"Punkt \"Freigabe ist aus\" fehlt", "Kopf und Zustand: [\"Vexandrial – Selbsttest-Rechner\", \"\"]"}},
        {"Freigabe angehakt", geaendert(7, punkt("Diesen Computer freigeben", true, true)),
         {"Haken: Freigabe aus, Ruhezustand an erwartet"}},
        {"Ruhezustand ohne Kaestchen", geaendert(8, punkt("Ruhezustand verhindern, solange Vexandrial läuft")),
         {"Haken: Freigabe aus, Ruhezustand an erwartet"}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        symbol->menue_setzen(f.menue);
        const auto gelesen = vx::plattform::traymenue_lesen(symbol->busname(), bus.adresse());
        ASSERT_TRUE(gelesen) << gelesen.fehler().text;
        const std::vector<std::string> fehler = vx::statusmenue_pruefen(*gelesen, "482 913 075");
        ASSERT_EQ(fehler.size(), f.fehler_beginnen.size()) << testing::PrintToString(fehler);
        for (size_t i = 0; i < fehler.size(); ++i) EXPECT_TRUE(fehler[i].starts_with(f.fehler_beginnen[i])) << fehler[i];
    }
    vx_texte_test_zuruecksetzen();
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
