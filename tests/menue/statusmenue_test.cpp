// The status menu as a desktop panel sees it: the host engine set up as the
// application does it, its symbol registered with a stand-in tray on a
// private session bus, the menu read over D-Bus for the states that matter,
// and choices clicked there reaching the application's callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/menueleiste/statusmenue.h"
#include "host/menueleiste/tafelwerk.h"
#include "host/ui/oberflaeche.h"
#include "host/vx_host.h"
#include "host/service/geraete.h"
#include "host/service/passwort.h"
#include "plattform/dispatch.h"
#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/warten.h"
#include "tests/werkzeug/xserver.h"

namespace {

using namespace std::chrono_literals;

std::mutex g_sperre;
std::vector<std::pair<int, std::string>> g_wahlen;

void wahl(int code, const char* text) {
    std::lock_guard lock(g_sperre);
    g_wahlen.emplace_back(code, text ? text : "<null>");
}
int name_pruefen(const char*) { return 0; }
void oeffnen() { wahl(100, nullptr); }

std::vector<std::pair<int, std::string>> wahlen() {
    std::lock_guard lock(g_sperre);
    return g_wahlen;
}

// Runs the main queue, as the window loop does, until `bedingung` holds.
bool pumpen_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist = 10s) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        if (bedingung()) return true;
        vx::dispatch::hauptschlange_warten_und_abarbeiten(20ms);
    }
    return bedingung();
}

void stand_setzen(bool freigabe, bool ruhe) {
    const char* namen[] = {"Atelier"};
    const char* ziele[] = {"10.0.0.2:9001"};
    const AppStand s{freigabe ? 1 : 0, ruhe ? 1 : 0, 0, "Vexandrial", 1, namen, ziele, "", ""};
    vx_app_stand_setzen(&s);
}

class Statusmenue : public ::testing::Test {
protected:
    void SetUp() override {
        heim.fuer_diesen_prozess();
        ::setenv("XDG_CONFIG_HOME", (heim.heim() / "konfig").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->adresse().c_str(), 1);
        tray.emplace(bus->adresse(), true);
        ASSERT_EQ(vx_texte_setzen_code("en"), 0);
        const char* argumente[] = {"vexandrial", nullptr};
        AppVorgabe v{1, 1, argumente, oeffnen, wahl, name_pruefen};
        ASSERT_EQ(vx_app_einrichten(&v), 0);
        stand_setzen(false, true);
        vx_oberflaeche_fertig();
        ASSERT_TRUE(pumpen_bis([&] { return !tray->eintraege().empty() && vx_menueleiste_steht() == 1; }));
        name = tray->eintraege().front();
        char pw[129] = {};
        ASSERT_GE(vx_zugang_passwort(pw, sizeof pw), 0);
        passwort = pw;
        id = vx::host::id_text(vx_zugang_eigene_id());
    }

    std::vector<std::string> zeilen() { return vx::test::traymenue_zeilen(bus->adresse(), name); }
    bool zeigt(const std::vector<std::string>& erwartet) {
        return pumpen_bis([&] { return zeilen() == erwartet; });
    }
    std::vector<std::string> kopf(const char* zustand) {
        return {"(Vexandrial – " + std::string(vx_zustand_geraetename_fuer_test()) + ")", zustand, "---", "Open Vexandrial",
                "Connect: Atelier", "---", "Device ID: " + id, "Password: " + passwort, "Change password …",
                "New random password", "---"};
    }
    static std::string vx_zustand_geraetename_fuer_test() {
        char n[129] = {};
        vx_zustand_geraetename(n, 128);
        return n;
    }
    std::vector<std::string> ende(bool freigabe) {
        return {"---", "Change device name …", freigabe ? "[x] Share this computer" : "Share this computer",
                "(Start at login)", "(Install Vexandrial first)",
                "[x] Prevent sleep while Vexandrial is running", "---", "Quit Vexandrial"};
    }
    static std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    vx::test::Heim heim;
    std::optional<vx::test::Privatbus> bus{std::in_place};
    std::optional<vx::test::Traywaechter> tray;
    std::string name, passwort, id;
};

