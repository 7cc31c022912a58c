// The power layer against a stand-in of the services on a private bus:
// which service it takes, what the service then holds, and that giving the
// inhibitor back or dropping it empties the service's list again.
#include "plattform/ruhesperre.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "tests/werkzeug/ruhedienst.h"

namespace vx::plattform {
namespace {

using test::Attrappensperre;
using test::Sperrdienst;

constexpr const char* WER = "Vexandrial";
constexpr const char* GRUND = "Prevent sleep while Vexandrial is running";

bool leer(const std::vector<Attrappensperre>& v) { return v.empty(); }

// One row of the table below. The error fragment is compared only when no service is expected, so
// rows that succeed leave it empty.
struct Fall {
    const char* name;
    test::Ruhedienste dienste;
    std::optional<Ruhedienst> erwartet;  // nothing: taking fails
    const char* fehler_enthaelt;
};

TEST(Ruhesperre, NimmtDenErstenDienstDerAntwortetUndGibtIhnZurueck) {
    const Fall faelle[] = {
        {"beide", {.logind = true, .schoner = true}, Ruhedienst::Logind, ""},
        {"nur logind", {.logind = true}, Ruhedienst::Logind, ""},
        {"nur Bildschirmschoner", {.schoner = true}, Ruhedienst::Bildschirmschoner, ""},
        // A refusal is an answer: no quiet fallback to the screen saver.
        {"logind lehnt ab", {.logind = true, .logind_lehnt_ab = true, .schoner = true}, std::nullopt,
         "logind Inhibit: org.freedesktop.DBus.Error.AccessDenied"},
        {"keiner", {}, std::nullopt, "kein Energiedienst erreichbar"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        test::Privatbus bus;
        test::Ruhedienstattrappe dienst(bus.adresse(), f.dienste);
        // One bus stands for both, the services differ by name.
        const Busorte orte{bus.adresse(), bus.adresse()};
        auto sperre = Ruhesperre::nehmen(WER, GRUND, orte);
        if (!f.erwartet) {
            ASSERT_FALSE(sperre);
            EXPECT_NE(sperre.fehler().text.find(f.fehler_enthaelt), std::string::npos) << sperre.fehler().text;
            // After a failure nothing may have been taken even briefly: the count would still show
            // an inhibitor that was taken and given back, the list would not.
            EXPECT_EQ(dienst.genommen(), 0u);
            EXPECT_TRUE(dienst.sperren().empty());
            continue;
        }
        ASSERT_TRUE(sperre) << sperre.fehler().text;
        EXPECT_EQ(sperre->dienst(), *f.erwartet);
        const auto gehalten = dienst.sperren();
        ASSERT_EQ(gehalten.size(), 1u);
        EXPECT_EQ(gehalten[0].dienst, *f.erwartet == Ruhedienst::Logind ? Sperrdienst::Logind : Sperrdienst::Schoner);
        EXPECT_EQ(gehalten[0].wer, WER);
        EXPECT_EQ(gehalten[0].grund, GRUND);
        EXPECT_EQ(gehalten[0].pid, uint32_t(::getpid()));
        // Kind and mode are compared for logind alone; for the screen saver only the service,
        // name, reason and process are.
        if (*f.erwartet == Ruhedienst::Logind) {
            EXPECT_EQ(gehalten[0].was, "idle");
            EXPECT_EQ(gehalten[0].modus, "block");
        }
        const Status frei = sperre->freigeben();
        ASSERT_TRUE(frei) << frei.fehler().text;
        EXPECT_TRUE(dienst.warten_bis(leer)) << "der Dienst haelt die Sperre noch";
        // A second release has nothing left to give back.
        EXPECT_TRUE(sperre->freigeben());
        // The count covers inhibitors ever taken, not those held now, so it stays at 1 after the
        // release and shows that nothing was taken a second time.
        EXPECT_EQ(dienst.genommen(), 1u);
    }
}

TEST(Ruhesperre, FallenlassenGibtSieZurueck) {
    for (const test::Ruhedienste& d : {test::Ruhedienste{.logind = true}, test::Ruhedienste{.schoner = true}}) {
        test::Privatbus bus;
        test::Ruhedienstattrappe dienst(bus.adresse(), d);
        {
            // The inner scope ends the life of both the moved-from object and its successor before
            // the wait below. Nothing calls the release here, so an empty list can only come from
            // the destructors.
            auto sperre = Ruhesperre::nehmen(WER, GRUND, {bus.adresse(), bus.adresse()});
            ASSERT_TRUE(sperre) << sperre.fehler().text;
            // A move hands the one inhibitor on; it is not given back twice.
            Ruhesperre weiter = std::move(sperre.wert());
            ASSERT_EQ(dienst.sperren().size(), 1u);
        }
        EXPECT_TRUE(dienst.warten_bis(leer)) << (d.logind ? "logind" : "Bildschirmschoner");
    }
}

TEST(Ruhesperre, ListeZeigtDieEigeneSperreMitArtUndModus) {
    test::Privatbus bus;
    test::Ruhedienstattrappe dienst(bus.adresse(), {.logind = true});
    const Busorte orte{bus.adresse(), bus.adresse()};
    // The empty list beforehand proves that the single entry found later comes from the inhibitor
    // taken in between.
    auto vorher = ruhesperren_auflisten(orte);
    ASSERT_TRUE(vorher) << vorher.fehler().text;
    EXPECT_TRUE(vorher->empty());
    auto sperre = Ruhesperre::nehmen(WER, GRUND, orte);
    ASSERT_TRUE(sperre) << sperre.fehler().text;
    auto liste = ruhesperren_auflisten(orte);
    ASSERT_TRUE(liste) << liste.fehler().text;
    ASSERT_EQ(liste->size(), 1u);
    const Sperreintrag& e = liste->front();
    EXPECT_EQ(e.grund, GRUND);
    EXPECT_EQ(e.wer, WER);
    EXPECT_EQ(e.pid, uint32_t(::getpid()));
    EXPECT_TRUE(sperrt_leerlauf(e));
    EXPECT_EQ(sperreintrag_text(e), "idle block \"Vexandrial\" \"" + std::string(GRUND) + "\" uid " +
                                        std::to_string(::getuid()) + " pid " + std::to_string(::getpid()));
}

TEST(Ruhesperre, OhneBusSagtSieWarum) {
    test::TempOrdner leer_ordner;
    const std::string nirgends = "unix:path=" + (leer_ordner.pfad() / "kein-bus").string();
    // Both addresses point to a socket path that does not exist in a fresh folder. The error has
    // to mention both buses, which shows that the session bus was tried after the system bus
    // failed.
    auto sperre = Ruhesperre::nehmen(WER, GRUND, {nirgends, nirgends});
    ASSERT_FALSE(sperre);
    EXPECT_NE(sperre.fehler().text.find("Systembus " + nirgends + " nicht erreichbar"), std::string::npos)
        << sperre.fehler().text;
    EXPECT_NE(sperre.fehler().text.find("Sitzungsbus"), std::string::npos) << sperre.fehler().text;
    auto liste = ruhesperren_auflisten({nirgends, nirgends});
    EXPECT_FALSE(liste);
}

// The kind is a colon-separated list matched by whole entries: "sleep:idle" counts, while
// "idleness" does not although it begins with "idle". The mode must be "block" as well, so "idle"
// with "delay" does not count, and an empty kind never does.
TEST(Ruhesperre, NurBlockierendeLeerlaufsperrenZaehlen) {
    const struct {
        const char* was;
        const char* modus;
        bool sperrt;
    } faelle[] = {
        {"idle", "block", true},      {"sleep:idle", "block", true}, {"idle:sleep", "block", true},
        {"idle", "delay", false},     {"sleep", "block", false},     {"idleness", "block", false},
        {"", "block", false},         {"shutdown:sleep", "block", false},
    };
    for (const auto& f : faelle) {
        Sperreintrag e;
        e.was = f.was;
        e.modus = f.modus;
        EXPECT_EQ(sperrt_leerlauf(e), f.sperrt) << f.was << " " << f.modus;
    }
}

}  // namespace
}  // namespace vx::plattform
