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

// The pages are needed while the current terms are not accepted (terms
// page) or, with them accepted, while the usage was never chosen (usage
// page, a first start left half done).
TEST(Erststartentscheidung, NoetigOhneDieAktuelleFassungOderOhneNutzung) {
    const std::string aktuell = bedingungen_fassung();
    std::string gross = aktuell;
    for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(gross, aktuell);
    using S = ErststartSeite;
    struct Fall {
        const char* was;
        std::optional<std::string> gespeichert;
        std::optional<uint8_t> nutzung;
        std::optional<S> seite;  // none: no wizard
    } faelle[] = {
        {"nothing stored", std::nullopt, std::nullopt, S::Bedingungen},
        {"the current version", aktuell, 2, std::nullopt},
        {"the current version, full use", aktuell, 0, std::nullopt},
        {"the current version, usage not chosen", aktuell, std::nullopt, S::Wahl},
        {"another terms text", std::string(FASSUNG_BEISPIEL), 2, S::Bedingungen},
        {"another terms text, usage not chosen", std::string(FASSUNG_BEISPIEL), std::nullopt, S::Bedingungen},
        {"only the letter case differs", gross, 2, S::Bedingungen},
        {"empty", std::string(), 2, S::Bedingungen},
        {"the current version and more", aktuell + "0", 2, S::Bedingungen},
    };
    for (const auto& f : faelle) {
        Einstellungen e;
        e.bedingungen = f.gespeichert;
        e.nutzung = f.nutzung;
        const bool noetig = f.seite.has_value();
        EXPECT_EQ(erststart_noetig(e), noetig) << f.was;
        protokoll_abholen();
        const Einstellungen vorher = e;
        for (const bool deutsch : {false, true}) {
            const auto d = erststart_entscheiden(e, deutsch);
            EXPECT_EQ(d.entschieden, !noetig) << f.was;
            EXPECT_EQ(d.seite, f.seite) << f.was;
            EXPECT_EQ(d.deutsch, deutsch) << f.was;
        }
        EXPECT_EQ(e, vorher) << f.was << ": the decision changes nothing in the settings";
        // One line per decision, on channel 0, naming the page asked for.
        const auto zeilen = protokoll_abholen();
        ASSERT_EQ(zeilen.size(), 2u) << f.was;
        const char* beginn = !f.seite                  ? "Erster Start: erledigt ("
                             : *f.seite == S::Wahl ? "Erster Start: Seite Wahl ("
                                                       : "Erster Start: Seite Bedingungen (";
        for (const auto& z : zeilen) EXPECT_TRUE(z.starts_with(beginn)) << f.was << ": " << z;
    }
}

}  // namespace
}  // namespace vx