TEST_F(Statusmenue, ZustaendeUeberDBus) {
    // Sharing off.
    EXPECT_TRUE(zeigt(plus(plus(kopf("(Sharing is off)"), {"Allowed devices", "  (No devices yet)"}), ende(false))))
        << ::testing::PrintToString(zeilen());
    // Sharing on: the status line and the check mark follow the application.
    stand_setzen(true, true);
    EXPECT_TRUE(zeigt(plus(plus(kopf("(Ready for connections)"), {"Allowed devices", "  (No devices yet)"}), ende(true))))
        << ::testing::PrintToString(zeilen());
    // With devices: each with its Remove item.
    const uint8_t a[32] = {1}, b[32] = {2};
    ASSERT_EQ(vx_zugang_eintragen(a, "Laptop"), 0);
    ASSERT_EQ(vx_zugang_eintragen(b, "Tablet_2"), 0);
    vx_ui_zustand_geaendert();
    EXPECT_TRUE(pumpen_bis([&] {
        const auto z = zeilen();
        return z.size() == 26 && z[12].starts_with("  Laptop – ID ") && z[13] == "    Remove" &&
               z[14].starts_with("  Tablet_2 – ID ") && z[15] == "    Remove" && z[16] == "  ---" &&
               z[17] == "  Remove all devices …";
    })) << ::testing::PrintToString(zeilen());
    // A damaged list: the reset item instead of the submenu.
    std::ofstream(heim.daten() / "host-devices.txt") << "\x01kaputt\n";
    vx_ui_zustand_geaendert();
    EXPECT_TRUE(zeigt(plus(plus(kopf("(Ready for connections)"), {"(Device list damaged)", "Reset device list"}), ende(true))))
        << ::testing::PrintToString(zeilen());
}

// Clicks in the panel's menu reach the application as its choices.
TEST_F(Statusmenue, WahlenUeberDBus) {
    ASSERT_TRUE(pumpen_bis([&] { return zeilen().size() > 5; }));
    for (const char* zeile : {"Share this computer", "Open Vexandrial", "Connect: Atelier",
                              "[x] Prevent sleep while Vexandrial is running", "Quit Vexandrial"})
        EXPECT_TRUE(vx::test::traymenue_klicken(bus->adresse(), name, std::string(zeile))) << zeile;
    // A disabled line does nothing.
    EXPECT_TRUE(vx::test::traymenue_klicken(bus->adresse(), name, std::string("(Sharing is off)")));
    EXPECT_TRUE(pumpen_bis([&] { return wahlen().size() >= 5; }));
    pumpen_bis([] { return false; }, 200ms);
    EXPECT_EQ(wahlen(), (std::vector<std::pair<int, std::string>>{
                            {3, "<null>"}, {1, "<null>"}, {2, "10.0.0.2:9001"}, {4, "<null>"}, {6, "<null>"}}));
}

