// The allow question and its queue, headless: what the panel shows, when
// Allow becomes free, which answer reaches the host service, and what
// withdrawn, repeated and many requests do. The delayed step runs when the
// test says so, not after a real second.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/ui/fragen.h"
#include "host/ui/menuetexte.h"

namespace {

using vx::host::Anfrage;
using vx::host::Anfragesteuerung;
using vx::host::Frage;
using vx::host::FrageInhalt;

// The screen as the question leaves it, and the delayed work it asked for.
struct Buehne {
    std::vector<std::string> ereignisse;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> spaeter;
    FrageInhalt inhalt;
    uint64_t runde = 0;
    bool ja_frei = false;
    bool offen = false;
    int toene = 0;

    vx::host::Fragebuehne wege() {
        return {[this](const FrageInhalt& i, uint64_t r, bool frei) {
                    inhalt = i;
                    runde = r;
                    ja_frei = frei;
                    offen = true;
                    ereignisse.push_back("zeigen " + i.text);
                },
                [this](uint64_t r) {
                    if (r == runde) ja_frei = true;
                    ereignisse.push_back("frei");
                },
                [this] {
                    offen = false;
                    ereignisse.push_back("schliessen");
                },
                [this] { ++toene; }};
    }
    vx::host::Spaeter planer() {
        return [this](std::chrono::milliseconds d, std::function<void()> f) { spaeter.emplace_back(d, std::move(f)); };
    }
    // Runs the delayed work asked for so far.
    void sekunde_vergeht() {
        auto alle = std::move(spaeter);
        spaeter.clear();
        for (auto& [d, f] : alle) {
            EXPECT_EQ(d, std::chrono::milliseconds(1000));
            f();
        }
    }
};

class Fragen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vx_texte_setzen_code("en"), 0); }
    void TearDown() override { vx_texte_test_zuruecksetzen(); }

    Buehne b;
    Frage frage{true, b.wege(), b.planer()};
    std::vector<std::pair<uint64_t, int>> antworten;
    Anfragesteuerung s{frage, [this](uint64_t nr, int ja) { antworten.emplace_back(nr, ja); }};
};

TEST_F(Fragen, InhaltDerZulassenFrage) {
    const FrageInhalt f = vx::host::anfrage_inhalt(Anfrage{1, "Laptop", 7, 42});
    EXPECT_EQ(f.text, "Laptop (ID 000 000 007) wants to control this computer.");
    EXPECT_EQ(f.zusatz, "Code: 000 042");
    EXPECT_EQ(f.ja, "Allow");
    EXPECT_EQ(f.nein, "Deny");
    EXPECT_TRUE(f.ja_standard);
    EXPECT_EQ(vx::host::anfrage_inhalt(Anfrage{2, "", 1234567890, 1234567}).text,
              "? (ID 234 567 890) wants to control this computer.");
    EXPECT_EQ(vx::host::anfrage_inhalt(Anfrage{2, "", 0, 1234567}).zusatz, "Code: 234 567");
}

// Allow is shut for the first second: a click then does nothing; after it
// the click answers 1 and the panel closes.
TEST_F(Fragen, ZulassenErstNachEinerSekunde) {
    s.anfrage({5, "Laptop", 7, 42});
    ASSERT_TRUE(b.offen);
    EXPECT_FALSE(b.ja_frei);
    EXPECT_TRUE(b.inhalt.zulassen);
    frage.ja_geklickt(b.runde);
    EXPECT_TRUE(antworten.empty());
    EXPECT_TRUE(b.offen);
    b.sekunde_vergeht();
    EXPECT_TRUE(b.ja_frei);
    frage.ja_geklickt(b.runde);
    EXPECT_EQ(antworten, (std::vector<std::pair<uint64_t, int>>{{5, 1}}));
    EXPECT_FALSE(b.offen);
    EXPECT_FALSE(s.gezeigt());
}

