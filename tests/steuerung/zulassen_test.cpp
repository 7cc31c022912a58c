// The allow question on the sharing computer's screen: a viewer without the
// password asks to be let in, the served program shows the question in a
// window of its own, and a real click on Allow admits the viewer; Deny
// refuses the next one, and a request the viewer gives up closes the panel.
#include <gtest/gtest.h>

#include <sstream>

#include "draht/draht.h"
#include "tests/steuerung/fensterprobe.h"
#include "tests/werkzeug/testzuschauer.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t ZULASSEN_PORT = 47401;

class Zulassen : public Fenster {
protected:
    // The program serving with sharing on and a password nobody here types.
    std::unique_ptr<test::Hintergrundkind> servieren() {
        freigabe_vorbereiten("niemand-kennt-es");
        return starten({"--serve", std::to_string(ZULASSEN_PORT)});
    }

    // Connects, reads the access phase's opening and asks to be allowed.
    void bitten(test::Testzuschauer& z) {
        auto st = z.verbinden(ZULASSEN_PORT);
        for (int versuch = 0; versuch < 40 && !st; ++versuch) {
            std::this_thread::sleep_for(250ms);
            st = z.verbinden(ZULASSEN_PORT);
        }
        ASSERT_TRUE(st) << st.fehler().text;
        auto k = z.kennung_lesen(30s);
        ASSERT_TRUE(k) << k.fehler().text;
        ASSERT_EQ(*k, draht::KENNUNG_ZUGANG);
        auto noetig = z.warten_auf(draht::ZUGANG_NOETIG, 30s);
        ASSERT_TRUE(noetig) << noetig.fehler().text;
        ASSERT_GE(noetig->nutzlast.size(), 2u);
        // Version, then flags: the host offers the allow route only because it
        // can show the question.
        ASSERT_TRUE(noetig->nutzlast[1] & draht::ZUGANG_FLAG_ZULASSEN) << int(noetig->nutzlast[1]);
        ASSERT_TRUE(z.senden(draht::ZUGANG_ANFRAGE));
    }