// The device ID and the password copied from the menu: both land on the
// clipboard as plain text, the password marked concealed the way clipboard
// managers on this desktop recognise (and so never keep or pass on).
TEST_F(Statusmenue, KopienUeberDBus) {
    // The menu's clipboard connection lives as long as the process, and so
    // must its X server.
    static const vx::test::Xvfb& x = *new vx::test::Xvfb;
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    const auto lesen = [&](const std::string& typ) {
        const auto r = vx::test::kind_laufen("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", typ},
                                             {{"DISPLAY", x.anzeige()}}, "", 20s);
        return r.status == 0 ? r.aus : std::string("<fehlt>");
    };
    ASSERT_TRUE(pumpen_bis([&] { return zeilen().size() > 5; }));
    char neun_ziffern[16];
    std::snprintf(neun_ziffern, sizeof neun_ziffern, "%09u", vx_zugang_eigene_id() % 1000000000u);
    const struct {
        std::string zeile, text;
        bool verdeckt;
    } faelle[] = {
        {"Device ID: " + id, neun_ziffern, false},
        {"Password: " + passwort, passwort, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        ASSERT_TRUE(vx::test::traymenue_klicken(bus->adresse(), name, f.zeile));
        ASSERT_TRUE(pumpen_bis([&] { return lesen("UTF8_STRING") == f.text; })) << lesen("UTF8_STRING");
        const std::string ziele = lesen("TARGETS");
        EXPECT_EQ(ziele.find("x-kde-passwordManagerHint") != std::string::npos, f.verdeckt) << ziele;
        EXPECT_EQ(ziele.find("org.nspasteboard.ConcealedType") != std::string::npos, f.verdeckt) << ziele;
        EXPECT_EQ(lesen("x-kde-passwordManagerHint"), f.verdeckt ? "secret" : "<fehlt>");
    }
}

// Changes reported in a burst are coalesced: ten quick reports read the
// state once or twice (each read hands one item to the main queue), not
// ten times.
TEST_F(Statusmenue, ZehnMeldungenEinOderZweiAuffrischungen) {
    ASSERT_TRUE(pumpen_bis([&] { return zeilen().size() > 5; }));
    // Quiet first: no timer of the menu bar pending, nothing queued.
    ASSERT_TRUE(pumpen_bis([] { return !vx::dispatch::hauptschlange_naechste_frist(); }, 20s));
    vx::host::ui_schlange().synchron([] {});
    while (vx::dispatch::hauptschlange_abarbeiten() > 0) {
    }
    for (int i = 0; i < 10; ++i) vx_ui_zustand_geaendert();
    // Every read the reports asked for was queued before this empty item.
    vx::host::ui_schlange().synchron([] {});
    const size_t gelesen = vx::dispatch::hauptschlange_abarbeiten();
    EXPECT_GE(gelesen, 1u);
    EXPECT_LE(gelesen, 2u);
}

// Copying the device ID flashes "Copied" in the symbol's title for 1.5 s;
// a second copy within that time keeps it until 1.5 s after the second.
// The main queue runs only when the test drains it, so the first flash's
// end is due while the second's is not.
TEST_F(Statusmenue, KopiertBlinktBisNachDerLetztenKopie) {
    ASSERT_TRUE(pumpen_bis([&] { return zeilen().size() > 5; }));
    const auto titel = [&] { return vx::test::traysymbol_text(bus->adresse(), name, "Title"); };
    ASSERT_TRUE(pumpen_bis([&] { return titel() == "Vexandrial"; })) << titel();
    vx::host::MenuePunkt kopieren;
    kopieren.titel = "Device ID: " + id;
    kopieren.aktion = vx::host::MenueAktion::IdKopieren;

    vx::host::menuepunkt_waehlen(kopieren);
    const auto erste = std::chrono::steady_clock::now();
    EXPECT_EQ(titel(), "Vexandrial – Copied");
    std::this_thread::sleep_until(erste + 1s);
    vx::host::menuepunkt_waehlen(kopieren);
    std::this_thread::sleep_until(erste + 1600ms);
    vx::dispatch::hauptschlange_abarbeiten();  // the first flash's end
    EXPECT_EQ(titel(), "Vexandrial – Copied");
    EXPECT_TRUE(pumpen_bis([&] { return titel() == "Vexandrial"; })) << titel();
}

// The session bus goes away while the symbol is shown: the program goes on
// and the menu bar says it is no longer shown.
TEST_F(Statusmenue, BusWeg) {
    tray.reset();
    bus.reset();
    EXPECT_TRUE(pumpen_bis([] { return vx_menueleiste_steht() == 0; }));
    stand_setzen(true, false);
    vx_ui_zustand_geaendert();
    pumpen_bis([] { return false; }, 300ms);
    EXPECT_EQ(vx_menueleiste_hinweis("hello"), 0);
}

}  // namespace
