// The frame-rate regulator on a clock the test moves: pictures at the
// host's rate, a decoder of a given speed, and a backlog the test sets.
#include "src/verbindung/bildratenregler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vx::test {
namespace {

constexpr uint64_t V0 = 100'000'000;  // viewer clock
constexpr uint64_t H0 = 40'000'000;   // host clock

struct Strom {
    Bildratenregler r;
    uint64_t jetzt = V0, ausgabe = H0;
    uint64_t abstand = 20000;  // 50 pictures per second
    uint64_t dekodieren = 25000;

    // One picture arriving `verspaetung` µs behind the smallest delay.
    Regelentscheid bild(uint64_t verspaetung, bool schluessel = false) {
        ausgabe += abstand;
        jetzt = ausgabe + 60'000'000 + verspaetung;
        const Regelentscheid e = bildrate_regeln(r, jetzt, true, ausgabe, schluessel);
        bildrate_messen(r, jetzt + dekodieren, dekodieren, schluessel);
        return e;
    }
    void ruhig(int n) {
        for (int i = 0; i < n; ++i) bild(0);
    }
};

TEST(Bildratenregler, GrenzeVorschlagen) {
    struct Fall {
        float x;
        uint16_t erwartet;
    } faelle[] = {{40, 35}, {60, 55}, {20, 15}, {5, 0}, {0, 0}, {-3, 0}, {1e-40f, 0}, {1e9f, 65535}, {100, 90}};
    for (const auto& f : faelle) EXPECT_EQ(grenze_vorschlagen(f.x), f.erwartet) << f.x;
    EXPECT_EQ(grenze_vorschlagen(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(grenze_vorschlagen(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Bildratenregler, MittelLaesstDasLangsamsteZehntelAus) {
    Bildratenregler r;
    for (int i = 0; i < 4; ++i) bildrate_messen(r, V0 + i * 20000, 1000, false);
    EXPECT_FALSE(dekodierzeit_mittel(r));
    for (int i = 0; i < 7; ++i) bildrate_messen(r, V0 + 100000 + i * 20000, 1000, false);
    bildrate_messen(r, V0 + 300000, 100000, false);  // 12 values, one slow
    ASSERT_TRUE(dekodierzeit_mittel(r));
    EXPECT_FLOAT_EQ(*dekodierzeit_mittel(r), 1000);
    bildrate_messen(r, V0 + 310000, 500000, true);  // key pictures do not count
    EXPECT_FLOAT_EQ(*dekodierzeit_mittel(r), 1000);
    Bildratenregler v;
    for (int i = 0; i < 36; ++i) bildrate_messen(v, V0 + i * 20000, 2000, false);
    for (int i = 0; i < 4; ++i) bildrate_messen(v, V0 + 800000 + i * 20000, 90000, false);
    EXPECT_FLOAT_EQ(*dekodierzeit_mittel(v), 2000);
}

TEST(Bildratenregler, StauNurMitUeberlastetemDecoder) {
    for (bool ueberlastet : {false, true}) {
        Strom s;
        s.r.wunsch = {1, 60};
        s.dekodieren = ueberlastet ? 25000 : 3000;
        s.ruhig(60);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.bild(100000).ergebnis, Regelfolge::Nichts) << i;
        EXPECT_EQ(s.bild(100000).ergebnis, ueberlastet ? Regelfolge::EinstellungenSenden : Regelfolge::Nichts);
        EXPECT_EQ(s.r.zustand != Reglerzustand::Wacht, ueberlastet);
    }
}

TEST(Bildratenregler, LangsamerDecoderSenktDieBildrate) {
    Strom s;
    s.r.wunsch = {1, 60};
    s.ruhig(60);
    s.r.letzte_aenderung = s.jetzt - 2000000 + s.abstand * 5;
    Regelentscheid e;
    for (int i = 0; i < 5; ++i) e = s.bild(100000);
    ASSERT_EQ(e.ergebnis, Regelfolge::EinstellungenSenden);
    // 25 ms per picture = 40 decodable; the host delivers 50; 60 in force.
    EXPECT_EQ(s.r.angepasst, (Bildrate{1, 35}));
    EXPECT_EQ(s.r.bericht.art, 0);
    const auto text = bildrate_anpassung_text(s.r.bericht, true, 60);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "Bildrate an diesen Rechner angepasst: 35 (Decoder 25.0 ms je Bild = 40.0 Bilder/s, Host lieferte 50.0 "
              "Bilder/s, Rueckstand 100 ms)");
    // Catching up: only key pictures count; a fresh one ends it.
    const uint64_t anfang = s.jetzt, ausgabe = s.ausgabe;
    EXPECT_EQ(s.bild(100000).ergebnis, Regelfolge::Nichts);
    e = bildrate_regeln(s.r, anfang + 40000, true, ausgabe + 120000, true);
    EXPECT_EQ(e.ergebnis, Regelfolge::Aufgeholt);
    EXPECT_EQ(s.r.zustand, Reglerzustand::Wacht);
    EXPECT_EQ(e.ausgelassen, 2u);
    EXPECT_EQ(aufgeholt_text(e, 1),
              "Aufgeholt (1. Mal): 2 Bilder nicht decodiert, weiter mit einem Vollbild nach 40 ms (einmal erbeten) - "
              "Rueckstand 100 -> 20 ms");
}

// A session's start: the stream description opens a decoder, the host puts
// out 60 pictures a second from a key picture on, and the receive loop takes
// them in turn, each when it has arrived and the one before is done. While
// catching up only key pictures are decoded; the host sends one three
// pictures after each request. The first decodes are the ones seen in a
// latency run: the key picture and six pictures after it at 60-540 ms each
// (fresh memory, the window coming up), then the decoder's own speed.
TEST(Bildratenregler, AnlaufDesDecodersSenktDieBildrateNicht) {
    const std::vector<uint64_t> anlauf = {538000, 200000, 337000, 127000, 73000, 150000, 62000};
    struct Fall {
        const char* name;
        std::vector<uint64_t> erste;
        uint64_t danach;
        bool spiel;
        uint16_t grenze;  // 0: none in ten seconds
    } faelle[] = {
        {"Anlauf, dann schnell", anlauf, 3000, false, 0},
        {"Anlauf, dann schnell, Spielmodus", anlauf, 3000, true, 0},
        {"langsam von Anfang an", {40000}, 25000, false, 35},
        {"Anlauf, dann langsam", anlauf, 25000, true, 35},
    };
    constexpr uint64_t ABSTAND = 16667, START = V0 + 60'000'000;
    for (const auto& f : faelle) {
        Bildratenregler r;
        r.wunsch = {1, 60};
        bildrate_spielmodus(r, f.spiel);
        bildrate_neuer_dekoder(r, START - 100000);
        auto abgleichen = [&r](uint64_t t) {
            if (!r.bericht_offen) bildrate_aufwaerts(r, t);
            r.bericht_offen = false;  // the settings went to the host
        };
        uint64_t frei = 0, erstes_bild = 0, gesenkt_nach = 0;
        size_t dekodiert = 0, schluessel_ab = 0;
        Bildrate grenze;
        for (size_t i = 0; i < 600; ++i) {
            const uint64_t ausgabe = H0 + i * ABSTAND;
            const uint64_t beginn = std::max(START + i * ABSTAND, frei);
            const bool schluessel = i == 0 || (schluessel_ab != 0 && i >= schluessel_ab);
            if (schluessel) schluessel_ab = 0;
            const Regelentscheid e = bildrate_regeln(r, beginn, true, ausgabe, schluessel);
            if (e.ergebnis == Regelfolge::EinstellungenSenden) {
                abgleichen(beginn);
                schluessel_ab = i + 3;
            }
            if (e.ergebnis == Regelfolge::EinstellungenSenden || (r.zustand != Reglerzustand::Wacht && !schluessel)) {
                frei = beginn + 100;
                continue;
            }
            const uint64_t d = dekodiert < f.erste.size() ? f.erste[dekodiert] : f.danach;
            ++dekodiert;
            frei = beginn + d;
            if (erstes_bild == 0) erstes_bild = frei;
            bildrate_messen(r, frei, d, schluessel);
            abgleichen(frei);
            if (r.angepasst.gesetzt && !grenze.gesetzt) {
                grenze = r.angepasst;
                gesenkt_nach = frei - erstes_bild;
            }
        }
        if (f.grenze == 0) {
            EXPECT_FALSE(grenze.gesetzt) << f.name << ": lowered to " << grenze.rate << " after " << gesenkt_nach << " us";
            EXPECT_LE(r.rueckstand, r.stau_ab) << f.name << ": the start's backlog is gone";
            continue;
        }
        EXPECT_EQ(grenze, (Bildrate{1, f.grenze})) << f.name;
        EXPECT_GE(gesenkt_nach, 2'000'000u) << f.name << ": not during the decoder's first two seconds";
        EXPECT_LT(gesenkt_nach, 4'000'000u) << f.name << ": but soon after";
    }
}

TEST(Bildratenregler, PauseMachtRuhigeZeit) {
    Strom s;
    s.ruhig(10);
    const uint64_t vorher = s.jetzt;
    bildrate_regeln(s.r, vorher + 300000, true, s.ausgabe + s.abstand, false);
    EXPECT_EQ(s.r.ruhig_bis, vorher + 300000 + 500000);
    bildrate_regeln(s.r, vorher + 300000 + 149999, true, s.ausgabe + 2 * s.abstand, false);
    EXPECT_EQ(s.r.ruhig_bis, vorher + 800000);  // shorter pauses are not quiet
}

TEST(Bildratenregler, SchrittAufwaertsDerNichtHaeltWirdZurueckgenommen) {
    Strom s;
    s.r.wunsch = {1, 60};
    s.dekodieren = 18000;  // 55.6 decodable
    s.r.angepasst = {1, 35};
    s.ruhig(40);
    s.r.letzte_messung = s.r.letzte_aenderung = s.jetzt - 10'000'000;
    ASSERT_TRUE(bildrate_aufwaerts(s.r, s.jetzt));
    EXPECT_EQ(s.r.bericht.art, 3);
    EXPECT_EQ(s.r.angepasst, (Bildrate{1, 50}));  // max(35 + 5, the suggestion for 55.6)
    s.r.bericht_offen = false;                     // the settings went out
    // Congestion 4 s later with a slow decoder: the step is taken back.
    const uint64_t schritt = s.jetzt;
    s.dekodieren = 25000;
    while (s.jetzt < schritt + 3'800'000) s.bild(0);
    Regelentscheid e;
    for (int i = 0; i < 5; ++i) e = s.bild(600000);
    ASSERT_EQ(e.ergebnis, Regelfolge::EinstellungenSenden);
    EXPECT_EQ(s.r.bericht.art, 4);
    EXPECT_EQ(s.r.angepasst, (Bildrate{1, 35}));
    EXPECT_EQ(s.r.wartezeit, 20'000'000u);
    const auto text = bildrate_anpassung_text(s.r.bericht, true, 60);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("naechster Versuch fruehestens in 20 s"), std::string::npos) << *text;
}

TEST(Bildratenregler, Spielmodus) {
    uint8_t gespeichert = 2;
    auto t = spielmodus_setzen(gespeichert, false);
    ASSERT_TRUE(t);  // the first call always says it
    EXPECT_EQ(t->rfind("Spielmodus aus (Client): OpenGL: hoechstens 2 Bilder unterwegs; ", 0), 0u);
    EXPECT_FALSE(spielmodus_setzen(gespeichert, false));
    t = spielmodus_setzen(gespeichert, true);
    ASSERT_TRUE(t);
    EXPECT_NE(t->find("Bildratenregler: Stau ab 30 ms Rueckstand in 3 Bildern, Aufholen bis 30 ms"), std::string::npos);
    Bildratenregler r;
    bildrate_spielmodus(r, true);
    EXPECT_EQ(r.stau_bilder, 3u);
    EXPECT_EQ(r.stau_ab, 30000);
}

}  // namespace
}  // namespace vx::test