// Two requests: the second is on screen as soon as the first is answered;
// a late click of the first showing changes nothing.
TEST_F(Fragen, ZweiteGleichNachDerErsten) {
    s.anfrage({1, "Erster", 1, 1});
    s.anfrage({2, "Zweiter", 2, 2});
    EXPECT_EQ(b.ereignisse, (std::vector<std::string>{"zeigen Erster (ID 000 000 001) wants to control this computer."}));
    const uint64_t erste_runde = b.runde;
    frage.nein_geklickt(erste_runde);
    EXPECT_EQ(antworten, (std::vector<std::pair<uint64_t, int>>{{1, 0}}));
    ASSERT_TRUE(b.offen);
    EXPECT_EQ(s.gezeigt(), 2u);
    EXPECT_NE(b.inhalt.text.find("Zweiter"), std::string::npos);
    // The first showing's delayed release does not free the second's Allow,
    // and its late clicks do not answer the second.
    ASSERT_EQ(b.spaeter.size(), 2u);
    b.spaeter.front().second();
    EXPECT_FALSE(b.ja_frei);
    EXPECT_FALSE(frage.ja_frei());
    frage.nein_geklickt(erste_runde);
    EXPECT_EQ(antworten.size(), 1u);
    b.spaeter.back().second();
    EXPECT_TRUE(b.ja_frei);
}

// A request withdrawn while shown closes its panel without an answer and
// the next one comes; withdrawing an unknown number changes nothing.
TEST_F(Fragen, ZurueckgezogenWaehrendGezeigt) {
    s.anfrage({1, "Erster", 1, 1});
    s.anfrage({2, "Zweiter", 2, 2});
    s.zurueck(99);
    EXPECT_EQ(s.gezeigt(), 1u);
    s.zurueck(1);
    EXPECT_EQ(s.gezeigt(), 2u);
    EXPECT_TRUE(b.offen);
    s.zurueck(2);
    EXPECT_FALSE(b.offen);
    EXPECT_FALSE(s.gezeigt());
    EXPECT_TRUE(antworten.empty());
    // A request that is still queued can also go.
    s.anfrage({3, "a", 3, 3});
    s.anfrage({4, "b", 4, 4});
    s.zurueck(4);
    EXPECT_EQ(s.wartend(), 1u);
}

// The window's close button counts as no; the same number twice is one request.
TEST_F(Fragen, SchliessenUndDoppelteNummer) {
    s.anfrage({8, "x", 1, 1});
    s.anfrage({8, "x", 1, 1});
    EXPECT_EQ(s.wartend(), 1u);
    frage.fenster_geschlossen(b.runde);
    EXPECT_EQ(antworten, (std::vector<std::pair<uint64_t, int>>{{8, 0}}));
    EXPECT_FALSE(b.offen);
}

// Fifty requests at once: answered one after another in arrival order, the
// queue never holding more than its bound.
TEST_F(Fragen, FuenfzigInDerReihe) {
    for (uint64_t nr = 1; nr <= 50; ++nr) s.anfrage({nr, "G" + std::to_string(nr), uint32_t(nr), 0});
    for (uint64_t nr = 1; nr <= 50; ++nr) {
        ASSERT_EQ(s.gezeigt(), nr);
        b.sekunde_vergeht();
        frage.ja_geklickt(b.runde);
    }
    ASSERT_EQ(antworten.size(), 50u);
    for (uint64_t nr = 1; nr <= 50; ++nr) EXPECT_EQ(antworten[nr - 1], std::make_pair(nr, 1));
    vx::host::Anfragen voll;
    for (uint64_t nr = 1; nr <= vx::host::Anfragen::HOECHSTENS + 10; ++nr) voll.neu({nr, "", 0, 0});
    EXPECT_EQ(voll.anzahl(), vx::host::Anfragen::HOECHSTENS);
}

// A confirmation question: yes is free at once and no waiting is planned.
TEST_F(Fragen, BestaetigungOhneSperre) {
    Buehne b2;
    Frage bestaetigen(false, b2.wege(), b2.planer());
    int antwort = -1;
    bestaetigen.zeigen(FrageInhalt{"Remove all?", "", "Remove", "Cancel", false, true}, [&](int a) { antwort = a; });
    EXPECT_TRUE(b2.ja_frei);
    EXPECT_FALSE(b2.inhalt.zulassen);
    EXPECT_TRUE(b2.spaeter.empty());
    bestaetigen.ja_geklickt(b2.runde);
    EXPECT_EQ(antwort, 1);
    EXPECT_EQ(b2.toene, 0);
}

// Each showing of the allow question sounds the alert once: not for a
// request that waits behind another, and again when it comes up.
TEST_F(Fragen, HinweistonJeGezeigterAnfrage) {
    s.anfrage({1, "Erster", 1, 1});
    EXPECT_EQ(b.toene, 1);
    s.anfrage({2, "Zweiter", 2, 2});
    EXPECT_EQ(b.toene, 1);
    frage.nein_geklickt(b.runde);
    EXPECT_EQ(b.toene, 2);
    s.zurueck(2);
    EXPECT_EQ(b.toene, 2);
}

}  // namespace
