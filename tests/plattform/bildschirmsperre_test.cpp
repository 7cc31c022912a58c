// The session's lock state, its changes and the lock command against
// stand-ins of the desktop's services on a private bus: the screen saver
// speaks for the lock where it runs, logind's session where it does not,
// and with neither the session reads unlocked and locking fails with the
// answer of each.
#include "plattform/bildschirmsperre.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/warten.h"

namespace vx::plattform {
namespace {

using namespace std::chrono_literals;

struct Buehne {
    test::Privatbus bus;
    test::Ruhedienstattrappe dienste;
    Busorte orte{bus.adresse(), bus.adresse()};
    explicit Buehne(test::Ruhedienste d) : dienste(bus.adresse(), d) {}
};

TEST(Bildschirmsperre, LageVomSchonerSonstVonLogind) {
    const struct Fall {
        const char* name;
        test::Ruhedienste dienste;
        bool schoner_aktiv, sitzung_gesperrt;
        bool gesperrt;
    } faelle[] = {
        {"screen saver active", {.logind = true, .schoner = true}, true, false, true},
        {"screen saver idle: logind's hint does not count", {.logind = true, .schoner = true}, false, true, false},
        {"logind alone, locked", {.logind = true}, false, true, true},
        {"logind alone, unlocked", {.logind = true}, false, false, false},
        {"neither", {}, false, false, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Buehne b(f.dienste);
        b.dienste.schoner_aktiv_setzen(f.schoner_aktiv);
        b.dienste.sitzung_gesperrt_setzen(f.sitzung_gesperrt);
        const auto lage = sitzungslage_lesen(b.orte);
        ASSERT_TRUE(lage);
        EXPECT_EQ(lage->gesperrt, f.gesperrt);
        EXPECT_TRUE(lage->an_konsole);
    }
}

// Each change reaches the observer with its source; with the screen saver
// there, logind's changes are not its word.
TEST(Bildschirmsperre, AenderungenErreichenDenBeobachter) {
    const struct Fall {
        const char* name;
        test::Ruhedienste dienste;
        bool ueber_schoner;
        std::vector<std::pair<bool, std::string>> erwartet;
    } faelle[] = {
        {"screen saver", {.logind = true, .schoner = true}, true,
         {{true, "org.freedesktop.ScreenSaver.ActiveChanged"}, {false, "org.freedesktop.ScreenSaver.ActiveChanged"}}},
        {"logind", {.logind = true}, false, {{true, "logind LockedHint"}, {false, "logind LockedHint"}}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Buehne b(f.dienste);
        std::mutex m;
        std::vector<std::pair<bool, std::string>> gemeldet;
        sperre_beobachten(
            [&](bool gesperrt, const char* quelle) {
                std::lock_guard lock(m);
                gemeldet.emplace_back(gesperrt, quelle);
            },
            b.orte);
        const auto anzahl = [&] {
            std::lock_guard lock(m);
            return gemeldet.size();
        };
        for (const bool gesperrt : {true, false}) {
            const size_t vorher = anzahl();
            if (f.ueber_schoner) {
                b.dienste.sitzung_gesperrt_setzen(gesperrt);  // not its word
                b.dienste.schoner_aktiv_setzen(gesperrt);
            } else {
                b.dienste.sitzung_gesperrt_setzen(gesperrt);
            }
            EXPECT_TRUE(test::warten_bis([&] { return anzahl() > vorher; }, 20s));
        }
        sperre_beobachten(nullptr);
        std::lock_guard lock(m);
        EXPECT_EQ(gemeldet, f.erwartet);
    }
}

TEST(Bildschirmsperre, SperrenBeimSchonerSonstBeiLogind) {
    const struct Fall {
        const char* name;
        test::Ruhedienste dienste;
        std::vector<std::string> befehle;
        const char* fehler_enthaelt;  // empty: it locks
    } faelle[] = {
        {"both", {.logind = true, .schoner = true}, {"Lock"}, ""},
        {"logind alone", {.logind = true}, {"LockSession 1"}, ""},
        {"neither", {}, {}, "Bildschirmschoner: Lock: org.freedesktop.DBus.Error.ServiceUnknown"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        Buehne b(f.dienste);
        const Status s = bildschirm_sperren(b.orte);
        EXPECT_EQ(bool(s), *f.fehler_enthaelt == 0);
        if (!s) {
            EXPECT_NE(s.fehler().text.find(f.fehler_enthaelt), std::string::npos) << s.fehler().text;
            EXPECT_NE(s.fehler().text.find("logind: logind GetSessionByPID"), std::string::npos) << s.fehler().text;
        }
        EXPECT_EQ(b.dienste.sperrbefehle(), f.befehle);
        // Locked now, as the services report it.
        if (s) {
            EXPECT_TRUE(sitzungslage_lesen(b.orte)->gesperrt);
        }
    }
}

}  // namespace
}  // namespace vx::plattform
