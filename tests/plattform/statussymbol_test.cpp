// The menu-bar symbol on a private session bus, read and clicked by a
// stand-in tray the way a desktop panel does it.
#include "plattform/statussymbol.h"

#include <gtest/gtest.h>

#include "plattform/traymenue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/traywaechter.h"
#include "tests/werkzeug/warten.h"

namespace {

using vx::plattform::Statussymbol;
using vx::plattform::SymbolPunkt;
using vx::plattform::SymbolWege;
using namespace std::chrono_literals;

struct Mitschrift {
    std::mutex sperre;
    std::vector<int32_t> gewaehlt;
    std::vector<std::string> zeilen;
    std::atomic<int> geoeffnet{0};

    SymbolWege wege() {
        SymbolWege w;
        w.gewaehlt = [this](int32_t n) {
            std::lock_guard lock(sperre);
            gewaehlt.push_back(n);
        };
        w.oeffnet = [this] { ++geoeffnet; };
        w.protokoll = [this](const std::string& z) {
            std::lock_guard lock(sperre);
            zeilen.push_back(z);
        };
        return w;
    }
    std::vector<int32_t> wahlen() {
        std::lock_guard lock(sperre);
        return gewaehlt;
    }
    bool protokolliert(const std::string& teil) {
        std::lock_guard lock(sperre);
        for (const auto& z : zeilen)
            if (z.find(teil) != std::string::npos) return true;
        return false;
    }
};

SymbolPunkt punkt(std::string titel, bool aktiv = true) {
    SymbolPunkt p;
    p.titel = std::move(titel);
    p.aktiv = aktiv;
    return p;
}

std::vector<SymbolPunkt> beispielmenue() {
    SymbolPunkt an = punkt("Share");
    an.umschalter = true;
    an.haken = true;
    SymbolPunkt aus = punkt("Sleep");
    aus.umschalter = true;
    SymbolPunkt halb = punkt("Login");
    halb.gemischt = true;
    SymbolPunkt geraete = punkt("Devices");
    SymbolPunkt laptop = punkt("Laptop_1");
    laptop.unter.push_back(punkt("Remove"));
    geraete.unter.push_back(std::move(laptop));
    geraete.unter.push_back(SymbolPunkt{});
    geraete.unter.push_back(punkt("Remove all"));
    return {punkt("Header", false), SymbolPunkt{}, std::move(an), std::move(aus), std::move(halb),
            std::move(geraete), punkt("Quit")};
}

TEST(Statussymbol, MenueUeberDBusLesenUndWaehlen) {
    vx::test::Privatbus bus;
    vx::test::Traywaechter tray(bus.adresse(), true);
    Mitschrift m;
    auto symbol = Statussymbol::starten(m.wege(), "Vexandrial", bus.adresse());
    ASSERT_TRUE(symbol);
    symbol->menue_setzen(beispielmenue());
    ASSERT_TRUE(tray.warten_auf_eintrag());
    EXPECT_EQ(tray.eintraege(), std::vector<std::string>{symbol->busname()});
    // The symbol says it stands a moment before it marks the tray's answer
    // as in: wait for both.
    ASSERT_TRUE(vx::test::warten_bis([&] { return symbol->steht() && symbol->entschieden(); }, 10s));
    EXPECT_EQ(vx::test::traysymbol_text(bus.adresse(), symbol->busname(), "Title"), "Vexandrial");

    const std::vector<std::string> erwartet = {"(Header)", "---", "[x] Share", "Sleep", "[-] Login", "Devices",
                                               "  Laptop_1", "    Remove", "  ---", "  Remove all", "Quit"};
    EXPECT_EQ(vx::test::traymenue_zeilen(bus.adresse(), symbol->busname()), erwartet);

    // Items are numbered in menu order; headers, separators and submenu
    // parents cannot be chosen, nor can numbers that do not exist.
    const auto eintraege = vx::test::traymenue_lesen(bus.adresse(), symbol->busname());
    ASSERT_EQ(eintraege.size(), erwartet.size());
    for (size_t i = 0; i < eintraege.size(); ++i) EXPECT_EQ(eintraege[i].nummer, static_cast<int32_t>(i + 1));
    for (int32_t n : {1, 2, 6, 7, 9, 999, -1, 0}) EXPECT_TRUE(vx::test::traymenue_klicken(bus.adresse(), symbol->busname(), n));
    EXPECT_TRUE(vx::test::traymenue_klicken(bus.adresse(), symbol->busname(), std::string("    Remove")));
    EXPECT_TRUE(vx::test::traymenue_klicken(bus.adresse(), symbol->busname(), std::string("Quit")));
    EXPECT_TRUE(vx::test::warten_bis([&] { return m.wahlen().size() == 2; }, 5s));
    EXPECT_EQ(m.wahlen(), (std::vector<int32_t>{8, 11}));

    // A new menu replaces the old one for the next reader; numbers the
    // caller gives are kept, so a click means the item the user saw.
    SymbolPunkt nur = punkt("Only");
    nur.nummer = 42;
    symbol->menue_setzen({nur});
    EXPECT_EQ(vx::test::traymenue_zeilen(bus.adresse(), symbol->busname()), std::vector<std::string>{"Only"});
    EXPECT_EQ(vx::test::traymenue_lesen(bus.adresse(), symbol->busname()).at(0).nummer, 42);
    EXPECT_TRUE(vx::test::traymenue_klicken(bus.adresse(), symbol->busname(), 1));  // gone now
    EXPECT_TRUE(vx::test::traymenue_klicken(bus.adresse(), symbol->busname(), 42));
    EXPECT_TRUE(vx::test::warten_bis([&] { return m.wahlen().size() == 3; }, 5s));
    EXPECT_EQ(m.wahlen(), (std::vector<int32_t>{8, 11, 42}));
    symbol->titel_setzen("Vexandrial – sharing is on");
    EXPECT_TRUE(vx::test::warten_bis(
        [&] { return vx::test::traysymbol_text(bus.adresse(), symbol->busname(), "Title") == "Vexandrial – sharing is on"; },
        5s));
}

// The program's own reader of a symbol's menu (the menu-bar self-test reads
// with it) sees what the stand-in tray sees: titles with their underscores,
// separators, disabled items, check boxes and their states, submenus, the
// items' numbers; its click reaches the symbol. A menu beyond its bounds is
// refused.
TEST(Traymenue, LiestUndKlicktWieEinTray) {
    vx::test::Privatbus bus;
    Mitschrift m;
    auto symbol = Statussymbol::starten(m.wege(), "Vexandrial", bus.adresse());
    ASSERT_TRUE(symbol);
    symbol->menue_setzen(beispielmenue());
    const auto gelesen = vx::plattform::traymenue_lesen(symbol->busname(), bus.adresse());
    ASSERT_TRUE(gelesen) << gelesen.fehler().text;
    std::vector<std::string> zeilen;
    std::vector<int32_t> nummern;
    const auto flach = [&](const auto& selbst, const std::vector<SymbolPunkt>& punkte, const std::string& rand) -> void {
        for (const SymbolPunkt& p : punkte) {
            std::string z = rand;
            if (!p.titel) {
                z += "---";
            } else {
                if (p.umschalter && p.haken) z += "[x] ";
                if (p.umschalter && p.gemischt) z += "[-] ";
                z += p.aktiv ? *p.titel : "(" + *p.titel + ")";
            }
            zeilen.push_back(z);
            nummern.push_back(p.nummer);
            selbst(selbst, p.unter, rand + "  ");
        }
    };
    flach(flach, *gelesen, "");
    std::vector<int32_t> nummern_tray;
    for (const auto& e : vx::test::traymenue_lesen(bus.adresse(), symbol->busname())) nummern_tray.push_back(e.nummer);
    EXPECT_EQ(zeilen, vx::test::traymenue_zeilen(bus.adresse(), symbol->busname()));
    EXPECT_EQ(nummern, nummern_tray);
    EXPECT_FALSE((*gelesen)[3].haken);
    EXPECT_TRUE((*gelesen)[3].umschalter);

    EXPECT_TRUE(vx::plattform::traymenue_klicken(symbol->busname(), 11, bus.adresse()));
    EXPECT_TRUE(vx::test::warten_bis([&] { return m.wahlen() == std::vector<int32_t>{11}; }, 5s));
    EXPECT_FALSE(vx::plattform::traymenue_klicken("org.example.Niemand", 11, bus.adresse()));
    EXPECT_FALSE(vx::plattform::traymenue_lesen("org.example.Niemand", bus.adresse()));

    std::vector<SymbolPunkt> gross(vx::plattform::TRAYMENUE_PUNKTE_HOECHSTENS, punkt("x"));
    symbol->menue_setzen(gross);
    EXPECT_TRUE(vx::plattform::traymenue_lesen(symbol->busname(), bus.adresse()));
    gross.push_back(punkt("y"));
    symbol->menue_setzen(gross);
    EXPECT_FALSE(vx::plattform::traymenue_lesen(symbol->busname(), bus.adresse()));
    SymbolPunkt tief = punkt("unten");
    for (int i = 0; i < vx::plattform::TRAYMENUE_TIEFE_HOECHSTENS; ++i) {
        SymbolPunkt oben = punkt("ebene");
        oben.unter.push_back(std::move(tief));
        tief = std::move(oben);
    }
    symbol->menue_setzen({tief});
    EXPECT_FALSE(vx::plattform::traymenue_lesen(symbol->busname(), bus.adresse()));
    symbol->menue_setzen({tief.unter[0]});
    EXPECT_TRUE(vx::plattform::traymenue_lesen(symbol->busname(), bus.adresse()));
}

// Without a watcher, or with a watcher but no tray host, the symbol is not
// on a screen; its menu can still be read.
TEST(Statussymbol, OhneTrayNichtSichtbar) {
    for (bool mit_waechter : {false, true}) {
        vx::test::Privatbus bus;
        std::optional<vx::test::Traywaechter> tray;
        if (mit_waechter) tray.emplace(bus.adresse(), false);
        Mitschrift m;
        auto symbol = Statussymbol::starten(m.wege(), "Vexandrial", bus.adresse());
        ASSERT_TRUE(symbol);
        symbol->menue_setzen({punkt("Quit")});
        if (mit_waechter) {
            ASSERT_TRUE(tray->warten_auf_eintrag());
        } else {
            EXPECT_TRUE(vx::test::warten_bis([&] { return m.protokolliert("kein Watcher"); }, 5s));
        }
        // Not shown is the answer, not a moment before it.
        ASSERT_TRUE(vx::test::warten_bis([&] { return symbol->entschieden(); }, 10s)) << mit_waechter;
        EXPECT_FALSE(symbol->steht()) << mit_waechter;
        EXPECT_FALSE(symbol->hinweis("text")) << mit_waechter;
        EXPECT_EQ(vx::test::traymenue_zeilen(bus.adresse(), symbol->busname()), std::vector<std::string>{"Quit"});
    }
}

TEST(Statussymbol, OhneBusKeinSymbol) {
    Mitschrift m;
    auto symbol = Statussymbol::starten(m.wege(), "Vexandrial", std::string("unix:path=/nonexistent/bus"));
    EXPECT_FALSE(symbol);
    EXPECT_TRUE(m.protokolliert("kein Sitzungsbus"));
}

// The session bus ends while the symbol is shown: logged, no longer shown,
// and the object goes on taking menus until it is dropped.
TEST(Statussymbol, BusGehtWeg) {
    Mitschrift m;
    std::unique_ptr<Statussymbol> symbol;
    {
        vx::test::Privatbus bus;
        vx::test::Traywaechter tray(bus.adresse(), true);
        symbol = Statussymbol::starten(m.wege(), "Vexandrial", bus.adresse());
        ASSERT_TRUE(symbol);
        ASSERT_TRUE(vx::test::warten_bis([&] { return symbol->steht(); }, 10s));
    }
    EXPECT_TRUE(vx::test::warten_bis([&] { return m.protokolliert("Sitzungsbus weg"); }, 10s));
    EXPECT_FALSE(symbol->steht());
    symbol->menue_setzen(beispielmenue());
    symbol->titel_setzen("x");
    EXPECT_FALSE(symbol->hinweis("x"));
}

// Balloons reach the desktop's notification service: each replaces the one
// before and is closed once it has been up for its time.
TEST(Statussymbol, HinweisblasenUeberDenBenachrichtigungsdienst) {
    vx::test::Privatbus bus;
    vx::test::Traywaechter tray(bus.adresse(), true);
    vx::test::Meldedienst dienst(bus.adresse());
    Mitschrift m;
    auto symbol = Statussymbol::starten(m.wege(), "Vexandrial", bus.adresse());
    ASSERT_TRUE(symbol);
    ASSERT_TRUE(vx::test::warten_bis([&] { return symbol->steht(); }, 10s));
    EXPECT_FALSE(symbol->hinweis(""));

    ASSERT_TRUE(symbol->hinweis("Vexandrial is still running in the menu bar."));
    ASSERT_TRUE(vx::test::warten_bis([&] { return dienst.meldungen().size() == 1; }, 10s));
    const auto erste = dienst.meldungen().at(0);
    EXPECT_EQ(erste.programm, "Vexandrial");
    EXPECT_EQ(erste.titel, "Vexandrial");
    EXPECT_EQ(erste.text, "Vexandrial is still running in the menu bar.");
    EXPECT_EQ(erste.ersetzt, 0u);
    EXPECT_EQ(erste.frist_ms, 6000);

    ASSERT_TRUE(symbol->hinweis("Zweiter"));
    ASSERT_TRUE(vx::test::warten_bis([&] { return dienst.meldungen().size() == 2; }, 10s));
    const auto zweite = dienst.meldungen().at(1);
    EXPECT_EQ(zweite.text, "Zweiter");
    EXPECT_EQ(zweite.ersetzt, erste.nummer);
    EXPECT_TRUE(vx::test::warten_bis([&] { return !dienst.geschlossen().empty(); }, 30s));
    EXPECT_EQ(dienst.geschlossen(), std::vector<uint32_t>{zweite.nummer});
    EXPECT_FALSE(m.protokolliert("Hinweisblase"));
}

// No notification service: the balloon is logged as not delivered and the
// symbol goes on working.
TEST(Statussymbol, OhneBenachrichtigungsdienst) {
    vx::test::Privatbus bus;
    vx::test::Traywaechter tray(bus.adresse(), true);
    Mitschrift m;
    auto symbol = Statussymbol::starten(m.wege(), "Vexandrial", bus.adresse());
    ASSERT_TRUE(symbol);
    symbol->menue_setzen({punkt("Quit")});
    ASSERT_TRUE(vx::test::warten_bis([&] { return symbol->steht(); }, 10s));
    EXPECT_TRUE(symbol->hinweis("niemand liest es"));
    EXPECT_TRUE(vx::test::warten_bis(
        [&] { return m.protokolliert("Hinweisblase nicht zugestellt (org.freedesktop.DBus.Error.ServiceUnknown)"); }, 10s));
    EXPECT_TRUE(symbol->steht());
    EXPECT_TRUE(vx::test::traymenue_klicken(bus.adresse(), symbol->busname(), std::string("Quit")));
    EXPECT_TRUE(vx::test::warten_bis([&] { return m.wahlen().size() == 1; }, 5s));
}

}  // namespace
