// The first-start decision: whether the wizard is needed, what it starts
// on, the line it logs, and the terms version it compares against.
#include "src/kern/erststart.h"

#include <gtest/gtest.h>

#include "src/kern/einstellungen.h"
#include "src/kern/protokoll.h"

namespace vx {
namespace {

// SHA-256 over "Zeile\neins\n", a zero byte and "line\none\n", first 8
// bytes, computed outside this program.
constexpr const char* FASSUNG_BEISPIEL = "fdfde6ec026d43aa";
// The version of the terms this build carries. Changing the terms changes
// it, and every user meets the wizard again on the next start: update this
// value only together with the terms.
constexpr const char* FASSUNG_EINGEBAUT = "0c59dc403b9fb6d8";

TEST(Erststartfassung, FesteWerte) {
    EXPECT_EQ(bedingungen_fassung_berechnen("Zeile\neins\n", "line\none\n"), FASSUNG_BEISPIEL);
    EXPECT_EQ(bedingungen_fassung(), FASSUNG_EINGEBAUT);
}

TEST(Erststartentscheidung, NoetigNurOhneDieAktuelleFassung) {
    const std::string aktuell = bedingungen_fassung();
    std::string gross = aktuell;
    for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(gross, aktuell);
    struct Fall {
        const char* was;
        std::optional<std::string> gespeichert;
        bool noetig;
    } faelle[] = {
        {"nothing stored", std::nullopt, true},
        {"the current version", aktuell, false},
        {"another terms text", std::string(FASSUNG_BEISPIEL), true},
        {"only the letter case differs", gross, true},
        {"empty", std::string(), true},
        {"the current version and more", aktuell + "0", true},
    };
    for (const auto& f : faelle) {
        Einstellungen e;
        e.bedingungen = f.gespeichert;
        EXPECT_EQ(erststart_noetig(e), f.noetig) << f.was;
        protokoll_abholen();
        const Einstellungen vorher = e;
        for (const bool deutsch : {false, true}) {
            const auto d = erststart_entscheiden(e, deutsch);
            EXPECT_EQ(d.entschieden, !f.noetig) << f.was;
            EXPECT_EQ(d.seite, f.noetig ? std::optional(ErststartSeite::Bedingungen) : std::nullopt) << f.was;
            EXPECT_EQ(d.deutsch, deutsch) << f.was;
        }
        EXPECT_EQ(e, vorher) << f.was << ": the decision changes nothing in the settings";
        // One line per decision, on channel 0.
        const auto zeilen = protokoll_abholen();
        ASSERT_EQ(zeilen.size(), 2u) << f.was;
        for (const auto& z : zeilen) {
            EXPECT_TRUE(z.starts_with("Erster Start: ")) << z;
            EXPECT_EQ(z.find("Bedingungen") != std::string::npos && z.find("Seite") != std::string::npos, f.noetig)
                << z;
        }
    }
}

}  // namespace
}  // namespace vx
