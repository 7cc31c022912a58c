// The session state's reset operations and small readers.
#include "src/verbindung/sitzungsstand.h"

#include <gtest/gtest.h>

namespace vx {

// The destructor writes through a borrowed pointer, so the bool it points to has to outlive every
// instance, copies included.
struct Dateisendung {
    bool* beendet;
    ~Dateisendung() { *beendet = true; }
};

namespace {

// Sets just the identifier and the flags. In flags, 1 marks the main display and 2 the streamed
// one, so 1 | 2 is a main display that streams.
HostBildschirm schirm(const char* kennung, uint8_t flags) {
    HostBildschirm b;
    b.kennung = kennung;
    b.flags = flags;
    return b;
}

// Without a wish, the streamed display has to be the main one; with a wish, it has to carry the
// wished identifier. A wish the list does not contain gives true, both for the empty list and for
// "x" against a list holding "a".
TEST(Sitzungsstand, AktiverBildschirm) {
    struct Fall {
        std::vector<HostBildschirm> liste;
        std::optional<std::string> wunsch;
        bool erwartet;
    };
    const Fall faelle[] = {
        {{schirm("a", 1 | 2), schirm("b", 0)}, std::nullopt, true},   // the main display streams
        {{schirm("a", 1), schirm("b", 2)}, std::nullopt, false},       // another one streams
        {{schirm("a", 1)}, std::nullopt, false},                       // none streams
        {{schirm("a", 1), schirm("b", 2)}, "b", true},
        {{schirm("a", 1 | 2), schirm("b", 2)}, "b", false},           // the first streamed one counts
        {{}, "b", true},                                              // empty list with a wish
        {{schirm("a", 1), schirm("b", 0)}, "b", false},               // the wished one exists, nothing streams
        {{schirm("a", 1)}, "x", true},
    };
    for (size_t i = 0; i < std::size(faelle); ++i)
        EXPECT_EQ(aktiver_bildschirm(faelle[i].liste, faelle[i].wunsch), faelle[i].erwartet) << i;
}

// The reader hands back the very ring it was given, and null as soon as either the ring is missing
// or sound is off.
TEST(Sitzungsstand, TonNurMitRing) {
    Sitzungsstand s;
    s.ton_an = true;
    std::shared_ptr<int> kein_ring;
    EXPECT_EQ(sitzungsflag_lesen(kein_ring, s), nullptr);
    auto ring = std::make_shared<int>(1);
    EXPECT_EQ(sitzungsflag_lesen(ring, s), ring);
    s.ton_an = false;
    EXPECT_EQ(sitzungsflag_lesen(ring, s), nullptr);
}

TEST(Sitzungsstand, ZuruecksetzenNimmtDieDateisendung) {
    Sitzungsstand s;
    bool beendet = false;
    s.dateisendung = std::make_shared<Dateisendung>(Dateisendung{&beendet});
    s.bildschirme = {schirm("a", 3)};
    s.bildschirmwunsch_kennung = "a";
    s.bildschirmwunsch_offen.art = Bildschirmwunsch::Art::Automatisch;
    s.faehigkeiten.dateien = s.faehigkeiten.bildschirmwahl = s.faehigkeiten.tastenleitung = true;
    s.faehigkeiten_bekannt = true;
    s.hostsystem = 2;
    s.codecwahl = {1, 3, 7, 4};
    s.aufloesungsbericht = Aufloesungsbericht{};
    s.sitzungsnummer = 5;
    sitzungszustand_zuruecksetzen(s);
    EXPECT_TRUE(beendet);
    EXPECT_FALSE(s.dateisendung);
    EXPECT_TRUE(s.bildschirme.empty());
    EXPECT_FALSE(s.bildschirmwunsch_kennung);
    EXPECT_EQ(s.bildschirmwunsch_offen.art, Bildschirmwunsch::Art::Keiner);
    EXPECT_FALSE(s.faehigkeiten.dateien || s.faehigkeiten.bildschirmwahl || s.faehigkeiten.tastenleitung);
    EXPECT_FALSE(s.faehigkeiten_bekannt);
    EXPECT_EQ(s.hostsystem, 0);
    // The reset value of manuell is 2, so filling codecwahl with zeros would fail here.
    EXPECT_EQ(s.codecwahl.manuell, 2);
    EXPECT_EQ(s.codecwahl.encoderart, 0);
    EXPECT_FALSE(s.aufloesungsbericht);
    EXPECT_EQ(s.sitzungsnummer, 5u);  // identity and counters stay
}

TEST(Sitzungsstand, AntwortWirdGenommenUndGewischt) {
    Sitzungsstand s;
    s.zugangsantwort = Zugangsantwort::passwort("geheim");
    // The move has to empty the source itself: a moved-from std::string is valid but its content
    // unspecified, so a defaulted move would not guarantee the Leer and the empty text checked
    // below.
    Zugangsantwort genommen = std::move(s.zugangsantwort);
    EXPECT_EQ(genommen.art(), Zugangsantwort::Art::Passwort);
    EXPECT_EQ(genommen.text(), "geheim");
    EXPECT_EQ(s.zugangsantwort.art(), Zugangsantwort::Art::Leer);
    EXPECT_TRUE(s.zugangsantwort.text().empty());
}

}  // namespace
}  // namespace vx