    // The panel's window: the visible "Vexandrial" window smaller than the
    // main one; its id and size.
    struct Tafel {
        std::string id;
        int breite = 0, hoehe = 0;
    };
    std::optional<Tafel> tafel_finden() {
        const auto ende = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < ende) {
            auto r = xdotool({"search", "--onlyvisible", "--name", "^Vexandrial$"});
            std::istringstream ids(r.aus);
            for (std::string id; std::getline(ids, id);) {
                auto g = xdotool({"getwindowgeometry", "--shell", id});
                std::istringstream zeilen(g.aus);
                Tafel t{id};
                for (std::string z; std::getline(zeilen, z);) {
                    if (z.rfind("WIDTH=", 0) == 0) t.breite = std::stoi(z.substr(6));
                    if (z.rfind("HEIGHT=", 0) == 0) t.hoehe = std::stoi(z.substr(7));
                }
                if (t.breite > 0 && t.breite < 800 && t.hoehe < 400) return t;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // Buttons sit at the trailing edge above the 16-point bottom inset, 30
    // high; Allow (the last) is at least 88 wide, Deny left of it.
    static std::pair<int, int> zulassen_punkt(const Tafel& t) { return {t.breite - 20 - 20, t.hoehe - 16 - 15}; }
    static std::pair<int, int> ablehnen_punkt(const Tafel& t) { return {t.breite - 20 - 88 - 10 - 20, t.hoehe - 16 - 15}; }

    // Clicks until the program logged the press: a click that reaches a
    // freshly mapped window before SDL tracks the pointer in it is lost.
    bool druecken(const Tafel& t, std::pair<int, int> punkt, const std::string& zeile, size_t anzahl) {
        const auto ende = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < ende) {
            klicken(t.id, punkt.first, punkt.second);
            if (warten_auf_anzahl(zeile, anzahl, 5s)) return true;
        }
        return false;
    }
};

uint8_t ergebnis(test::Testzuschauer& z) {
    auto antwort = z.warten_auf(draht::ZUGANG_ERGEBNIS, 60s);
    if (!antwort) return 0xFF;
    auto e = test::zugangsergebnis_lesen(*antwort);
    return e ? e->ergebnis : 0xFF;
}

TEST_F(Zulassen, KlickAufZulassenAblehnenUndZurueckgezogen) {
    auto app = servieren();
    const std::string haupt = fenster_finden();
    ASSERT_FALSE(haupt.empty()) << protokoll();
    ASSERT_TRUE(warten_auf("Freigabe: an - der Host lauscht", STARTFRIST)) << protokoll();

    // Allow: the first click comes while Allow may still be shut. If it was,
    // the viewer stays outside until a click after Allow opened.
    test::Testzuschauer erster(test::zuschauer_namens("Laptop"));
    ASSERT_NO_FATAL_FAILURE(bitten(erster));
    ASSERT_TRUE(warten_auf("Tafel: Zulassen gezeigt", 60s)) << protokoll();
    auto t = tafel_finden();
    ASSERT_TRUE(t) << protokoll();
    ASSERT_TRUE(druecken(*t, zulassen_punkt(*t), "Tafel: Zulassen - gedrueckt: Allow", 1)) << protokoll();
    const bool zu_frueh = protokoll().find("Tafel: Zulassen - gedrueckt: Allow (noch gesperrt)") != std::string::npos;
    std::cout << "[ figure ] first click on Allow came " << (zu_frueh ? "while it was shut" : "after it opened") << "\n";
    if (zu_frueh) {
        EXPECT_EQ(vorkommen("Tafel: Zulassen geschlossen"), 0u) << protokoll();
        ASSERT_TRUE(warten_auf("Tafel: Zulassen - Allow frei", 60s)) << protokoll();
        ASSERT_TRUE(druecken(*t, zulassen_punkt(*t), "Tafel: Zulassen - gedrueckt: Allow\n", 1)) << protokoll();
    }
    ASSERT_EQ(ergebnis(erster), draht::ZUGANG_ZUGELASSEN) << protokoll();
    auto gruss = erster.kennung_lesen(60s);
    ASSERT_TRUE(gruss) << gruss.fehler().text;
    EXPECT_EQ(*gruss, draht::KENNUNG_SITZUNG);
    ASSERT_TRUE(warten_auf_anzahl("Tafel: Zulassen geschlossen", 1, 60s)) << protokoll();
    erster.schliessen();

    // Deny.
    test::Testzuschauer zweiter(test::zuschauer_namens("Fremder"));
    ASSERT_NO_FATAL_FAILURE(bitten(zweiter));
    ASSERT_TRUE(warten_auf_anzahl("Tafel: Zulassen gezeigt", 2, 60s)) << protokoll();
    t = tafel_finden();
    ASSERT_TRUE(t) << protokoll();
    ASSERT_TRUE(druecken(*t, ablehnen_punkt(*t), "Tafel: Zulassen - gedrueckt: Deny", 1)) << protokoll();
    EXPECT_EQ(ergebnis(zweiter), draht::ZUGANG_ABGELEHNT) << protokoll();
    ASSERT_TRUE(warten_auf_anzahl("Tafel: Zulassen geschlossen", 2, 60s)) << protokoll();
    EXPECT_GE(vorkommen("Tafel: Zulassen - gedrueckt: Deny"), 1u);

    // Withdrawn while shown: the viewer goes away, the panel closes unanswered.
    {
        test::Testzuschauer dritter(test::zuschauer_namens("Ungeduldig"));
        ASSERT_NO_FATAL_FAILURE(bitten(dritter));
        ASSERT_TRUE(warten_auf_anzahl("Tafel: Zulassen gezeigt", 3, 60s)) << protokoll();
        dritter.schliessen();
    }
    EXPECT_TRUE(warten_auf_anzahl("Tafel: Zulassen geschlossen", 3, 60s)) << protokoll();

    schliessen_lassen(haupt);
    EXPECT_EQ(app->beenden(60s), 0);
}

}  // namespace
}  // namespace vx
