// The reports of both file directions: the texts of their end states, the
// two slots the window reads (a late report of an older transfer never
// replaces a newer one; only ended reports carry a time) and reports of an
// earlier session, which reach the log but no slot.
#include <gtest/gtest.h>

#include "src/dateien/dateistand.h"
#include "src/kern/protokoll.h"

namespace vx {
namespace {

using dateien::Dateistand;
using A = Dateistand::Art;

// Checks the exact wording of every row, since these texts are what a reader of an ended transfer
// gets. A row with a detail either puts a label before it ("/a: kaputt" becomes "Lesefehler: /a:
// kaputt") or, for Abgelehnt and Fehlerhaft, shows the detail alone.
TEST(Dateistand, Texte) {
    // Codes 9 and 7 have no text of their own and must fall back to "unbekannter Zustand" and
    // "unbekannter Grund", while 3 and 2 have one.
    Dateistand zustand9{A::GegenseiteZustand};
    zustand9.zustand = 9;
    Dateistand zustand3{A::GegenseiteZustand};
    zustand3.zustand = 3;
    Dateistand grund7{A::GegenseiteEnde};
    grund7.grund = 7;
    Dateistand grund2{A::GegenseiteEnde};
    grund2.grund = 2;
    const struct {
        Dateistand stand;
        const char* text;
    } faelle[] = {
        {{A::HierAbgebrochen}, "hier abgebrochen"},
        {{A::VerbindungWeg}, "Verbindung weg"},
        {{A::Lesefehler, "/a: kaputt"}, "Lesefehler: /a: kaputt"},
        {{A::Zeitueberschreitung}, "Zeitueberschreitung, kein Fortschritt"},
        {zustand3, "Gegenseite: zu wenig Platz"},
        {zustand9, "Gegenseite: unbekannter Zustand"},
        {grund2, "Gegenseite: Lesefehler"},
        {grund7, "Gegenseite: unbekannter Grund"},
        {{A::Abgelehnt, "zu viele", 2}, "zu viele"},
        {{A::Fehlerhaft, "Ende zu kurz"}, "Ende zu kurz"},
        {{A::Schreibfehler, "/b: voll"}, "Schreibfehler: /b: voll"},
        {{A::AblageNichtGesetzt}, "Ablage nicht gesetzt"},
    };
    for (const auto& f : faelle) EXPECT_EQ(dateistand_text(f.stand), f.text);
}

// Leaves the end state and the log line at their defaults. The direction doubles as the index of
// the slot: 1 is the receiving one.
Dateibericht bericht(Dateiphase phase, uint32_t kennung, uint8_t richtung) {
    Dateibericht b;
    b.phase = phase;
    b.zahlen.kennung = kennung;
    b.zahlen.richtung = richtung;
    return b;
}

TEST(Dateistand, SlotNimmtKeinenAelteren) {
    std::array<std::optional<Dateislot>, 2> slots;
    dateistand_aktualisieren(slots, bericht(Dateiphase::Laeuft, 5, 1));
    ASSERT_TRUE(slots[1]);
    EXPECT_FALSE(slots[0]) << "the receiving slot only";
    EXPECT_FALSE(slots[1]->zeit) << "a running report carries no time";
    // Id 3 is lower than the 5 in the slot, so even an ended report is dropped.
    dateistand_aktualisieren(slots, bericht(Dateiphase::Fertig, 3, 1));
    EXPECT_EQ(slots[1]->zahlen.kennung, 5u);
    EXPECT_EQ(slots[1]->phase, Dateiphase::Laeuft);
    // An equal id is not older: the same transfer moves from running to ended, and now gets its
    // time.
    dateistand_aktualisieren(slots, bericht(Dateiphase::Fertig, 5, 1));
    EXPECT_EQ(slots[1]->phase, Dateiphase::Fertig);
    EXPECT_TRUE(slots[1]->zeit);
    // Id 0 stands for no id, so it is not compared with the 5 that is there.
    dateistand_aktualisieren(slots, bericht(Dateiphase::HostOhneDateien, 0, 1));
    EXPECT_EQ(slots[1]->phase, Dateiphase::HostOhneDateien) << "a report without id always replaces";
    Dateibericht problem = bericht(Dateiphase::Problem, 2, 0);
    problem.stand = Dateistand{A::VerbindungWeg};
    dateistand_aktualisieren(slots, problem);
    ASSERT_TRUE(slots[0]);
    EXPECT_TRUE(slots[0]->zeit);
    EXPECT_EQ(slots[0]->stand, Dateistand{A::VerbindungWeg});
}

TEST(Dateistand, BerichtEinerFrueherenSitzung) {
    auto stand = std::make_shared<Sitzungsstand>();
    {
        std::lock_guard l(stand->sperre);
        stand->sitzungsnummer = 2;
    }
    // Empties the log, because the comparison below expects exactly one line.
    protokoll_abholen();
    Dateibericht b = bericht(Dateiphase::Fertig, 4, 1);
    b.zeile = "Dateien: spaet";
    // The reporter belongs to session 1 while the state is at 2.
    dateistand_setzen(Melder{stand, 1}, b);
    EXPECT_EQ(protokoll_abholen(), std::vector<std::string>{"Dateien: spaet"});
    {
        std::lock_guard l(stand->sperre);
        EXPECT_FALSE(stand->dateislots[1]);
    }
    // The same report under the current number fills the slot, so the session number alone made
    // the difference.
    dateistand_setzen(Melder{stand, 2}, b);
    // Declared after the state, so the lock is released before the state can go.
    std::lock_guard l(stand->sperre);
    ASSERT_TRUE(stand->dateislots[1]);
    EXPECT_EQ(stand->dateislots[1]->zahlen.kennung, 4u);
}

}  // namespace
}  // namespace vx
