// The sleep self-test of the real program against a stand-in of the power
// services on a private bus: passes where logind lists the inhibitor, and
// says what it could not check where the list is wrong or missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "tests/werkzeug/kindprozess.h"
#include "tests/werkzeug/ruhedienst.h"
#include "tests/werkzeug/testhilfe.h"
#include "tests/werkzeug/xserver.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

test::Kindergebnis selbsttest(const test::Heim& heim, const std::string& adresse) {
    auto u = heim.umgebung();
    u["DBUS_SYSTEM_BUS_ADDRESS"] = adresse;
    u["DBUS_SESSION_BUS_ADDRESS"] = adresse;
    return test::kind_laufen(::vx::test::programm(), {"--ruhe-selbsttest"}, u, {}, 60s);
}

// The text with every run of digits (process ids, user id) as one "#".
std::string ohne_zahlen(const std::string& text) {
    std::string t;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            t += text[i];
        } else if (t.empty() || t.back() != '#') {
            t += '#';
        }
    }
    return t;
}

const std::string NAME = "Prevent sleep while Vexandrial is running - Selbsttest #";

struct Fall {
    const char* name;
    test::Ruhedienste dienste;
    int status;
    std::string aus;     // standard output, each number written "#"
    std::string fehler;  // the start of standard error, the same way
};

TEST(Ruhetest, SagtWasDerDienstGelistetHat) {
    const Fall faelle[] = {
        {"logind",
         {.logind = true},
         0,
         "logind: idle block \"Vexandrial\" \"" + NAME + "\" uid # pid #\n"
         "Ruhezustand-Selbsttest: in der Sperrliste von logind (idle, block) - nach dem Aufheben weg\n",
         ""},
        // The name is listed, but not as a lock against idle sleep.
        {"andere Art",
         {.logind = true, .logind_listet_als = "shutdown"},
         1,
         "logind: shutdown block \"Vexandrial\" \"" + NAME + "\" uid # pid #\n"
         "Ruhezustand-Selbsttest: NICHT in der Sperrliste von logind - nach dem Aufheben weg\n",
         ""},
        {"nur Bildschirmschoner",
         {.schoner = true},
         1,
         "Ruhezustand-Selbsttest: gesetzt ueber den Bildschirmschoner-Dienst der Sitzung, weil kein logind "
         "antwortet; dessen Sperren lassen sich nicht auflisten\n"
         "Ruhezustand-Selbsttest: NICHT in der Sperrliste von logind - nach dem Aufheben nicht pruefbar "
         "(keine Sperrliste)\n",
         ""},
        {"keiner", {}, 1, "", "Ruhezustand-Selbsttest: nicht gesetzt - kein Energiedienst erreichbar (logind: "},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Heim heim;
        test::Privatbus bus;
        test::Ruhedienstattrappe dienst(bus.adresse(), f.dienste);
        const auto e = selbsttest(heim, bus.adresse());
        ASSERT_FALSE(e.abgebrochen);
        EXPECT_EQ(e.status, f.status) << e.aus << e.fehler;
        EXPECT_EQ(ohne_zahlen(e.aus), f.aus);
        if (f.fehler.empty()) {
            EXPECT_EQ(e.fehler, "");
        } else {
            EXPECT_TRUE(ohne_zahlen(e.fehler).starts_with(f.fehler)) << e.fehler;
            EXPECT_EQ(std::count(e.fehler.begin(), e.fehler.end(), '\n'), 1) << e.fehler;
        }
        // Whatever it found, nothing is left held.
        EXPECT_TRUE(dienst.sperren().empty());
        EXPECT_EQ(dienst.genommen(), f.dienste.logind || f.dienste.schoner ? 1u : 0u);
    }
}

TEST(Ruhetest, ZweiLaeufeZugleichSehenNurIhreEigeneSperre) {
    test::Heim heim;
    test::Privatbus bus;
    test::Ruhedienstattrappe dienst(bus.adresse(), {.logind = true});
    test::Kindergebnis a, b;
    std::thread zweiter([&] { b = selbsttest(heim, bus.adresse()); });
    a = selbsttest(heim, bus.adresse());
    zweiter.join();
    for (const auto* e : {&a, &b}) {
        EXPECT_EQ(e->status, 0) << e->aus << e->fehler;
        EXPECT_EQ(ohne_zahlen(e->aus), "logind: idle block \"Vexandrial\" \"" + NAME + "\" uid # pid #\n"
                                       "Ruhezustand-Selbsttest: in der Sperrliste von logind (idle, block) - nach "
                                       "dem Aufheben weg\n");
    }
    EXPECT_EQ(dienst.genommen(), 2u);
}

}  // namespace
}  // namespace vx
